// One window's page: its tree, style sheet and layout mirror, its handlers and notifications,
// and the engine's per-window state (hover, active, focus, capture, popups, timers, posted
// events, hosted child windows). Made on a window's first HTMLayoutProcND call, dropped on its
// WM_NCDESTROY, or later when that comes while the engine is still at work for the view (Entry).
// UI thread only.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/htmlayout/dom.h"
#include "platform/htmlayout/htmlayout.h"
#include "platform/htmlayout/mirror.h"
#include "platform/htmlayout/page_container.h"

namespace page_engine {

// The engine's own message to a view: the next posted event is due.
inline constexpr UINT WM_PAGE_POSTED_EVENT = 0xBF01;
// The engine's own message to a view: elements changed; their boxes are to be repainted.
inline constexpr UINT WM_PAGE_REPAINT = 0xBF02;
// Window timer ids of element timers start here.
inline constexpr UINT_PTR element_timer_base = 0x7E000000;
// Window timer ids of the tooltip: its hover delay, and how long it stays.
inline constexpr UINT_PTR tooltip_delay_timer = 0x7DFFFF01;
inline constexpr UINT_PTR tooltip_stay_timer = 0x7DFFFF02;

// A behavior the engine has itself.
struct BuiltinBehavior {
    const char* name;
    ElementEventProc proc;
    UINT mask;
};
const BuiltinBehavior* find_builtin_behavior(std::string_view name);

// Whether a press or Tab can give an element the focus: a control, a link, an element with
// "tabindex", or one with a handler of keys; not a disabled one.
bool focusable(const Node* element);

// Sets a cairo source colour given as 0xRRGGBB (the engine's own paint over the page).
inline void set_source_rgb(cairo_t* cr, unsigned rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// One call into the engine from outside it: a window message or one of the engine's functions,
// held for as long as the call runs. A handler that such a call runs may destroy its own window
// (a close button that closes the frame around the view): the page goes with the window
// (WM_DESTROY), so nothing more is routed, but the view itself, which the calls on the stack
// still use, lives on until the outermost entry has returned.
class Entry {
public:
    Entry() noexcept;
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
};

class View final : public DocumentObserver {
public:
    static View* find(HWND hwnd);
    static View& attach(HWND hwnd);
    // The view of an element that is in a page, else null.
    static View* of(const Node* element);
    // The window is gone: the view lets go of its page and is deleted, once no entry is open.
    static void forget(HWND hwnd);

    explicit View(HWND hwnd);
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    HWND hwnd() const { return hwnd_; }
    Node* root() const { return document_ ? document_->root() : nullptr; }
    Mirror& mirror() { return *mirror_; }

    // ---- The page ----
    bool load(std::string_view html);
    void set_callback(LPHTMLAYOUT_NOTIFY callback, LPVOID param);
    void data_ready(const std::string& uri, std::string bytes);
    void set_media_type(std::string type);
    void set_option(UINT option, UINT value);
    void attach_window_handler(ElementEventProc proc, LPVOID tag, UINT mask);
    bool detach_window_handler(ElementEventProc proc, LPVOID tag);
    LRESULT notify(NMHDR& header);

    // ---- Upkeep ----
    // Brings layout, behaviors, hosted windows and size events up to date; false without a page.
    bool settle();
    // A rectangle of the element (ELEMENT_AREAS); false when it has none.
    bool location(const Node* element, UINT areas, RECT& out);
    // The whole view is to be painted again (a new page, a new size, a scroll).
    void invalidate();
    // The element's paint may change: what it painted and what it will paint after the next layout
    // are to be painted again, nothing else unless the layout moves it.
    void repaint(Node* element);
    // Scrolls the page so that the element's border box is in the view.
    void scroll_to_view(const Node* element);
    void paint(cairo_t* cr, HDC hdc, const RECT& area);
    // The element at a view point after retargeting past disabled elements; null without a page.
    Node* element_at(POINT view_point);
    // The system cursor that the page asks for at a view point (the element holding the capture
    // chooses while it holds it); null where the window's own cursor stands.
    LPCWSTR cursor_at(POINT view_point);

    // ---- Element changes ----
    void set_states(Node* element, UINT set, UINT clear);
    void set_style(Node* element, const std::string& name, const std::optional<std::string>& value);
    // Parsed HTML into or around the element (SET_ELEMENT_HTML); false for a position it cannot
    // take (outside the root).
    bool set_html(Node* element, std::string_view html, UINT where);
    static void set_text(Node* element, const std::string& text);
    void remove(Node* element);

    // ---- Events ----
    bool send_event(Node* target, UINT code, Node* source, UINT_PTR reason);
    void post_event(Node* target, UINT code, Node* source, UINT_PTR reason);
    bool call_method(Node* target, METHOD_PARAMS* params);
    // Sinking then bubbling, as the engine routes mouse, key, focus and behavior events; `cmd`
    // is the command field of `params`; `prepare` adjusts the record for each element.
    bool route(Node* target, UINT group, void* params, UINT& cmd, void (*prepare)(Node*, void*) = nullptr);
    // Only the element's own handlers.
    bool call_handlers(Node* element, UINT group, void* params);
    void attach_handler(Node* element, ElementEventProc proc, LPVOID tag, UINT mask, std::string behavior);
    bool detach_handler(Node* element, ElementEventProc proc, LPVOID tag);

    // ---- Input ----
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam, BOOL& handled);
    void set_focus(Node* element, bool by_mouse);
    Node* focus() const { return focus_; }
    // The target of the main button's press, until its release.
    Node* pressed() const { return pressed_; }
    // The element that owns an open popup, else null.
    Node* popup_owner(const Node* popup) const;
    void set_capture(Node* element);

    // ---- Keyboard ----
    // What the view wants of the keys that a dialog manager takes (WM_GETDLGCODE for the key's
    // message): the arrows, Tab and characters always; Enter when a popup is open, the focus is
    // on a button-like control or the page has a default button; Escape when a popup is open.
    LRESULT dialog_code(const MSG* msg);
    // Moves the focus to the next element of the page's tab order (the previous one backwards)
    // and shows the focus mark; false when no element takes the focus.
    bool tab_focus(bool backwards);
    // Whether the focus mark shows: the focus last moved by the keyboard.
    bool focus_mark_shown() const { return focus_ != nullptr && focus_by_keyboard_; }
    // The page's default button (role="default-button"), displayed and enabled, or null.
    Node* default_button();

    // ---- Popups and timers ----
    void show_popup(Node* popup, Node* owner, int x, int y);
    void hide_popup(Node* popup);
    bool popup_open(const Node* popup) const;
    bool any_popup_open() const { return !popups_.empty(); }

    // ---- Drop-down lists ----
    // Lays out an open drop-down's list over its box: running down from the box's content when
    // all of it fits there, else running up to it when it fits there, else on the roomier side
    // with as many rows as fit, scrolled so that the chosen option shows.
    void place_list(Node* select);
    // Scrolls an open list so that the option at `first` is its top row.
    void scroll_list(Node* select, int first);
    // Where an open list stands in the view: its rows, its scroll bar and thumb (empty when all
    // rows show), its options' count, its top row and how many rows it shows.
    struct ListGeometry {
        RECT rows{};
        RECT bar{};
        RECT thumb{};
        int count = 0;
        int first = 0;
        int shown = 0;
    };
    bool list_geometry(const Node* select, ListGeometry& out);
    // A drop-down's options are styled anew (its list opened, scrolled or closed).
    void restyle_options(Node* select);

    // ---- Tooltip ----
    // The tooltip on the screen: the title it shows and where (view coordinates).
    struct Tooltip {
        std::string text;
        RECT box{};
    };
    std::optional<Tooltip> tooltip() const;
    // Whether the popup was opened by the main button's press that is still down.
    bool opened_by_this_press(const Node* popup) const { return pressed_ != nullptr && opened_in_press_ == popup; }
    void set_timer(Node* element, UINT milliseconds);

    // DocumentObserver
    void on_detach(Node* subtree) override;
    void on_structure_changed(Node* where) override;
    void on_attribute_changed(Node* element, const std::string& name) override;

private:
    // Moves a shown popup (placed at x, y) inside the view when it runs past an edge.
    void fit_popup(Node* popup, Node* owner, int x, int y);
    struct PostedEvent {
        Node* target;
        UINT code;
        Node* source;
        UINT_PTR reason;
    };
    struct OpenPopup {
        Node* popup;
        Node* owner;
    };
    struct Timer {
        Node* element;
        UINT_PTR id;
    };
    struct WindowHandler {
        ElementEventProc proc;
        LPVOID tag;
        UINT mask;
    };

    void unload();
    // Whether the element is in this view's page (none once the window is gone).
    bool owns(const Node* element) const { return document_ != nullptr && element->document() == document_.get(); }
    // Sets the states without the focus bookkeeping of set_states.
    void change_states(Node* element, std::uint32_t states);
    std::optional<std::string> fetch(const std::string& url, UINT type);
    void load_style_sheet();
    void initial_states(Node* subtree);
    void attach_behaviors();
    void attach_behaviors_of(Node* element);
    void detach_behaviors(Node* subtree);
    void create_controls(Node* subtree);
    void destroy_controls(Node* subtree);
    void place_controls();
    void size_events();
    void kill_timers(Node* subtree);
    Node* retarget(Node* hit) const;
    // While a popup is open the view takes the mouse, so that a press anywhere, a hosted
    // window's included, reaches it and closes the popup.
    void take_popup_capture();
    void drop_popup_capture();
    void hide_all_popups();
    // The focus mark: where it is painted, and the repaint of where it was and where it goes.
    bool focus_mark_rect(RECT& out);
    void update_focus_mark();
    void paint_focus_mark(cairo_t* cr, const RECT& area);
    // An open list's scroll bar under the mouse; true when the bar took the input.
    bool list_scrollbar_mouse(UINT cmd, POINT at, UINT buttons);
    void paint_list_bars(cairo_t* cr, const RECT& area);
    // The tooltip: follows the pointer's titled element, shows after the hover delay, goes on a
    // press, a key, the wheel, leaving, or after a while.
    void tooltip_track(Node* target, UINT cmd);
    void tooltip_timer(UINT_PTR id);
    void tooltip_hide(bool quiet);
    void paint_tooltip(cairo_t* cr, const RECT& area);
    void set_hover(Node* target, const MOUSE_PARAMS& base);
    void mouse(UINT cmd, POINT at, WPARAM keys, UINT buttons);
    // The main button went up: :active goes, and the press ends.
    void end_press();
    bool dismiss_popups(Node* target);
    void key(UINT cmd, UINT code);
    void timer_tick(UINT_PTR id);
    void deliver_posted();
    // Document coordinates.
    void invalidate_box(const Box& box);
    // Invalidates what changed since the last call: the elements to repaint, where they were and
    // where they are, and every element that the layouts in between moved or sized.
    void flush_repaints();
    static void retain(Node* n) {
        if (n) n->retain();
    }
    static void release(Node*& n) {
        if (n) n->release();
        n = nullptr;
    }

    HWND hwnd_;
    LPHTMLAYOUT_NOTIFY callback_ = nullptr;
    LPVOID callback_param_ = nullptr;
    std::vector<WindowHandler> window_handlers_;
    std::unique_ptr<PageContainer> container_;
    std::unique_ptr<Mirror> mirror_;
    std::unique_ptr<Document> document_;
    std::string media_type_ = "screen";
    bool transparent_ = false;
    std::map<std::string, std::optional<std::string>> data_;  // answers of load-data requests
    std::map<std::string, std::string> arrived_;               // HTMLayoutDataReady texts
    int width_ = 0;
    int height_ = 0;
    int scroll_y_ = 0;
    bool behaviors_needed_ = true;
    bool settling_ = false;
    Node* hover_ = nullptr;
    std::vector<Node*> active_;
    Node* focus_ = nullptr;
    Node* capture_ = nullptr;
    Node* pressed_ = nullptr;  // the target of the main button's press, until its release
    const Node* opened_in_press_ = nullptr;
    std::vector<OpenPopup> popups_;
    std::vector<Timer> timers_;
    UINT_PTR next_timer_id_ = element_timer_base;
    std::deque<PostedEvent> posted_;
    std::map<Node*, HWND> controls_;
    // Where the elements were painted (as of the layout counted by shown_layouts_), and the
    // elements whose paint changed since.
    PaintedBoxes shown_;
    std::uint64_t shown_layouts_ = 0;
    std::vector<Node*> repaints_;
    bool repaint_posted_ = false;
    // While set_text changes the element's children: whether they changed as it does it.
    Node* text_changing_ = nullptr;
    bool text_changed_ = false;
    bool popup_capture_ = false;
    // Where the mouse was last (view coordinates), and whether it is over the view.
    POINT pointer_{0, 0};
    bool pointer_known_ = false;
    bool focus_by_keyboard_ = false;
    std::optional<RECT> focus_mark_;  // where the mark was painted last
    // A drag of an open list's scroll thumb: the list, where the drag began, the top row then.
    Node* list_drag_ = nullptr;
    int list_drag_y_ = 0;
    int list_drag_first_ = 0;
    // The tooltip: the titled element under the pointer, its text and box once shown; a press
    // keeps it away until the pointer goes to another element.
    Node* tip_element_ = nullptr;
    std::string tip_text_;
    std::optional<RECT> tip_box_;
    bool tip_quiet_ = false;
};

}  // namespace page_engine
