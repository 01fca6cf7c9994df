// Numbers of the page engine's interface: element states, event groups and codes, notification
// codes, result codes, value types. platform/htmlayout/htmlayout.h gives the functions and records
// that carry them; this header needs nothing else, so the engine's own parts share it.
#pragma once

#include <cstdint>

// ---- Results of the element functions ----
inline constexpr int HLDOM_OK = 0;
inline constexpr int HLDOM_INVALID_HWND = 1;
inline constexpr int HLDOM_INVALID_HANDLE = 2;
inline constexpr int HLDOM_PASSIVE_HANDLE = 3;  // the element is not in a page (removed, or its page is gone)
inline constexpr int HLDOM_INVALID_PARAMETER = 4;
inline constexpr int HLDOM_OPERATION_FAILED = 5;
inline constexpr int HLDOM_OK_NOT_HANDLED = -1;
using HLDOM_RESULT = int;

// ---- Element states (HTMLayoutGetElementState / HTMLayoutSetElementState) ----
inline constexpr std::uint32_t STATE_LINK = 0x00000001;
inline constexpr std::uint32_t STATE_HOVER = 0x00000002;
inline constexpr std::uint32_t STATE_ACTIVE = 0x00000004;
inline constexpr std::uint32_t STATE_FOCUS = 0x00000008;
inline constexpr std::uint32_t STATE_VISITED = 0x00000010;
inline constexpr std::uint32_t STATE_CURRENT = 0x00000020;
inline constexpr std::uint32_t STATE_CHECKED = 0x00000040;
inline constexpr std::uint32_t STATE_DISABLED = 0x00000080;
inline constexpr std::uint32_t STATE_READONLY = 0x00000100;
inline constexpr std::uint32_t STATE_EXPANDED = 0x00000200;
inline constexpr std::uint32_t STATE_COLLAPSED = 0x00000400;
inline constexpr std::uint32_t STATE_OWNS_POPUP = 0x00010000;
inline constexpr std::uint32_t STATE_POPUP = 0x02000000;  // the element is shown as a popup

// ---- Event groups: a handler's subscription mask and the group of each call ----
inline constexpr std::uint32_t HANDLE_INITIALIZATION = 0x0000;
inline constexpr std::uint32_t HANDLE_MOUSE = 0x0001;
inline constexpr std::uint32_t HANDLE_KEY = 0x0002;
inline constexpr std::uint32_t HANDLE_FOCUS = 0x0004;
inline constexpr std::uint32_t HANDLE_SCROLL = 0x0008;
inline constexpr std::uint32_t HANDLE_TIMER = 0x0010;
inline constexpr std::uint32_t HANDLE_SIZE = 0x0020;
inline constexpr std::uint32_t HANDLE_DRAW = 0x0040;
inline constexpr std::uint32_t HANDLE_DATA_ARRIVED = 0x0080;
inline constexpr std::uint32_t HANDLE_BEHAVIOR_EVENT = 0x0100;
inline constexpr std::uint32_t HANDLE_METHOD_CALL = 0x0200;
inline constexpr std::uint32_t HANDLE_EXCHANGE = 0x1000;
inline constexpr std::uint32_t HANDLE_GESTURE = 0x2000;
inline constexpr std::uint32_t HANDLE_ALL = 0xFFFF;

// The sinking phase of a routed event: its command with this bit, from the window's handlers
// down to the target; then the bubbling phase without it, from the target up to the window.
inline constexpr std::uint32_t SINKING = 0x8000;

inline constexpr std::uint32_t BEHAVIOR_DETACH = 0;
inline constexpr std::uint32_t BEHAVIOR_ATTACH = 1;

inline constexpr std::uint32_t MOUSE_ENTER = 0;
inline constexpr std::uint32_t MOUSE_LEAVE = 1;
inline constexpr std::uint32_t MOUSE_MOVE = 2;
inline constexpr std::uint32_t MOUSE_UP = 3;
inline constexpr std::uint32_t MOUSE_DOWN = 4;
inline constexpr std::uint32_t MOUSE_DCLICK = 5;
inline constexpr std::uint32_t MOUSE_WHEEL = 6;

inline constexpr std::uint32_t MAIN_MOUSE_BUTTON = 1;
inline constexpr std::uint32_t PROP_MOUSE_BUTTON = 2;
inline constexpr std::uint32_t MIDDLE_MOUSE_BUTTON = 4;
inline constexpr std::uint32_t CONTROL_KEY_PRESSED = 1;
inline constexpr std::uint32_t SHIFT_KEY_PRESSED = 2;
inline constexpr std::uint32_t ALT_KEY_PRESSED = 4;

inline constexpr std::uint32_t KEY_DOWN = 0;
inline constexpr std::uint32_t KEY_UP = 1;
inline constexpr std::uint32_t KEY_CHAR = 2;
inline constexpr std::uint32_t FOCUS_LOST = 0;
inline constexpr std::uint32_t FOCUS_GOT = 1;
inline constexpr std::uint32_t SCROLL_HOME = 0;
inline constexpr std::uint32_t SCROLL_END = 1;
inline constexpr std::uint32_t SCROLL_POS = 8;
inline constexpr std::uint32_t DRAW_BACKGROUND = 0;
inline constexpr std::uint32_t DRAW_CONTENT = 1;
inline constexpr std::uint32_t DRAW_FOREGROUND = 2;

// Behavior events (HTMLayoutSendEvent, HTMLayoutPostEvent and the built-in behaviors).
inline constexpr std::uint32_t BUTTON_CLICK = 0;
inline constexpr std::uint32_t BUTTON_PRESS = 1;
inline constexpr std::uint32_t BUTTON_STATE_CHANGED = 2;  // a button's, radio's, checkbox's or select's value changed
inline constexpr std::uint32_t EDIT_VALUE_CHANGING = 3;
inline constexpr std::uint32_t EDIT_VALUE_CHANGED = 4;
inline constexpr std::uint32_t POPUP_READY = 8;
inline constexpr std::uint32_t POPUP_DISMISSED = 9;
inline constexpr std::uint32_t MENU_ITEM_CLICK = 0xB;
inline constexpr std::uint32_t HYPERLINK_CLICK = 0x80;
inline constexpr std::uint32_t ELEMENT_COLLAPSED = 0x90;
inline constexpr std::uint32_t ELEMENT_EXPANDED = 0x91;
inline constexpr std::uint32_t ACTIVATE_CHILD = 0x92;

// Method calls: a script call's record starts with this id.
inline constexpr std::uint32_t XCALL = 0xFF;

// ---- Notifications to the view's callback (HTMLayoutSetCallback) ----
inline constexpr std::uint32_t HLN_CREATE_CONTROL = 0xB00;
inline constexpr std::uint32_t HLN_LOAD_DATA = 0xB01;
inline constexpr std::uint32_t HLN_DESTROY_CONTROL = 0xB06;
inline constexpr std::uint32_t HLN_ATTACH_BEHAVIOR = 0xB07;
// Answers to HLN_LOAD_DATA.
inline constexpr std::uint32_t LOAD_OK = 0;
inline constexpr std::uint32_t LOAD_DISCARD = 1;
// What a load-data request asks for.
inline constexpr std::uint32_t HLRT_DATA_HTML = 0;
inline constexpr std::uint32_t HLRT_DATA_IMAGE = 1;
inline constexpr std::uint32_t HLRT_DATA_STYLE = 2;

// ---- HTMLayoutGetElementLocation areas ----
inline constexpr std::uint32_t ROOT_RELATIVE = 0x01;       // relative to the root element's origin
inline constexpr std::uint32_t SELF_RELATIVE = 0x02;       // relative to the element's own border box
inline constexpr std::uint32_t CONTAINER_RELATIVE = 0x03;  // relative to the parent's content box
inline constexpr std::uint32_t VIEW_RELATIVE = 0x04;       // relative to the view (the root moved by its scroll position)
inline constexpr std::uint32_t CONTENT_BOX = 0x00;
inline constexpr std::uint32_t PADDING_BOX = 0x10;
inline constexpr std::uint32_t BORDER_BOX = 0x20;
inline constexpr std::uint32_t MARGIN_BOX = 0x30;

// ---- HTMLayoutUpdateElementEx flags ----
inline constexpr std::uint32_t RESET_STYLE_THIS = 0x0020;
inline constexpr std::uint32_t RESET_STYLE_DEEP = 0x0010;
inline constexpr std::uint32_t MEASURE_INPLACE = 0x0001;
inline constexpr std::uint32_t MEASURE_DEEP = 0x0002;
inline constexpr std::uint32_t REDRAW_NOW = 0x8000;

// ---- HTMLayoutSetElementHtml positions ----
inline constexpr std::uint32_t SIH_REPLACE_CONTENT = 0;
inline constexpr std::uint32_t SIH_INSERT_AT_START = 1;
inline constexpr std::uint32_t SIH_APPEND_AFTER_LAST = 2;
inline constexpr std::uint32_t SOH_REPLACE = 3;
inline constexpr std::uint32_t SOH_INSERT_BEFORE = 4;
inline constexpr std::uint32_t SOH_INSERT_AFTER = 5;

// ---- HTMLayoutSetOption ----
inline constexpr std::uint32_t HTMLAYOUT_TRANSPARENT_WINDOW = 6;  // the page's root paints no background of its own

// ---- Values ----
inline constexpr std::uint32_t T_UNDEFINED = 0;
inline constexpr std::uint32_t T_NULL = 1;
inline constexpr std::uint32_t T_BOOL = 2;
inline constexpr std::uint32_t T_INT = 3;
inline constexpr std::uint32_t T_FLOAT = 4;
inline constexpr std::uint32_t T_STRING = 5;
inline constexpr std::uint32_t HV_OK_TRUE = 0xFFFFFFFF;
inline constexpr std::uint32_t HV_OK = 0;
inline constexpr std::uint32_t HV_BAD_PARAMETER = 1;
inline constexpr std::uint32_t HV_INCOMPATIBLE_TYPE = 2;
