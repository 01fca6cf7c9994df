// Routing events to handlers, and the window's input as events.
#include <algorithm>
#include <string_view>

#include "platform/htmlayout/controls.h"
#include "platform/htmlayout/view.h"
#include "platform/win32/gdi.h"

namespace page_engine {

namespace {

bool still_attached(const Node* element, const HandlerRecord& r) {
    return std::any_of(element->handlers().begin(), element->handlers().end(),
                       [&](const HandlerRecord& h) { return h.proc == r.proc && h.tag == r.tag; });
}

// MOUSE_PARAMS.pos for the element whose handlers get the call.
void mouse_position_for(Node* element, void* params) {
    auto* p = static_cast<MOUSE_PARAMS*>(params);
    RECT box{};
    View* view = View::of(element);
    if (view != nullptr) view->location(element, VIEW_RELATIVE | BORDER_BOX, box);
    p->pos = POINT{p->pos_document.x - box.left, p->pos_document.y - box.top};
}

// The system cursor for a value of the CSS property "cursor"; null for "auto" and for names it
// has no cursor for, which leave the window's own.
LPCWSTR system_cursor_for(std::string_view css) {
    static const std::pair<std::string_view, LPCWSTR> table[] = {
        {"default", IDC_ARROW},      {"pointer", IDC_HAND},        {"hand", IDC_HAND},
        {"text", IDC_IBEAM},         {"wait", IDC_WAIT},           {"progress", IDC_WAIT},
        {"crosshair", IDC_CROSS},    {"move", IDC_SIZEALL},        {"all-scroll", IDC_SIZEALL},
        {"not-allowed", IDC_NO},     {"no-drop", IDC_NO},          {"ew-resize", IDC_SIZEWE},
        {"e-resize", IDC_SIZEWE},    {"w-resize", IDC_SIZEWE},     {"col-resize", IDC_SIZEWE},
        {"ns-resize", IDC_SIZENS},   {"n-resize", IDC_SIZENS},     {"s-resize", IDC_SIZENS},
        {"row-resize", IDC_SIZENS},  {"nwse-resize", IDC_SIZENWSE}, {"nw-resize", IDC_SIZENWSE},
        {"se-resize", IDC_SIZENWSE}, {"nesw-resize", IDC_SIZENESW}, {"ne-resize", IDC_SIZENESW},
        {"sw-resize", IDC_SIZENESW},
    };
    for (const auto& [name, cursor] : table) {
        if (name == css) return cursor;
    }
    return nullptr;
}

UINT keyboard_state(WPARAM keys) {
    UINT s = 0;
    if (keys & MK_CONTROL) s |= CONTROL_KEY_PRESSED;
    if (keys & MK_SHIFT) s |= SHIFT_KEY_PRESSED;
    return s;
}

// The modifier keys held as the key being handled was taken.
UINT modifier_keys() {
    UINT s = 0;
    if (GetKeyState(static_cast<int>(VK_CONTROL)) < 0) s |= CONTROL_KEY_PRESSED;
    if (GetKeyState(static_cast<int>(VK_SHIFT)) < 0) s |= SHIFT_KEY_PRESSED;
    if (GetKeyState(static_cast<int>(VK_MENU)) < 0) s |= ALT_KEY_PRESSED;
    return s;
}

}  // namespace

bool View::call_handlers(Node* element, UINT group, void* params) {
    std::vector<HandlerRecord> records = element->handlers();
    for (const HandlerRecord& r : records) {
        if (r.proc == nullptr) continue;
        if (group != HANDLE_INITIALIZATION && (r.mask & group) == 0) continue;
        if (!still_attached(element, r)) continue;
        if (r.proc(r.tag, element, group, params)) return true;
    }
    return false;
}

bool View::route(Node* target, UINT group, void* params, UINT& cmd, void (*prepare)(Node*, void*)) {
    if (!document_ || target == nullptr || target->document() != document_.get()) return false;
    Document* page = document_.get();
    std::vector<Node*> path;
    for (Node* n = target; n != nullptr; n = n->parent()) {
        n->retain();
        path.push_back(n);
    }
    Node* root = path.back();
    auto in_page = [&](Node* n) { return document_.get() == page && n->document() == page; };
    auto window = [&] {
        std::vector<WindowHandler> handlers = window_handlers_;
        for (const WindowHandler& h : handlers) {
            if ((h.mask & group) == 0 || !in_page(root)) continue;
            if (prepare) prepare(root, params);
            if (h.proc(h.tag, root, group, params)) return true;
        }
        return false;
    };
    auto element = [&](Node* n) {
        if (!in_page(n)) return false;
        if (prepare) prepare(n, params);
        return call_handlers(n, group, params);
    };
    cmd |= SINKING;
    bool handled = window();
    for (auto it = path.rbegin(); !handled && it != path.rend(); ++it) handled = element(*it);
    if (!handled) {
        cmd &= ~SINKING;
        for (auto it = path.begin(); !handled && it != path.end(); ++it) handled = element(*it);
        if (!handled) handled = window();
    }
    for (Node* n : path) n->release();
    return handled;
}

bool View::send_event(Node* target, UINT code, Node* source, UINT_PTR reason) {
    if (!settle()) return false;
    target->retain();
    BEHAVIOR_EVENT_PARAMS p{};
    p.cmd = code;
    p.heTarget = target;
    p.he = source;
    p.reason = reason;
    bool handled = route(target, HANDLE_BEHAVIOR_EVENT, &p, p.cmd);
    if (!handled && code == BUTTON_STATE_CHANGED && owns(target)) {
        run_style_scripts(*this, target);
    }
    target->release();
    return handled;
}

bool View::call_method(Node* target, METHOD_PARAMS* params) {
    if (!settle() || target->document() != document_.get()) return false;
    std::vector<Node*> path;
    for (Node* n = target; n != nullptr; n = n->parent()) {
        n->retain();
        path.push_back(n);
    }
    bool handled = false;
    for (Node* n : path) {
        if (handled || !owns(n)) continue;
        handled = call_handlers(n, HANDLE_METHOD_CALL, params);
    }
    if (!handled && document_) {
        std::vector<WindowHandler> handlers = window_handlers_;
        for (const WindowHandler& h : handlers) {
            if ((h.mask & HANDLE_METHOD_CALL) && h.proc(h.tag, root(), HANDLE_METHOD_CALL, params)) {
                handled = true;
                break;
            }
        }
    }
    for (Node* n : path) n->release();
    return handled;
}

void View::set_focus(Node* element, bool by_mouse) {
    if (by_mouse) focus_by_keyboard_ = false;
    if (element == focus_) {
        update_focus_mark();
        return;
    }
    Node* old = focus_;
    focus_ = element;
    retain(focus_);
    if (old != nullptr) {
        change_states(old, old->states() & ~static_cast<std::uint32_t>(STATE_FOCUS));
        FOCUS_PARAMS p{FOCUS_LOST, old, by_mouse, FALSE};
        route(old, HANDLE_FOCUS, &p, p.cmd);
    }
    if (element != nullptr && element == focus_) {
        change_states(element, element->states() | STATE_FOCUS);
        FOCUS_PARAMS p{FOCUS_GOT, element, by_mouse, FALSE};
        route(element, HANDLE_FOCUS, &p, p.cmd);
    }
    release(old);
    update_focus_mark();
}

void View::set_capture(Node* element) {
    Node* old = capture_;
    capture_ = element;
    retain(capture_);
    release(old);
    if (element != nullptr) SetCapture(hwnd_);
}

void View::set_hover(Node* target, const MOUSE_PARAMS& base) {
    if (target == hover_) return;
    Node* old = hover_;
    hover_ = target;
    retain(hover_);
    // Held: the leave handlers may change the page, or end it with the window.
    std::vector<Node*> now;
    for (Node* n = target; n != nullptr; n = n->parent()) {
        n->retain();
        now.push_back(n);
    }
    if (old != nullptr && old->document() == document_.get()) {
        for (Node* n = old; n != nullptr; n = n->parent()) {
            if (std::find(now.begin(), now.end(), n) == now.end()) {
                change_states(n, n->states() & ~static_cast<std::uint32_t>(STATE_HOVER));
            }
        }
        MOUSE_PARAMS leave = base;
        leave.cmd = MOUSE_LEAVE;
        leave.target = old;
        route(old, HANDLE_MOUSE, &leave, leave.cmd, mouse_position_for);
    }
    for (Node* n : now) {
        if (owns(n)) change_states(n, n->states() | STATE_HOVER);
    }
    if (target != nullptr && owns(target)) {
        MOUSE_PARAMS enter = base;
        enter.cmd = MOUSE_ENTER;
        enter.target = target;
        route(target, HANDLE_MOUSE, &enter, enter.cmd, mouse_position_for);
    }
    for (Node* n : now) n->release();
    release(old);
}

bool View::dismiss_popups(Node* target) {
    bool any = false;
    std::vector<OpenPopup> open = popups_;
    for (const OpenPopup& p : open) {
        bool in_popup = target == p.popup || p.popup->is_ancestor_of(target);
        bool in_owner = p.owner != nullptr && (target == p.owner || p.owner->is_ancestor_of(target));
        if (!in_popup && !in_owner && popup_open(p.popup)) {
            hide_popup(p.popup);
            any = true;
        }
    }
    return any;
}

void View::mouse(UINT cmd, POINT at, WPARAM keys, UINT buttons) {
    if (!settle()) return;
    pointer_ = at;
    pointer_known_ = true;
    if (capture_ == nullptr && list_scrollbar_mouse(cmd, at, buttons)) {
        if (cmd == MOUSE_UP && (buttons & MAIN_MOUSE_BUTTON)) end_press();
        return;
    }
    Node* target = capture_ != nullptr ? capture_ : element_at(at);
    if (target == nullptr) return;
    target->retain();
    MOUSE_PARAMS p{};
    p.cmd = cmd;
    p.target = target;
    p.pos_document = at;
    p.button_state = buttons;
    p.alt_state = keyboard_state(keys);
    if (capture_ == nullptr) set_hover(target, p);
    if (!owns(target)) {
        // The hover's handlers ended the page.
        target->release();
        return;
    }
    tooltip_track(capture_ == nullptr ? target : nullptr, cmd);
    bool press = (cmd == MOUSE_DOWN || cmd == MOUSE_DCLICK) && (buttons & MAIN_MOUSE_BUTTON);
    if (press && capture_ == nullptr && dismiss_popups(target)) {
        // A press outside the open popups only closes them.
        target->release();
        return;
    }
    if (press) {
        for (Node* n = target; n != nullptr; n = n->parent()) {
            if (focusable(n)) {
                set_focus(n, true);
                break;
            }
        }
        for (Node* n = target; n != nullptr; n = n->parent()) {
            if (n->document() != document_.get()) break;
            n->retain();
            active_.push_back(n);
            change_states(n, n->states() | STATE_ACTIVE);
        }
        release(pressed_);
        pressed_ = target;
        retain(pressed_);
        opened_in_press_ = nullptr;
    }
    route(target, HANDLE_MOUSE, &p, p.cmd, mouse_position_for);
    if (cmd == MOUSE_UP && (buttons & MAIN_MOUSE_BUTTON)) end_press();
    target->release();
}

void View::end_press() {
    for (Node*& n : active_) {
        if (owns(n)) change_states(n, n->states() & ~static_cast<std::uint32_t>(STATE_ACTIVE));
        release(n);
    }
    active_.clear();
    release(pressed_);
}

void View::key(UINT cmd, UINT code) {
    if (!settle()) return;
    if (cmd == KEY_DOWN) tooltip_hide(true);
    Node* target = focus_ != nullptr && focus_->document() == document_.get() ? focus_ : root();
    target->retain();
    KEY_PARAMS p{cmd, target, code, modifier_keys()};
    bool handled = route(target, HANDLE_KEY, &p, p.cmd);
    target->release();
    if (handled || cmd != KEY_DOWN || !document_) return;
    // What the page's handlers leave to the engine: Escape closes the popups, Tab moves the
    // focus, Enter presses the default button.
    if (code == VK_ESCAPE) {
        hide_all_popups();
    } else if (code == VK_TAB) {
        hide_all_popups();
        tab_focus((p.alt_state & SHIFT_KEY_PRESSED) != 0);
    } else if (code == VK_RETURN && popups_.empty()) {
        if (Node* button = default_button()) send_event(button, BUTTON_CLICK, button, 0);
    }
}

LPCWSTR View::cursor_at(POINT view_point) {
    Node* over = capture_ != nullptr ? capture_ : element_at(view_point);
    if (over == nullptr) return nullptr;
    const char* css = mirror_->style_property(over, "cursor");
    return css != nullptr ? system_cursor_for(css) : nullptr;
}

LRESULT View::handle_message(UINT message, WPARAM wparam, LPARAM lparam, BOOL& handled) {
    handled = FALSE;
    POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    switch (message) {
    case WM_SIZE:
        width_ = LOWORD(static_cast<DWORD_PTR>(lparam));
        height_ = HIWORD(static_cast<DWORD_PTR>(lparam));
        mirror_->set_viewport(width_, height_);
        invalidate();
        return 0;
    case WM_ERASEBKGND: handled = TRUE; return TRUE;
    case WM_SETCURSOR: {
        // Over the page itself the element under the pointer chooses (CSS "cursor").
        const auto hit = static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lparam)));
        if (reinterpret_cast<HWND>(wparam) != hwnd_ || hit != HTCLIENT) return 0;
        POINT pointer{};
        GetCursorPos(&pointer);
        ScreenToClient(hwnd_, &pointer);
        LPCWSTR cursor = cursor_at(pointer);
        if (cursor == nullptr) return 0;
        SetCursor(LoadCursorW(nullptr, cursor));
        handled = TRUE;
        return TRUE;
    }
    case WM_PAINT: {
        // Settling first lets the layout's changes join the area about to be painted.
        settle();
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd_, &ps);
        if (cairo_t* cr = win32::cairo_context(hdc)) paint(cr, hdc, ps.rcPaint);
        EndPaint(hwnd_, &ps);
        handled = TRUE;
        return 0;
    }
    case WM_MOUSEMOVE:
        mouse(MOUSE_MOVE, at, wparam, (wparam & MK_LBUTTON ? MAIN_MOUSE_BUTTON : 0) |
                                          (wparam & MK_RBUTTON ? PROP_MOUSE_BUTTON : 0));
        handled = TRUE;
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (GetFocus() != hwnd_) SetFocus(hwnd_);
        mouse(message == WM_LBUTTONDOWN ? MOUSE_DOWN : MOUSE_DCLICK, at, wparam, MAIN_MOUSE_BUTTON);
        handled = TRUE;
        return 0;
    case WM_LBUTTONUP: mouse(MOUSE_UP, at, wparam, MAIN_MOUSE_BUTTON); handled = TRUE; return 0;
    case WM_RBUTTONDOWN: mouse(MOUSE_DOWN, at, wparam, PROP_MOUSE_BUTTON); handled = TRUE; return 0;
    case WM_RBUTTONUP: mouse(MOUSE_UP, at, wparam, PROP_MOUSE_BUTTON); handled = TRUE; return 0;
    case WM_MOUSEWHEEL: {
        // The turn in notches, positive away from the user, as the record's button state.
        const int notches = GET_WHEEL_DELTA_WPARAM(wparam) / WHEEL_DELTA;
        if (notches != 0) mouse(MOUSE_WHEEL, at, LOWORD(static_cast<DWORD_PTR>(wparam)), static_cast<UINT>(notches));
        handled = TRUE;
        return 0;
    }
    case WM_MOUSELEAVE: {
        MOUSE_PARAMS p{};
        pointer_known_ = false;
        set_hover(nullptr, p);
        tooltip_track(nullptr, MOUSE_LEAVE);
        return 0;
    }
    case WM_GETDLGCODE: handled = TRUE; return dialog_code(reinterpret_cast<const MSG*>(lparam));
    case WM_KILLFOCUS:
        // Menus and lists close when the keyboard goes to another window.
        hide_all_popups();
        return 0;
    case WM_KEYDOWN: key(KEY_DOWN, static_cast<UINT>(wparam)); handled = TRUE; return 0;
    case WM_KEYUP: key(KEY_UP, static_cast<UINT>(wparam)); handled = TRUE; return 0;
    case WM_CHAR: key(KEY_CHAR, static_cast<UINT>(wparam)); handled = TRUE; return 0;
    case WM_CAPTURECHANGED:
        if (reinterpret_cast<HWND>(lparam) != hwnd_) {
            release(capture_);
            release(list_drag_);
            // Another window took the mouse from the open popups: they close.
            if (popup_capture_) {
                popup_capture_ = false;
                hide_all_popups();
            }
        }
        return 0;
    case WM_TIMER:
        if (wparam >= element_timer_base && wparam < next_timer_id_) {
            timer_tick(wparam);
            handled = TRUE;
        } else if (wparam == tooltip_delay_timer || wparam == tooltip_stay_timer) {
            tooltip_timer(wparam);
            handled = TRUE;
        }
        return 0;
    case WM_PAGE_POSTED_EVENT: deliver_posted(); handled = TRUE; return 0;
    case WM_PAGE_REPAINT:
        repaint_posted_ = false;
        settle();
        handled = TRUE;
        return 0;
    case WM_DESTROY: unload(); return 0;
    default: return 0;
    }
}

}  // namespace page_engine
