// The keyboard's part of a view: the tab order and the focus mark, the default button, and what
// the view asks of a dialog manager's keys.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/htmlayout/view.h"

namespace page_engine {

namespace {

bool has_behavior(const Node* e, std::string_view name) {
    return std::any_of(e->handlers().begin(), e->handlers().end(),
                       [&](const HandlerRecord& r) { return r.behavior == name; });
}

// Controls that take Enter themselves when they have the focus.
bool takes_enter(const Node* e) {
    for (const char* name : {"button", "hyperlink", "popup-menu"}) {
        if (has_behavior(e, name)) return true;
    }
    return false;
}

int tab_index(const Node* e) {
    const std::string* t = e->attribute("tabindex");
    return t != nullptr ? std::atoi(t->c_str()) : 0;
}

bool enabled(const Node* e) {
    for (const Node* n = e; n != nullptr; n = n->parent()) {
        if (n->states() & STATE_DISABLED) return false;
    }
    return true;
}

// The mark's colour and how far it stands out of the element's border box.
constexpr unsigned mark_ink = 0x2c3e4f;
constexpr int mark_margin = 2;

}  // namespace

bool focusable(const Node* e) {
    if (e->states() & STATE_DISABLED) return false;
    const std::string& tag = e->tag();
    if (tag == "input") return e->attribute("type") == nullptr || *e->attribute("type") != "hidden";
    if (tag == "button" || tag == "select" || tag == "textarea") return true;
    if ((tag == "a" && e->attribute("href")) || e->attribute("tabindex")) return true;
    return std::any_of(e->handlers().begin(), e->handlers().end(),
                       [](const HandlerRecord& r) { return r.proc && (r.mask & HANDLE_KEY); });
}

LRESULT View::dialog_code(const MSG* msg) {
    LRESULT code = DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS;
    if (msg == nullptr || msg->message != WM_KEYDOWN || !settle()) return code;
    const bool popup = !popups_.empty();
    if (msg->wParam == VK_ESCAPE && popup) code |= DLGC_WANTMESSAGE;
    if (msg->wParam == VK_RETURN &&
        (popup || (focus_ != nullptr && takes_enter(focus_)) || default_button() != nullptr)) {
        code |= DLGC_WANTMESSAGE;
    }
    return code;
}

Node* View::default_button() {
    if (!settle()) return nullptr;
    Node* found = nullptr;
    walk_elements(document_->root(), 0, [&](Node* e) {
        const std::string* role = e->attribute("role");
        if (role != nullptr && *role == "default-button" && enabled(e) && mirror_->displayed(e)) found = e;
        return found != nullptr;
    });
    return found;
}

bool View::tab_focus(bool backwards) {
    if (!settle()) return false;
    // The tab order: positive "tabindex" first, lowest first, then the others in document order;
    // a negative one takes the focus only by the mouse.
    std::vector<Node*> order;
    walk_elements(document_->root(), 0, [&](Node* e) {
        if (focusable(e) && tab_index(e) >= 0 && enabled(e) && mirror_->displayed(e)) order.push_back(e);
        return false;
    });
    std::stable_sort(order.begin(), order.end(), [](const Node* a, const Node* b) {
        const int ta = tab_index(a), tb = tab_index(b);
        if ((ta > 0) != (tb > 0)) return ta > 0;
        return ta > 0 && ta < tb;
    });
    if (order.empty()) return false;
    auto at = std::find(order.begin(), order.end(), focus_);
    Node* next = nullptr;
    if (at == order.end()) {
        next = backwards ? order.back() : order.front();
    } else if (backwards) {
        next = at == order.begin() ? order.back() : *(at - 1);
    } else {
        next = at + 1 == order.end() ? order.front() : *(at + 1);
    }
    focus_by_keyboard_ = true;
    set_focus(next, false);
    if (focus_ == next) scroll_to_view(next);
    return true;
}

bool View::focus_mark_rect(RECT& out) {
    if (!focus_mark_shown() || focus_->document() != document_.get() || focus_ == root()) return false;
    // Read off the last layout: settling the page asks for the mark, so it must not settle.
    Box b;
    if (!mirror_->box(focus_, BoxKind::border, b) || b.width <= 0 || b.height <= 0) return false;
    out = RECT{b.x - mark_margin, b.y - scroll_y_ - mark_margin, b.x + b.width + mark_margin,
               b.y + b.height - scroll_y_ + mark_margin};
    return true;
}

void View::update_focus_mark() {
    if (!document_) return;
    RECT now{};
    std::optional<RECT> mark;
    if (focus_mark_rect(now)) mark = now;
    const bool same = mark.has_value() == focus_mark_.has_value() && (!mark || EqualRect(&*mark, &*focus_mark_));
    if (same) return;
    // The mark stands out of the element's box: where it was and where it goes are painted anew.
    if (focus_mark_) InvalidateRect(hwnd_, &*focus_mark_, FALSE);
    if (mark) InvalidateRect(hwnd_, &*mark, FALSE);
    focus_mark_ = mark;
}

void View::paint_focus_mark(cairo_t* cr, const RECT& area) {
    RECT mark{};
    if (!focus_mark_rect(mark)) return;
    focus_mark_ = mark;
    RECT common{};
    if (!IntersectRect(&common, &mark, &area)) return;
    // A frame of every other pixel around the element, as keyboard focus is marked on the desktop.
    set_source_rgb(cr, mark_ink);
    for (LONG x = mark.left; x < mark.right; x += 2) {
        cairo_rectangle(cr, x, mark.top, 1, 1);
        cairo_rectangle(cr, x, mark.bottom - 1, 1, 1);
    }
    for (LONG y = mark.top + 2; y < mark.bottom - 1; y += 2) {
        cairo_rectangle(cr, mark.left, y, 1, 1);
        cairo_rectangle(cr, mark.right - 1, y, 1, 1);
    }
    cairo_fill(cr);
}

}  // namespace page_engine
