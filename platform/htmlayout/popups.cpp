// A view's popups: showing one at a place (moved in where it would run past the view's edge),
// hiding it, and the pointer capture that the open popups hold. See platform/htmlayout/view.h.
#include <algorithm>
#include <string_view>

#include "platform/htmlayout/controls.h"
#include "platform/htmlayout/view.h"

namespace page_engine {

void View::show_popup(Node* popup, Node* owner, int x, int y) {
    bool open = popup_open(popup);
    popup->show_popup_at(x, y);
    // The popup is placed in the box of its nearest positioned ancestor.
    std::pair<int, int> origin{0, -scroll_y_};
    if (settle()) {
        for (Node* a = popup->parent(); a != nullptr; a = a->parent()) {
            const char* position = mirror_->style_property(a, "position");
            Box b;
            if (position != nullptr && std::string_view(position) != "static" && mirror_->box(a, BoxKind::padding, b)) {
                origin = {b.x, b.y - scroll_y_};
                break;
            }
        }
    }
    popup->popup_origin() = origin;
    if (pressed_ != nullptr) opened_in_press_ = popup;
    if (!open) {
        retain(popup);
        retain(owner);
        popups_.push_back({popup, owner});
        set_states(popup, STATE_POPUP, 0);
        if (owner != nullptr) set_states(owner, STATE_OWNS_POPUP, 0);
        tooltip_hide(true);
        take_popup_capture();
    }
    mirror_->style_changed(popup);
    if (popup->tag() != "select") fit_popup(popup, owner, x, y);
    repaint(popup);
}

// Popups are drawn inside the view, so one that would run past its right or bottom edge (the
// options menu of a button in the bottom corner) is moved in: left as far as it must, and above
// its owner when it does not fit below it.
void View::fit_popup(Node* popup, Node* owner, int x, int y) {
    RECT r{};
    if (!location(popup, VIEW_RELATIVE | BORDER_BOX, r)) return;
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    int fx = x;
    int fy = y;
    if (fx + w > width_) fx = std::max(0, width_ - w);
    if (fy + h > height_) {
        RECT o{};
        if (owner != nullptr && owner != popup && location(owner, VIEW_RELATIVE | BORDER_BOX, o) && o.top - h >= 0) {
            fy = o.top - h;
        } else {
            fy = std::max(0, height_ - h);
        }
    }
    if (fx == x && fy == y) return;
    popup->show_popup_at(fx, fy);
    mirror_->style_changed(popup);
}

void View::hide_popup(Node* popup) {
    auto it = std::find_if(popups_.begin(), popups_.end(), [&](const OpenPopup& p) { return p.popup == popup; });
    if (it == popups_.end()) return;
    OpenPopup gone = *it;
    popups_.erase(it);
    popup->hide_popup();
    set_states(popup, 0, STATE_POPUP);
    bool owns_another = std::any_of(popups_.begin(), popups_.end(),
                                    [&](const OpenPopup& p) { return p.owner == gone.owner; });
    if (gone.owner != nullptr && !owns_another) set_states(gone.owner, 0, STATE_OWNS_POPUP);
    if (popup->tag() == "select") drop_list_closed(*this, popup);
    mirror_->style_changed(popup);
    repaint(popup);
    release(gone.popup);
    release(gone.owner);
    if (popups_.empty()) drop_popup_capture();
}

void View::hide_all_popups() {
    while (!popups_.empty()) hide_popup(popups_.back().popup);
}

void View::take_popup_capture() {
    if (popup_capture_ || GetCapture() == hwnd_) return;
    popup_capture_ = true;
    SetCapture(hwnd_);
}

void View::drop_popup_capture() {
    if (!popup_capture_) return;
    popup_capture_ = false;
    if (capture_ == nullptr && GetCapture() == hwnd_) ReleaseCapture();
}

Node* View::popup_owner(const Node* popup) const {
    for (const OpenPopup& p : popups_) {
        if (p.popup == popup) return p.owner;
    }
    return nullptr;
}

bool View::popup_open(const Node* popup) const {
    return std::any_of(popups_.begin(), popups_.end(), [&](const OpenPopup& p) { return p.popup == popup; });
}

}  // namespace page_engine
