// The page engine: an HTML/CSS engine that shows a page in a window and reports what happens to
// its elements, with the functions, records and numbers of the HTMLayout interface that the
// program's windows use. Every function is called on the window's thread.
//
// ============================================================================================
// What pages can use
// ============================================================================================
// HTML: HTML5 as gumbo parses it, UTF-8 (a byte-order mark is skipped). Unknown elements stay
// elements (widget, popup, menu, ...); an element written `<name ... />` is empty whatever its
// name. Comments are dropped. <style> and <link rel="stylesheet" href="..."> bring style sheets.
//
// CSS (laid out and painted by litehtml 0.6, whose property support applies):
//   - selectors: type, *, #id, .class, [attr], [attr=v] (also ~= |= ^= $= *=), descendant, >,
//     +, ~, comma lists, :first-child, :last-child, :nth-child(), :not(); the state
//     pseudo-classes :hover :active :focus :visited :link :current :checked :disabled :readonly
//     :expanded :collapsed :owns-popup :popup; :root is the page's root element in style sheets
//     and the element a search starts from in HTMLayoutSelectElements (":root > :current").
//   - specificity and order as CSS says; the style attribute over the sheets; runtime overrides
//     (HTMLayoutSetStyleAttribute) over both. A plain number given for a length property
//     ("top", "72") is taken as pixels and read back with "px".
//   - @import url(...) [media] and @import "..." through the load-data notification (nested up
//     to 8 deep); @media blocks for the view's media type (HTMLayoutSetMediaType: "screen" by
//     default, "composition-supported", ...; "all" always; media features are not looked at);
//     other at-rules are ignored.
//   - images: PNG, through the load-data notification (background-image, <img src>).
//   - custom properties: any property whose name starts with "-" (and "behavior") is kept and
//     readable through HTMLayoutGetStyleAttribute, for example "-thumbwidth", "-client_min_width",
//     "-xp_caption_height", "-dwn_bottom_height".
//   - behavior: NAME [NAME...] attaches behaviors. Built into the engine:
//       button          click (BUTTON_CLICK) on release over the element; Enter or Space when
//                       focused. The default of <button> and <input type=button|submit|reset>.
//                       role="default-button" makes it the page's default button: Enter that
//                       no handler takes (the focus on another control) clicks it.
//       hyperlink       HYPERLINK_CLICK on release; the default of <a href>.
//       popup-menu      shows its menu (the element the attribute "menu" selects, else its first
//                       <menu> or <popup> child) below itself on button press, without a click;
//                       the default of <button type=menu>. A click on an <li> of the menu hides
//                       the menu and sends MENU_ITEM_CLICK with the <li> as target and the owner
//                       as source; a press outside (a hosted window's included) or Escape hides it.
//       dropdown-select the default of <select>: a press (or F4) opens the list of its <option>s
//                       (<optgroup>s allowed) over the page and the box, from the box's content
//                       down when it all fits in the view there, else up to it when it fits there,
//                       else on the roomier side showing the rows that fit, with a scroll bar (the
//                       wheel scrolls it by three rows).
//                       The open list marks the option under the pointer or moved to by Up, Down,
//                       Page Up, Page Down, Home and End (:current); a click on an option or Enter
//                       chooses the marked one, Escape or a press outside closes it unchanged.
//                       Closed, Up, Down, Home and End choose, and so does the wheel while it has
//                       the focus.
//       radio, checkbox the defaults of <input type=radio|checkbox>: a click or Space checks (a
//                       radio unchecks the others of its "name" in the page).
//     A value the user changes sends BUTTON_STATE_CHANGED (2) to the control after a click.
//     Other names go to the view's callback (HLN_ATTACH_BEHAVIOR); the handler it gives is
//     attached (its initialization call comes whatever its mask).
//   - style scripts, the page's small actions, as custom properties of the control:
//       -on-change: ACTION...   runs when the control gets BUTTON_STATE_CHANGED (2) and no
//                               handler answered TRUE
//       -on-check:  ACTION...   the same, only while the control is checked
//     ACTIONs (blank-separated; SELECTOR is any selector of the list above, searched in the page):
//       show(SELECTOR)          display:block override on every match
//       hide(SELECTOR)          display:none override on every match
//       tab(SELECTOR)           of the matches, shows the one at the control's value (1 the
//                               first) and hides the others
//       call(NAME)              a script call (XCALL_PARAMS, no arguments) to the control's
//                               handlers, then its parents' and the window's, until one answers
//     For example:
//       #menu-list { -on-change: tab(#right-section > .option-tab); }
//       select     { -on-change: call(setting_changed); }
//       #mode0     { -on-check: show(#normal_mode) hide(#vbr_mode) call(setting_changed); }
//   - <widget type=...>: the view's callback is asked for a child window (HLN_CREATE_CONTROL);
//     the window it answers is kept over the element's content box and destroyed with it
//     (HLN_DESTROY_CONTROL first).
//   - <popup> and <menu> elements are hidden until shown as popups (HTMLayoutShowPopupAt, or a
//     popup-menu); a shown popup stands at its place in the view over everything else (painted
//     and hit above the page), with the state :popup, and its parent (or the popup-menu owner)
//     has :owns-popup. While one is open the view holds the mouse capture; popups close when
//     another window takes the capture or the keyboard.
//   - title="..." on an element (or an ancestor) is its tooltip: shown below the pointer after
//     the desktop's hover delay (500 ms; 100 ms from one tip to the next), hidden on leaving, a
//     press, a key or the wheel, and after 5 s.
//
// ============================================================================================
// Events
// ============================================================================================
// Mouse, key and behavior events are routed: first sinking, with the command | SINKING, to the
// window's handlers, the root and down to the target; then bubbling, the command alone, from the
// target up to the root and the window's handlers. On each element its handlers run in the order
// they were attached; the first that answers TRUE ends the route. Mouse events go to the deepest
// element under the pointer, or to the element that has the capture (HTMLayoutSetCapture, ended
// by ReleaseCapture); a disabled element (and all inside it) gets none: its nearest enabled
// ancestor outside it is the target. The engine keeps :hover (the target and its ancestors,
// MOUSE_ENTER and MOUSE_LEAVE to the targets that came and went) and :active (the target and its
// ancestors while the main button is down). A press moves the focus (:focus, FOCUS_LOST then
// FOCUS_GOT) to the nearest focusable element: a control, an element with "tabindex", or one with
// a behavior that handles keys. Keys go to the focus element (else the root); KEY_PARAMS.alt_state
// tells the modifier keys held (GetKeyState). What no handler takes: Tab and Shift+Tab move the
// focus through the displayed, enabled focusable elements (positive "tabindex" first, then
// document order; a negative one is left out), wrapping round, and show the focus mark, a dotted
// frame around the focus element, until a press moves the focus; Escape closes the open popups;
// Enter clicks the default button. MOUSE_WHEEL goes to the element under the pointer with the
// turn in notches (positive away from the user) as the record's button_state. WM_GETDLGCODE
// answers what the view wants of a dialog manager's keys (arrows, Tab, characters; Escape while a
// popup is open; Enter while a popup is open, a button has the focus or the page has a default
// button).
// MOUSE_PARAMS.pos is relative to the border box of the element whose handler gets the call,
// pos_document to the view.
// Timers (HTMLayoutSetTimer) call the element's own handlers: TRUE keeps the timer, FALSE (from
// all of them) or 0 milliseconds stops it. Posted events (HTMLayoutPostEvent) travel through the
// window's message queue and are routed when the loop gets to them, in the order they were posted.
// Size events come after a layout that changed an element's box size; draw events (DRAW_CONTENT,
// then DRAW_FOREGROUND, in document order) after the page is painted.
//
// Values: a select's value is its chosen option's "value" (else its text); one that reads as a
// decimal integer is T_INT, others T_STRING. A value given to a select that no option has is kept
// (no option shows) and read back. Radios and checkboxes are T_BOOL. Other elements' value is
// their text.
#pragma once

#include <cairo.h>

#include "platform/htmlayout/htmlayout_defs.h"
#include "platform/win32/window.h"

namespace page_engine {
class Node;
}

using LPCBYTE = const BYTE*;
using LPUINT = UINT*;

// An element handle. Valid while the element is in its page, or while the program holds a count
// on it (HTMLayout_UseElement).
using HELEMENT = page_engine::Node*;

// ---- Records passed to element handlers ----
using ElementEventProc = BOOL (*)(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms);

struct INITIALIZATION_PARAMS {
    UINT cmd;  // BEHAVIOR_DETACH, BEHAVIOR_ATTACH
};

struct MOUSE_PARAMS {
    UINT cmd;  // MOUSE_EVENTS, | SINKING in the sinking phase
    HELEMENT target;
    POINT pos;           // relative to the border box of the handler's element
    POINT pos_document;  // relative to the view
    UINT button_state;   // MOUSE_BUTTONS
    UINT alt_state;      // KEYBOARD_STATES
    UINT cursor_type;
    BOOL is_on_icon;
    HELEMENT dragging;
    UINT dragging_mode;
};

struct KEY_PARAMS {
    UINT cmd;  // KEY_EVENTS, | SINKING in the sinking phase
    HELEMENT target;
    UINT key_code;   // virtual key (KEY_DOWN, KEY_UP) or character (KEY_CHAR)
    UINT alt_state;  // KEYBOARD_STATES
};

struct FOCUS_PARAMS {
    UINT cmd;  // FOCUS_EVENTS
    HELEMENT target;
    BOOL by_mouse_click;
    BOOL cancel;
};

struct TIMER_PARAMS {
    UINT_PTR timerId;  // 0 for the timer of HTMLayoutSetTimer
};

struct SCROLL_PARAMS {
    UINT cmd;
    HELEMENT target;
    INT pos;
    BOOL vertical;
};

struct DRAW_PARAMS {
    UINT cmd;  // DRAW_EVENTS
    HDC hdc;   // the device context given to the paint (HTMLayoutPaint)
    RECT area; // the element's content box, in the paint's coordinates
    UINT reserved;
};

struct METHOD_PARAMS {
    UINT methodID;  // XCALL for a script call
};

struct VALUE {
    UINT t;  // VALUE_TYPE
    UINT u;
    UINT64 d;
};

struct XCALL_PARAMS : METHOD_PARAMS {
    LPCSTR method_name;
    UINT argc;
    VALUE* argv;
    VALUE retval;
};

struct BEHAVIOR_EVENT_PARAMS {
    UINT cmd;  // BEHAVIOR_EVENTS or the program's own codes, | SINKING in the sinking phase
    HELEMENT heTarget;  // where the event is routed
    HELEMENT he;        // its source
    UINT_PTR reason;
    VALUE data;
};

// Gesture and exchange (drag and drop) records: the engine sends neither group.
struct GESTURE_PARAMS {
    UINT cmd;
    HELEMENT target;
    POINT pos;
    POINT pos_view;
};

struct EXCHANGE_PARAMS {
    UINT cmd;
    HELEMENT target;
    POINT pos;
    POINT pos_view;
    UINT data_types;
};

struct DATA_ARRIVED_PARAMS {
    HELEMENT initiator;
    LPCBYTE data;
    UINT dataSize;
    UINT dataType;
    UINT status;
    LPCWSTR uri;
};

// ---- Notifications to the view's callback ----
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

using LPHTMLAYOUT_NOTIFY = LRESULT (*)(UINT uMsg, WPARAM wParam, LPARAM lParam, LPVOID vParam);
// The callback gets uMsg WM_NOTIFY, wParam 0 and lParam a pointer to one of these records.
inline constexpr UINT WM_NOTIFY = 0x004E;

struct NMHL_CREATE_CONTROL {
    NMHDR hdr;  // HLN_CREATE_CONTROL
    HELEMENT helement;
    HWND inHwndParent;
    HWND outControlHwnd;  // the callback's child window, or null
    DWORD reserved1;
    DWORD reserved2;
};

struct NMHL_DESTROY_CONTROL {
    NMHDR hdr;  // HLN_DESTROY_CONTROL
    HELEMENT helement;
    HWND inoutControlHwnd;  // set it to null when the callback destroyed the window itself
    DWORD reserved;
};

struct NMHL_LOAD_DATA {
    NMHDR hdr;  // HLN_LOAD_DATA
    LPCWSTR uri;
    LPVOID outData;  // the callback may answer the bytes here (kept until the answer is used)
    DWORD outDataSize;
    UINT dataType;  // HTMLAYOUT_RESOURCE_TYPE
    HELEMENT principal;
    HELEMENT initiator;
};

struct NMHL_ATTACH_BEHAVIOR {
    NMHDR hdr;  // HLN_ATTACH_BEHAVIOR
    HELEMENT element;
    LPCSTR behaviorName;
    ElementEventProc elementProc;  // answers: the handler's procedure,
    LPVOID elementTag;             // its tag,
    UINT elementEvents;            // and the groups it wants
};

// ---- Window and page ----
// Runs first in the view's window procedure. Creates the view's engine state on first use,
// follows WM_SIZE, takes the mouse, keys, focus, timers and the engine's posted events, and drops
// everything on WM_NCDESTROY.
LRESULT HTMLayoutProcND(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, BOOL* pbHandled);
// Loads a page (replacing the one before); non-zero when loaded.
BOOL HTMLayoutLoadHtml(HWND hwnd, LPCBYTE pb, DWORD cb);
BOOL HTMLayoutSetCallback(HWND hwnd, LPHTMLAYOUT_NOTIFY cb, LPVOID cbParam);
// Answers a load-data request, inside the callback or later (then the page is updated).
BOOL HTMLayoutDataReady(HWND hwnd, LPCWSTR uri, LPCBYTE data, DWORD dataLength);
HLDOM_RESULT HTMLayoutWindowAttachEventHandler(HWND hwnd, ElementEventProc pep, LPVOID tag, UINT subscription);
HLDOM_RESULT HTMLayoutWindowDetachEventHandler(HWND hwnd, ElementEventProc pep, LPVOID tag);
BOOL HTMLayoutSetMediaType(HWND hwnd, LPCWSTR mediaType);
BOOL HTMLayoutSetOption(HWND hwnd, UINT option, UINT value);
HLDOM_RESULT HTMLayoutGetRootElement(HWND hwnd, HELEMENT* phe);
HLDOM_RESULT HTMLayoutGetElementHwnd(HELEMENT he, HWND* p_hwnd, BOOL rootWindow);
// Restyles (RESET_STYLE_*), marks for a new layout (MEASURE_*) and repaints; REDRAW_NOW lays
// out at once.
HLDOM_RESULT HTMLayoutUpdateElementEx(HELEMENT he, UINT flags);
HLDOM_RESULT HTMLayoutUpdateElement(HELEMENT he, BOOL remeasure);
// Paints the page's `area` (view coordinates) onto `cr`; draw handlers get `hdc`. HTMLayoutProcND
// paints WM_PAINT this way, onto the cairo context of BeginPaint's device context
// (win32::cairo_context, platform/win32/gdi.h), which draw handlers can take from their `hdc`.
BOOL HTMLayoutPaint(HWND hwnd, cairo_t* cr, HDC hdc, const RECT* area);

// ---- Elements ----
HLDOM_RESULT HTMLayout_UseElement(HELEMENT he);
HLDOM_RESULT HTMLayout_UnuseElement(HELEMENT he);

// Answers TRUE to stop a visit.
using HTMLayoutElementCallback = BOOL (*)(HELEMENT he, LPVOID param);
// Visits the elements under `he` (not `he`) with the tag (null: any) and the attribute (null:
// any) of the value (null: any); depth 0 is unlimited, 1 the children.
HLDOM_RESULT HTMLayoutVisitElements(HELEMENT he, LPCSTR tagName, LPCSTR attributeName, LPCWSTR attributeValue,
                                    HTMLayoutElementCallback callback, LPVOID param, DWORD depth);
// The elements under `he` (not `he`) matching the selectors, `he` being :root.
HLDOM_RESULT HTMLayoutSelectElements(HELEMENT he, LPCSTR CSS_selectors, HTMLayoutElementCallback callback,
                                     LPVOID param);
HLDOM_RESULT HTMLayoutSelectElementsW(HELEMENT he, LPCWSTR CSS_selectors, HTMLayoutElementCallback callback,
                                      LPVOID param);
// The first of `he` and its ancestors (`depth` of them counting `he`; 0: all) that matches.
HLDOM_RESULT HTMLayoutSelectParent(HELEMENT he, LPCSTR selector, UINT depth, HELEMENT* heFound);
HLDOM_RESULT HTMLayoutGetParentElement(HELEMENT he, HELEMENT* p_parent_he);
HLDOM_RESULT HTMLayoutGetChildrenCount(HELEMENT he, UINT* count);
HLDOM_RESULT HTMLayoutGetNthChild(HELEMENT he, UINT n, HELEMENT* phe);
HLDOM_RESULT HTMLayoutGetElementIndex(HELEMENT he, UINT* p_index);
HLDOM_RESULT HTMLayoutGetElementType(HELEMENT he, LPCSTR* p_type);
// The value points into the element (valid until the attribute changes); null when absent.
HLDOM_RESULT HTMLayoutGetAttributeByName(HELEMENT he, LPCSTR name, LPCWSTR* p_value);
// A null value removes the attribute.
HLDOM_RESULT HTMLayoutSetAttributeByName(HELEMENT he, LPCSTR name, LPCWSTR value);
HLDOM_RESULT HTMLayoutGetAttributeCount(HELEMENT he, LPUINT p_count);
// The computed value (valid until the element's style changes); null when the property has none.
HLDOM_RESULT HTMLayoutGetStyleAttribute(HELEMENT he, LPCSTR name, LPCWSTR* p_value);
// A runtime override; a null value removes it.
HLDOM_RESULT HTMLayoutSetStyleAttribute(HELEMENT he, LPCSTR name, LPCWSTR value);
HLDOM_RESULT HTMLayoutGetElementState(HELEMENT he, UINT* pstateBits);
HLDOM_RESULT HTMLayoutSetElementState(HELEMENT he, UINT stateBitsToSet, UINT stateBitsToClear, BOOL updateView);
// ELEMENT_AREAS: one of ROOT_RELATIVE, SELF_RELATIVE, CONTAINER_RELATIVE, VIEW_RELATIVE with one
// of CONTENT_BOX, PADDING_BOX, BORDER_BOX, MARGIN_BOX. An element that is not displayed has an
// empty rectangle.
HLDOM_RESULT HTMLayoutGetElementLocation(HELEMENT he, LPRECT p_location, UINT areas);
// Border-box widths: laid out as narrow as its content goes, and on one line.
HLDOM_RESULT HTMLayoutGetElementIntrinsicWidths(HELEMENT he, INT* pMinWidth, INT* pMaxWidth);
// Border-box height at a border-box width.
HLDOM_RESULT HTMLayoutGetElementIntrinsicHeight(HELEMENT he, INT forWidth, INT* pHeight);
HLDOM_RESULT HTMLayoutIsElementVisible(HELEMENT he, BOOL* pVisible);
HLDOM_RESULT HTMLayoutIsElementEnabled(HELEMENT he, BOOL* pEnabled);
HLDOM_RESULT HTMLayoutScrollToView(HELEMENT he, UINT flags);
HLDOM_RESULT HTMLayoutSetElementInnerText16(HELEMENT he, LPCWSTR utf16words, UINT length);
// `where`: SET_ELEMENT_HTML.
HLDOM_RESULT HTMLayoutSetElementHtml(HELEMENT he, const BYTE* html, DWORD htmlLength, UINT where);
using LPCSTR_RECEIVER = void (*)(LPCSTR str, UINT str_length, LPVOID param);
// The element's rendered text as UTF-8: blanks collapsed, <br> a line break.
HLDOM_RESULT HTMLayoutGetElementInnerTextCB(HELEMENT he, LPCSTR_RECEIVER rcv, LPVOID rcv_param);
HLDOM_RESULT HTMLayoutDeleteElement(HELEMENT he);
// Shows the element as a popup with its top-left corner at `pos` (view coordinates).
HLDOM_RESULT HTMLayoutShowPopupAt(HELEMENT hePopup, POINT pos, BOOL animate);
HLDOM_RESULT HTMLayoutHidePopup(HELEMENT he);
// Mouse events go to `he` until ReleaseCapture (or another window takes the capture).
HLDOM_RESULT HTMLayoutSetCapture(HELEMENT he);
// The element's timer: every `milliseconds`; 0 stops it.
HLDOM_RESULT HTMLayoutSetTimer(HELEMENT he, UINT milliseconds);
HLDOM_RESULT HTMLayoutAttachEventHandler(HELEMENT he, ElementEventProc pep, LPVOID tag);
HLDOM_RESULT HTMLayoutAttachEventHandlerEx(HELEMENT he, ElementEventProc pep, LPVOID tag, UINT subscription);
HLDOM_RESULT HTMLayoutDetachEventHandler(HELEMENT he, ElementEventProc pep, LPVOID tag);
HLDOM_RESULT HTMLayoutFindElement(HWND hwnd, POINT pt, HELEMENT* phe);

// ---- Events ----
// Routes the event from `he` at once; *handled tells whether a handler answered TRUE.
HLDOM_RESULT HTMLayoutSendEvent(HELEMENT he, UINT appEventCode, HELEMENT heSource, UINT_PTR reason, BOOL* handled);
// Routes it when the window's message loop gets to it.
HLDOM_RESULT HTMLayoutPostEvent(HELEMENT he, UINT appEventCode, HELEMENT heSource, UINT_PTR reason);
// A method call (XCALL_PARAMS for a script call) to the element's handlers, then its parents'
// and the window's, until one answers TRUE.
HLDOM_RESULT HTMLayoutCallBehaviorMethod(HELEMENT he, METHOD_PARAMS* params);

// ---- Values ----
UINT ValueInit(VALUE* pval);
UINT ValueClear(VALUE* pval);
UINT ValueCopy(VALUE* pdst, const VALUE* psrc);
UINT ValueType(const VALUE* pval, UINT* pType, UINT* pUnits);
// type T_BOOL or T_INT.
UINT ValueIntDataSet(VALUE* pval, INT data, UINT type, UINT units);
// HV_OK for T_INT and T_BOOL values, else HV_INCOMPATIBLE_TYPE.
UINT ValueIntData(const VALUE* pval, INT* pData);
UINT ValueStringDataSet(VALUE* pval, LPCWSTR chars, UINT numChars, UINT units);
// The characters stay valid while the value is unchanged.
UINT ValueStringData(const VALUE* pval, LPCWSTR* pChars, UINT* pNumChars);
HLDOM_RESULT HTMLayoutControlGetValue(HELEMENT he, VALUE* pval);
HLDOM_RESULT HTMLayoutControlSetValue(HELEMENT he, const VALUE* pval);
