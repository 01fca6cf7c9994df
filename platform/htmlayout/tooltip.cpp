// The tooltip: an element's "title" (or its nearest titled ancestor's), shown in a small box
// below the pointer once the pointer has rested on the element for the desktop's hover delay, as
// the desktop's tooltips do: moving on to another titled element while one shows brings its tip
// after a shorter delay; a press, a key or the wheel takes it away until the pointer goes to
// another element; leaving the element takes it away; it goes by itself after a while.
#include <algorithm>

#include "platform/htmlayout/view.h"

namespace page_engine {

namespace {

constexpr UINT hover_delay_ms = 500;  // the desktop's double-click time
constexpr UINT reshow_delay_ms = hover_delay_ms / 5;
constexpr UINT stay_ms = hover_delay_ms * 10;
// The tip stands this far below the pointer's hot spot (under the arrow), or just above it.
constexpr int below_pointer = 20;
constexpr int above_pointer = 2;
constexpr int padding_x = 4;
constexpr int padding_y = 2;
constexpr int font_size = 12;
constexpr const char* font_face = "Segoe UI";
// The desktop's tooltip: white, a grey frame, dark grey text.
constexpr unsigned background = 0xffffff;
constexpr unsigned frame = 0x767676;
constexpr unsigned ink = 0x575757;

Node* titled(Node* e) {
    for (Node* n = e; n != nullptr; n = n->parent()) {
        const std::string* title = n->attribute("title");
        if (title != nullptr && !title->empty()) return n;
    }
    return nullptr;
}

bool press_or_wheel(UINT cmd) { return cmd == MOUSE_DOWN || cmd == MOUSE_DCLICK || cmd == MOUSE_WHEEL; }

}  // namespace

void View::tooltip_track(Node* target, UINT cmd) {
    if (press_or_wheel(cmd)) {
        tooltip_hide(true);
        return;
    }
    // No tips while a menu or a list is open.
    Node* now = popups_.empty() ? titled(target) : nullptr;
    if (now == tip_element_) return;
    const bool was_shown = tip_box_.has_value();
    tooltip_hide(false);
    release(tip_element_);
    tip_element_ = now;
    retain(tip_element_);
    tip_quiet_ = false;
    if (now != nullptr) SetTimer(hwnd_, tooltip_delay_timer, was_shown ? reshow_delay_ms : hover_delay_ms, nullptr);
}

void View::tooltip_hide(bool quiet) {
    KillTimer(hwnd_, tooltip_delay_timer);
    KillTimer(hwnd_, tooltip_stay_timer);
    if (quiet) tip_quiet_ = true;
    if (!tip_box_) return;
    InvalidateRect(hwnd_, &*tip_box_, FALSE);
    tip_box_.reset();
    tip_text_.clear();
}

void View::tooltip_timer(UINT_PTR id) {
    KillTimer(hwnd_, id);
    if (id == tooltip_stay_timer) {
        tooltip_hide(true);
        return;
    }
    if (tip_element_ == nullptr || tip_quiet_ || !pointer_known_ || !popups_.empty() || !settle() ||
        tip_element_->document() != document_.get()) {
        return;
    }
    const std::string* title = tip_element_->attribute("title");
    if (title == nullptr || title->empty()) return;
    litehtml::font_metrics metrics;
    const litehtml::uint_ptr font =
        container_->create_font(font_face, font_size, 400, litehtml::fontStyleNormal, 0, &metrics);
    const int width = container_->text_width(title->c_str(), font) + 2 * (padding_x + 1);
    const int height = metrics.height + 2 * (padding_y + 1);
    container_->delete_font(font);
    // Below the pointer, moved in where it would run past the view's edges.
    int x = pointer_.x;
    int y = pointer_.y + below_pointer;
    if (x + width > width_) x = std::max(0, width_ - width);
    if (y + height > height_) y = std::max(0, static_cast<int>(pointer_.y) - above_pointer - height);
    tip_text_ = *title;
    tip_box_ = RECT{x, y, x + width, y + height};
    InvalidateRect(hwnd_, &*tip_box_, FALSE);
    SetTimer(hwnd_, tooltip_stay_timer, stay_ms, nullptr);
}

std::optional<View::Tooltip> View::tooltip() const {
    if (!tip_box_) return std::nullopt;
    return Tooltip{tip_text_, *tip_box_};
}

void View::paint_tooltip(cairo_t* cr, const RECT& area) {
    if (!tip_box_) return;
    const RECT box = *tip_box_;
    RECT common{};
    if (!IntersectRect(&common, &box, &area)) return;
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    set_source_rgb(cr, frame);
    cairo_rectangle(cr, box.left, box.top, w, h);
    cairo_fill(cr);
    set_source_rgb(cr, background);
    cairo_rectangle(cr, box.left + 1, box.top + 1, w - 2, h - 2);
    cairo_fill(cr);
    litehtml::font_metrics metrics;
    const litehtml::uint_ptr font =
        container_->create_font(font_face, font_size, 400, litehtml::fontStyleNormal, 0, &metrics);
    litehtml::web_color color(static_cast<litehtml::byte>((ink >> 16) & 0xFF), static_cast<litehtml::byte>((ink >> 8) & 0xFF),
                              static_cast<litehtml::byte>(ink & 0xFF));
    const litehtml::position at(box.left + 1 + padding_x, box.top + 1 + padding_y, w - 2 - 2 * padding_x, metrics.height);
    container_->draw_text(reinterpret_cast<litehtml::uint_ptr>(cr), tip_text_.c_str(), font, color, at);
    container_->delete_font(font);
}

}  // namespace page_engine
