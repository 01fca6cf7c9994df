// "kv-progress": the behavior of the main page's position slider. It draws the thumb where the
// main view's "value" puts it, lets the user drag the thumb with a popup that shows the time under
// it, and on release tells the main view the chosen position. With the focus it moves by the keys
// that sliders take (slider_key_target), telling the view each position as a release does.
//
// The slider element carries the attributes "time" (the length the whole track stands for, in
// milliseconds) and "value" (the position, in milliseconds), the style "width" in pixels and the
// thumb's width as the style property "-thumbwidth" (or the attribute "thumbwidth"). The thumb is
// the element's foreground image, placed by the style "foreground-position-left". Its child
// <popup> shows the time while the thumb is dragged.
//
// The main view and the slider talk through behavior events of code EDIT_VALUE_CHANGED whose
// target and source are the slider:
//   slider_refresh_reason      in: "time" or "value" changed; the thumb follows unless dragged.
//   slider_seek_reason         out: the user released the thumb; "value" holds the position.
//                              Sent (not posted): the view has acted when the send returns.
//   slider_capture_lost_reason in: the view lost the mouse capture; a drag ends without a
//                              seek and the thumb goes back to "value".
//
// One behavior object serves every element that names it: the page has one such slider.
#pragma once

#include <optional>
#include <string>

#include "platform/htmlayout/sdk/behavior.h"
#include "platform/htmlayout/sdk/event_reasons.h"

namespace htmlayout {

// The popup's text for a time: the clock text (ui/time_text.h) of its whole seconds.
std::wstring format_slider_time(int milliseconds);

// Where a key moves a slider at `value` of `time` milliseconds: Left or Down a small step (a
// hundredth of the time) back, Right or Up one on, Page Down or Page Up a large step (a tenth),
// Home and End the ends; within 0 .. time. None for a key that moves no slider.
std::optional<int> slider_key_target(UINT key_code, int value, int time);

class kv_progress : public behavior {
public:
    kv_progress() : behavior(HANDLE_MOUSE | HANDLE_KEY | HANDLE_BEHAVIOR_EVENT, "kv-progress") {}

    void attached(HELEMENT he) override;
    // The sinking phase of the main button's press, of moves and of the release.
    BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS& params) override;
    BOOL on_event(HELEMENT he, HELEMENT target, UINT event_type, UINT_PTR reason) override;
    // A key pressed while the slider has the focus (slider_key_target).
    BOOL on_key(HELEMENT he, HELEMENT target, UINT event_type, UINT code, UINT keyboard_state) override;

    bool dragging() const { return dragging_; }

private:
    // The thumb's left edge for a pointer at `pointer_x` (element coordinates), on the track.
    int thumb_position(int pointer_x) const;
    // The time, in milliseconds, that a thumb position stands for.
    int time_at(int position) const;
    void read_attributes(HELEMENT he);
    // The thumb at the position set from outside.
    void place_thumb(HELEMENT he);
    void end_drag(HELEMENT he, bool release_capture);
    // The user chose a position: "value" holds it and the view is told.
    static void tell_view(HELEMENT he, int milliseconds);

    bool dragging_ = false;
    int time_ = 1;
    int value_ = 0;
    int track_length_ = 1;
    int half_thumb_ = 0;
    int popup_x_ = 0;
    int popup_y_ = 0;
};

}  // namespace htmlayout
