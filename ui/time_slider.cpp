/*
 * Implements the time slider behavior. Its element keeps its position and length in milliseconds
 * as the integer attributes "value" and "time". After a refresh event, the behavior reads them and
 * moves the thumb through the style foreground-position-left. A drag with the main button moves
 * the thumb and a popup showing the time under it. On release, or on an arrow, page, Home or End
 * key, the behavior writes "value" and sends a seek event. The track's length comes from the
 * element's width when the behavior is attached.
 */
#include "ui/time_slider.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>

#include "platform/htmlayout/sdk/dom_element.h"
#include "ui/time_text.h"

namespace htmlayout {

namespace {

// The base-10 integer at the start of a text; none for a missing text or one that starts with no
// number. Values beyond an int are cut to its range.
std::optional<int> leading_int(const wchar_t* text) {
    if (text == nullptr) return std::nullopt;
    wchar_t* end = nullptr;
    // wcstoll skips leading white space and stops at the first non-digit, so a style such as
    // "300px" reads as 300.
    long long n = std::wcstoll(text, &end, 10);
    if (end == text) return std::nullopt;
    return static_cast<int>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
}

std::optional<int> int_attribute(const dom::element& el, const char* name) {
    return leading_int(el.get_attribute(name));
}

void set_int_style(dom::element& el, const char* name, long long value) {
    el.set_style_attribute(name, std::to_wstring(value).c_str());
}

dom::element popup_of(const dom::element& slider) { return slider.find_first("popup"); }

void set_popup_time(HELEMENT popup, int milliseconds) {
    const std::wstring text = format_slider_time(milliseconds);
    HTMLayoutSetElementInnerText16(popup, text.c_str(), static_cast<UINT>(text.size()));
}

// The slider's content box in view coordinates, where its popup is placed.
RECT view_box(HELEMENT slider) {
    RECT box{};
    HTMLayoutGetElementLocation(slider, &box, VIEW_RELATIVE | CONTENT_BOX);
    return box;
}

}  // namespace

std::wstring format_slider_time(int milliseconds) { return clock_text(milliseconds / 1000); }

std::optional<int> slider_key_target(UINT key_code, int value, int time) {
    // A small step is 1% of the length and a large one 10%, each at least 1. With time 60000 and
    // value 30000, Left gives 29400, Page Up 36000 and End 60000; the sum is kept in 64 bits until
    // the clamp.
    const long long small = std::max(time / 100, 1);
    const long long large = std::max(time / 10, 1);
    long long to = value;
    switch (key_code) {
    case VK_LEFT:
    case VK_DOWN: to -= small; break;
    case VK_RIGHT:
    case VK_UP: to += small; break;
    case VK_NEXT: to -= large; break;
    case VK_PRIOR: to += large; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = time; break;
    default: return std::nullopt;
    }
    return static_cast<int>(std::clamp<long long>(to, 0, std::max(time, 0)));
}

void kv_progress::read_attributes(HELEMENT he) {
    dom::element el(he);
    // time_ is at least 1, which keeps place_thumb's division defined; a missing or unreadable
    // time counts as 1.
    time_ = std::max(int_attribute(el, "time").value_or(1), 1);
    // A position before the start stands for the start.
    value_ = std::clamp(int_attribute(el, "value").value_or(0), 0, time_);
}

void kv_progress::attached(HELEMENT he) {
    dom::element el(he);
    const int width = leading_int(el.get_style_attribute("width")).value_or(0);
    const int thumb = get_int_attribute(he, "-thumbwidth", 0);
    // A track of at least 1 keeps time_at's division defined. Width 300 and thumb 20 give a track
    // of 280 and a half thumb of 10.
    track_length_ = std::max(width - thumb, 1);
    half_thumb_ = std::max(thumb / 2, 0);
    read_attributes(he);
}

// The thumb's centre follows the pointer: with a half thumb of 10, x = 150 puts its left edge at
// 140, held within 0 and the track's length.
int kv_progress::thumb_position(int pointer_x) const { return std::clamp(pointer_x - half_thumb_, 0, track_length_); }

int kv_progress::time_at(int position) const {
    // The product is taken in 64 bits because time times position can pass an int's range. Time
    // 60000 at position 140 on a track of 280 gives 30000.
    return static_cast<int>(static_cast<std::int64_t>(time_) * position / track_length_);
}

BOOL kv_progress::handle_mouse(HELEMENT he, MOUSE_PARAMS& params) {
    dom::element el(he);
    // A drag starts only when the main button is pressed in the sinking phase. The slider then
    // takes the mouse capture, so that moves and the release outside it still come here.
    if (!dragging_ && params.cmd == (SINKING | MOUSE_DOWN) && params.button_state == MAIN_MOUSE_BUTTON) {
        dragging_ = true;
        el.set_state(STATE_ACTIVE, 0, true);
        HTMLayoutSetCapture(he);
        const int x = thumb_position(params.pos.x);
        set_int_style(el, "foreground-position-left", x);
        dom::element popup = popup_of(el);
        // The popup is shown only when the slider does not already own one. It appears 4 below the
        // content box, at the thumb's left edge.
        if (popup.is_valid() && (el.get_state() & STATE_OWNS_POPUP) == 0) {
            set_popup_time(popup, time_at(x));
            const RECT box = view_box(he);
            popup_x_ = box.left + x;
            popup_y_ = box.bottom + 4;
            set_int_style(popup, "top", popup_y_);
            HTMLayoutShowPopupAt(popup, POINT{popup_x_, popup_y_}, FALSE);
        }
        return TRUE;
    }
    if (dragging_ && params.cmd == (SINKING | MOUSE_MOVE)) {
        const int x = thumb_position(params.pos.x);
        set_int_style(el, "foreground-position-left", x);
        dom::element popup = popup_of(el);
        if (popup.is_valid()) {
            set_popup_time(popup, time_at(x));
            set_int_style(popup, "left", view_box(he).left + x);
        }
        return TRUE;
    }
    if (dragging_ && params.cmd == (SINKING | MOUSE_UP)) {
        // The drag is over before the capture goes, so that losing it here is no interruption.
        end_drag(he, true);
        // The chosen time comes from the release point, not from the last move.
        tell_view(he, time_at(thumb_position(params.pos.x)));
        return TRUE;
    }
    return FALSE;
}

void kv_progress::tell_view(HELEMENT he, int milliseconds) {
    dom::element(he).set_attribute("value", std::to_wstring(milliseconds).c_str());
    BOOL handled = FALSE;
    HTMLayoutSendEvent(he, EDIT_VALUE_CHANGED, he, slider_seek_reason, &handled);
}

BOOL kv_progress::on_key(HELEMENT he, HELEMENT target, UINT event_type, UINT code, UINT) {
    // Keys meant for a child element, or pressed during a drag, are not taken.
    if (event_type != KEY_DOWN || target != he || dragging_) return FALSE;
    dom::element el(he);
    if (el.get_state() & STATE_DISABLED) return FALSE;
    // From the position the view set last, or the one the keys chose before it caught up.
    read_attributes(he);
    const std::optional<int> to = slider_key_target(code, value_, time_);
    if (!to) return FALSE;
    value_ = *to;
    place_thumb(he);
    tell_view(he, *to);
    return TRUE;
}

void kv_progress::end_drag(HELEMENT he, bool release_capture) {
    dom::element el(he);
    dragging_ = false;
    dom::element popup = popup_of(el);
    if (popup.is_valid()) HTMLayoutHidePopup(popup);
    if (release_capture) ReleaseCapture();
    el.set_state(0, STATE_ACTIVE, true);
}

void kv_progress::place_thumb(HELEMENT he) {
    dom::element el(he);
    // A track of 280, value 30000 and time 60000 put the thumb at 140.
    set_int_style(el, "foreground-position-left", static_cast<std::int64_t>(track_length_) * value_ / time_);
}

BOOL kv_progress::on_event(HELEMENT he, HELEMENT, UINT event_type, UINT_PTR reason) {
    if (event_type != EDIT_VALUE_CHANGED) return FALSE;
    if (reason == slider_capture_lost_reason) {
        // Another window has the capture now: nothing is chosen, and the thumb goes back.
        if (dragging_) {
            end_drag(he, false);
            place_thumb(he);
        }
        return TRUE;
    }
    if (reason != slider_refresh_reason) return FALSE;
    read_attributes(he);
    // While dragging, the new attributes are read but the thumb stays under the pointer.
    if (!dragging_) place_thumb(he);
    return TRUE;
}

}  // namespace htmlayout
