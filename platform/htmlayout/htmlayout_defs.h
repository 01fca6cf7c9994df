// Numbers of the page engine's interface: element states, event groups and codes, notification
// codes, result codes, value types. platform/htmlayout/htmlayout.h gives the functions and records
// that carry them; this header needs nothing else, so the engine's own parts share it.
#pragma once

#include <cstdint>

// ---- Results of the element functions ----
enum HLDOM_RESULT_VALUES : int {
    HLDOM_OK = 0,
    HLDOM_INVALID_HWND = 1,
    HLDOM_INVALID_HANDLE = 2,
    HLDOM_PASSIVE_HANDLE = 3,  // the element is not in a page (removed, or its page is gone)
    HLDOM_INVALID_PARAMETER = 4,
    HLDOM_OPERATION_FAILED = 5,
    HLDOM_OK_NOT_HANDLED = -1,
};
using HLDOM_RESULT = int;

// ---- Element states (HTMLayoutGetElementState / HTMLayoutSetElementState) ----
enum ELEMENT_STATE_BITS : std::uint32_t {
    STATE_LINK = 0x00000001,
    STATE_HOVER = 0x00000002,
    STATE_ACTIVE = 0x00000004,
    STATE_FOCUS = 0x00000008,
    STATE_VISITED = 0x00000010,
    STATE_CURRENT = 0x00000020,
    STATE_CHECKED = 0x00000040,
    STATE_DISABLED = 0x00000080,
    STATE_READONLY = 0x00000100,
    STATE_EXPANDED = 0x00000200,
    STATE_COLLAPSED = 0x00000400,
    STATE_OWNS_POPUP = 0x00010000,
    STATE_POPUP = 0x02000000,  // the element is shown as a popup
};

// ---- Event groups: a handler's subscription mask and the group of each call ----
enum EVENT_GROUPS : std::uint32_t {
    HANDLE_INITIALIZATION = 0x0000,
    HANDLE_MOUSE = 0x0001,
    HANDLE_KEY = 0x0002,
    HANDLE_FOCUS = 0x0004,
    HANDLE_SCROLL = 0x0008,
    HANDLE_TIMER = 0x0010,
    HANDLE_SIZE = 0x0020,
    HANDLE_DRAW = 0x0040,
    HANDLE_DATA_ARRIVED = 0x0080,
    HANDLE_BEHAVIOR_EVENT = 0x0100,
    HANDLE_METHOD_CALL = 0x0200,
    HANDLE_EXCHANGE = 0x1000,
    HANDLE_GESTURE = 0x2000,
    HANDLE_ALL = 0xFFFF,
};

// The sinking phase of a routed event: its command with this bit, from the window's handlers
// down to the target; then the bubbling phase without it, from the target up to the window.
inline constexpr std::uint32_t SINKING = 0x8000;

enum INITIALIZATION_EVENTS : std::uint32_t { BEHAVIOR_DETACH = 0, BEHAVIOR_ATTACH = 1 };

enum MOUSE_EVENTS : std::uint32_t {
    MOUSE_ENTER = 0,
    MOUSE_LEAVE = 1,
    MOUSE_MOVE = 2,
    MOUSE_UP = 3,
    MOUSE_DOWN = 4,
    MOUSE_DCLICK = 5,
    MOUSE_WHEEL = 6,
};

enum MOUSE_BUTTONS : std::uint32_t { MAIN_MOUSE_BUTTON = 1, PROP_MOUSE_BUTTON = 2, MIDDLE_MOUSE_BUTTON = 4 };
enum KEYBOARD_STATES : std::uint32_t { CONTROL_KEY_PRESSED = 1, SHIFT_KEY_PRESSED = 2, ALT_KEY_PRESSED = 4 };

enum KEY_EVENTS : std::uint32_t { KEY_DOWN = 0, KEY_UP = 1, KEY_CHAR = 2 };
enum FOCUS_EVENTS : std::uint32_t { FOCUS_LOST = 0, FOCUS_GOT = 1 };
enum SCROLL_EVENTS : std::uint32_t { SCROLL_HOME = 0, SCROLL_END = 1, SCROLL_POS = 8 };
enum DRAW_EVENTS : std::uint32_t { DRAW_BACKGROUND = 0, DRAW_CONTENT = 1, DRAW_FOREGROUND = 2 };

// Behavior events (HTMLayoutSendEvent, HTMLayoutPostEvent and the built-in behaviors).
enum BEHAVIOR_EVENTS : std::uint32_t {
    BUTTON_CLICK = 0,
    BUTTON_PRESS = 1,
    BUTTON_STATE_CHANGED = 2,  // a button's, radio's, checkbox's or select's value changed
    EDIT_VALUE_CHANGING = 3,
    EDIT_VALUE_CHANGED = 4,
    POPUP_READY = 8,
    POPUP_DISMISSED = 9,
    MENU_ITEM_CLICK = 0xB,
    HYPERLINK_CLICK = 0x80,
    ELEMENT_COLLAPSED = 0x90,
    ELEMENT_EXPANDED = 0x91,
    ACTIVATE_CHILD = 0x92,
};

// Method calls: a script call's record starts with this id.
inline constexpr std::uint32_t XCALL = 0xFF;

// ---- Notifications to the view's callback (HTMLayoutSetCallback) ----
enum HTMLAYOUT_NOTIFICATIONS : std::uint32_t {
    HLN_CREATE_CONTROL = 0xB00,
    HLN_LOAD_DATA = 0xB01,
    HLN_DESTROY_CONTROL = 0xB06,
    HLN_ATTACH_BEHAVIOR = 0xB07,
};
// Answers to HLN_LOAD_DATA.
enum LOAD_DATA_ANSWERS : std::uint32_t { LOAD_OK = 0, LOAD_DISCARD = 1 };
// What a load-data request asks for.
enum HTMLAYOUT_RESOURCE_TYPE : std::uint32_t {
    HLRT_DATA_HTML = 0,
    HLRT_DATA_IMAGE = 1,
    HLRT_DATA_STYLE = 2,
};

// ---- HTMLayoutGetElementLocation areas ----
enum ELEMENT_AREAS : std::uint32_t {
    ROOT_RELATIVE = 0x01,       // relative to the root element's origin
    SELF_RELATIVE = 0x02,       // relative to the element's own border box
    CONTAINER_RELATIVE = 0x03,  // relative to the parent's content box
    VIEW_RELATIVE = 0x04,       // relative to the view (the root moved by its scroll position)
    CONTENT_BOX = 0x00,
    PADDING_BOX = 0x10,
    BORDER_BOX = 0x20,
    MARGIN_BOX = 0x30,
};

// ---- HTMLayoutUpdateElementEx flags ----
enum UPDATE_ELEMENT_FLAGS : std::uint32_t {
    RESET_STYLE_THIS = 0x0020,
    RESET_STYLE_DEEP = 0x0010,
    MEASURE_INPLACE = 0x0001,
    MEASURE_DEEP = 0x0002,
    REDRAW_NOW = 0x8000,
};

// ---- HTMLayoutSetElementHtml positions ----
enum SET_ELEMENT_HTML : std::uint32_t {
    SIH_REPLACE_CONTENT = 0,
    SIH_INSERT_AT_START = 1,
    SIH_APPEND_AFTER_LAST = 2,
    SOH_REPLACE = 3,
    SOH_INSERT_BEFORE = 4,
    SOH_INSERT_AFTER = 5,
};

// ---- HTMLayoutSetOption ----
enum HTMLAYOUT_OPTIONS : std::uint32_t {
    HTMLAYOUT_TRANSPARENT_WINDOW = 6,  // the page's root paints no background of its own
};

// ---- Values ----
enum VALUE_TYPE : std::uint32_t {
    T_UNDEFINED = 0,
    T_NULL = 1,
    T_BOOL = 2,
    T_INT = 3,
    T_FLOAT = 4,
    T_STRING = 5,
};
enum VALUE_RESULT : std::uint32_t {
    HV_OK_TRUE = 0xFFFFFFFF,
    HV_OK = 0,
    HV_BAD_PARAMETER = 1,
    HV_INCOMPATIBLE_TYPE = 2,
};
