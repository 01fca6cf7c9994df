// The keyboard's part of a view: the tab order and the focus mark, the default button, and what
// the view asks of a dialog manager's keys.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The mark's colours, the dark one unless what lies under the mark is dark itself (the caption
// band of a window), and how far it stands out of the element's border box.
constexpr unsigned mark_ink = 0x2c3e4f;
constexpr unsigned mark_ink_on_dark = 0xf8f8f8;
constexpr int mark_margin = 2;

// The dots of a mark: every other pixel of a frame one pixel wide.
template <class Dot>
void each_dot(const RECT& mark, Dot dot) {
    for (LONG x = mark.left; x < mark.right; x += 2) {
        dot(x, mark.top);
        dot(x, mark.bottom - 1);
    }
    for (LONG y = mark.top + 2; y < mark.bottom - 1; y += 2) {
        dot(mark.left, y);
        dot(mark.right - 1, y);
    }
}

// Whether the painted pixels under the mark's dots (those inside the area just painted) are dark
// on the whole; false where the pixels cannot be read.
bool dark_under(cairo_t* cr, const RECT& mark, const RECT& area) {
    cairo_surface_t* target = cairo_get_target(cr);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return false;
    const cairo_format_t format = cairo_image_surface_get_format(target);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return false;
    cairo_surface_flush(target);
    const unsigned char* data = cairo_image_surface_get_data(target);
    const int width = cairo_image_surface_get_width(target);
    const int height = cairo_image_surface_get_height(target);
    const int stride = cairo_image_surface_get_stride(target);
    if (data == nullptr) return false;
    double light = 0;
    int count = 0;
    each_dot(mark, [&](LONG x, LONG y) {
        if (x < area.left || x >= area.right || y < area.top || y >= area.bottom) return;
        double dx = x + 0.5, dy = y + 0.5;
        cairo_user_to_device(cr, &dx, &dy);
        const int px = static_cast<int>(dx), py = static_cast<int>(dy);
        if (px < 0 || py < 0 || px >= width || py >= height) return;
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, data + py * stride + px * 4, sizeof pixel);
        light += 0.299 * ((pixel >> 16) & 0xFF) + 0.587 * ((pixel >> 8) & 0xFF) + 0.114 * (pixel & 0xFF);
        ++count;
    });
    return count > 0 && light / count < 128;
}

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
    // A frame of every other pixel around the element, as keyboard focus is marked on the desktop,
    // in the colour that shows on what it is drawn over.
    set_source_rgb(cr, dark_under(cr, mark, area) ? mark_ink_on_dark : mark_ink);
    each_dot(mark, [&](LONG x, LONG y) { cairo_rectangle(cr, x, y, 1, 1); });
    cairo_fill(cr);
}

}  // namespace page_engine
