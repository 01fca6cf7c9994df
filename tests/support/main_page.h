// What the program relies on in its main page, "Default", written once for the tests that check
// it: the elements the main view looks up (with their tags and the text they show at the start),
// and the layout values the page gives the main frame on its root element.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <string>

namespace main_page {

struct ElementUsed {
    const char* id;
    const char* tag;
    const char* text;  // the text it shows at the start; null: not looked at
};

inline constexpr ElementUsed elements_used[] = {
    {"caption_status", "div", ""},
    {"sys_boxes", "div", nullptr},
    {"min_box", "button", ""},
    {"max_box", "button", ""},
    {"close_box", "button", ""},
    {"client_section", "div", nullptr},
    {"speaker_icon", "button", "Speakers:"},
    {"mic_icon", "button", "Microphone:"},
    {"play-time-label", "span", "00:00"},
    {"record-time-label", "span", "00:00"},
    {"state_box", "span", "Ready"},
    {"filename", "button", "..."},
    {"slider0", "widget", "00:00"},
    {"poptime", "popup", "00:00"},
    {"record_button", "button", ""},
    {"file_button", "button", ""},
    {"stop_button", "button", ""},
    {"play_button", "button", ""},
    {"pause_button", "button", ""},
    {"help-button", "button", nullptr},
    {"options_menu", "menu", nullptr},
    {"tutorial_section", "div", nullptr},
    {"step_zero", "div", nullptr},
    {"step_one", "div", nullptr},
    {"step_two", "div", nullptr},
    {"step_three", "div", nullptr},
    {"step_final", "div", nullptr},
    {"tutorial_zero", "button", "Next"},
    {"tutorial_one", "button", "Next"},
    {"tutorial_two", "button", "Next"},
    {"tutorial_three", "button", "Next"},
    {"tutorial_finished", "button", "OK"},
    {"mic_arrow", "img", ""},
};

// A layout value of the frame: a style property of the page's root element, read as its leading
// digits.
struct FrameValue {
    const char* property;
    int value;  // -1: the page gives none
};

inline constexpr FrameValue frame_values[] = {
    {"-client_min_width", 480}, {"-client_max_width", 480}, {"-client_min_height", 333}, {"-client_max_height", -1},
    {"-xp_frame_delta", 1},     {"-xp_caption_height", 41}, {"-xp_round_corner", 9},     {"-dwn_bottom_height", 8},
};

// The value as the page's style sheet writes it ("480"), or "" for none.
inline std::string style_text(const FrameValue& v) { return v.value < 0 ? std::string() : std::to_string(v.value); }

}  // namespace main_page
