// The reason codes of the behavior events that the program's views and behaviors send each other
// (BEHAVIOR_EVENT_PARAMS::reason): one list, so that no two meanings share a number. Which element
// sends which, and what it means, is written with the behavior that answers it.
#pragma once

#include "platform/htmlayout/htmlayout.h"

namespace htmlayout {

// No reason: an event that says all by its code (ELEMENT_EXPANDED, BUTTON_STATE_CHANGED).
inline constexpr UINT_PTR no_reason = 0;

// The time slider's (EDIT_VALUE_CHANGED, ui/time_slider.h).
inline constexpr UINT_PTR slider_refresh_reason = 51781;
inline constexpr UINT_PTR slider_seek_reason = 90278;
inline constexpr UINT_PTR slider_capture_lost_reason = 51782;

}  // namespace htmlayout
