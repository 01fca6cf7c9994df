// Top-level windows as GtkWindows. See platform/gtk/gtk_host.h.
#include "platform/gtk/gtk_host.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/gtk/glib_driver.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/pango_container.h"
#include "platform/htmlayout/page_container.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/drop.h"
#include "platform/win32/gdi.h"
#include "platform/win32/resource.h"
#include "platform/win32/text.h"

namespace gtk_host {

namespace {

using win32::height;
using win32::width;
// Compares all four edges; used to tell a rectangle the layer asked for from one the screen
// reports.
bool same(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

// The pointer's buttons and the modifier keys as a mouse message's wParam.
WPARAM mouse_keys(guint state) {
    // Only pointer buttons 1 to 3 and Shift and Control are carried over; Alt and other modifiers
    // are dropped. Example: a state with button 1 and Shift gives MK_LBUTTON | MK_SHIFT.
    WPARAM keys = 0;
    if (state & GDK_BUTTON1_MASK) keys |= MK_LBUTTON;
    if (state & GDK_BUTTON2_MASK) keys |= MK_MBUTTON;
    if (state & GDK_BUTTON3_MASK) keys |= MK_RBUTTON;
    if (state & GDK_SHIFT_MASK) keys |= MK_SHIFT;
    if (state & GDK_CONTROL_MASK) keys |= MK_CONTROL;
    return keys;
}

// The one flag that a press or release of this button adds or removes; any button above 3 gives 0.
WPARAM button_key(guint button) {
    switch (button) {
        case 1: return MK_LBUTTON;
        case 2: return MK_MBUTTON;
        case 3: return MK_RBUTTON;
        default: return 0;
    }
}

// The virtual-key code of a key, 0 for one that the program has no code for.
UINT virtual_key(guint keyval) {
    // Lower and upper case letters give the same code, so the code does not carry Shift; the
    // character travels apart in on_key. Example: GDK_KEY_c gives 'A' + 2, that is 'C'.
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
    // F1 to F12 map to consecutive codes from 0x70: F5 gives 0x74.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return 0x70 + (keyval - GDK_KEY_F1);
    // Several keysyms share one code here: both Tab keysyms, Return and the keypad's Enter, and
    // the left and right modifier keys. The table is short, so it is searched in order.
    static const std::pair<guint, UINT> table[] = {
        {GDK_KEY_BackSpace, VK_BACK}, {GDK_KEY_Tab, VK_TAB},       {GDK_KEY_ISO_Left_Tab, VK_TAB},
        {GDK_KEY_Return, VK_RETURN},  {GDK_KEY_KP_Enter, VK_RETURN}, {GDK_KEY_Escape, VK_ESCAPE},
        {GDK_KEY_space, VK_SPACE},    {GDK_KEY_Left, VK_LEFT},     {GDK_KEY_Up, VK_UP},
        {GDK_KEY_Right, VK_RIGHT},    {GDK_KEY_Down, VK_DOWN},     {GDK_KEY_Page_Up, 0x21},
        {GDK_KEY_Page_Down, 0x22},    {GDK_KEY_End, 0x23},         {GDK_KEY_Home, 0x24},
        {GDK_KEY_Insert, 0x2D},       {GDK_KEY_Delete, 0x2E},      {GDK_KEY_Shift_L, 0x10},
        {GDK_KEY_Shift_R, 0x10},      {GDK_KEY_Control_L, 0x11},   {GDK_KEY_Control_R, 0x11},
        {GDK_KEY_Alt_L, 0x12},        {GDK_KEY_Alt_R, 0x12},
    };
    for (const auto& [k, vk] : table)
        if (k == keyval) return vk;
    // 0 makes on_key rely on the key's character alone, and drop the key when it has none.
    return 0;
}

// The name of the desktop's cursor for a system cursor's id.
const char* cursor_name(WORD id) {
    // Any id not listed gives the desktop's default pointer.
    switch (id) {
        case 32513: return "text";
        case 32514: return "wait";
        case 32515: return "crosshair";
        case 32642: return "nwse-resize";
        case 32643: return "nesw-resize";
        case 32644: return "ew-resize";
        case 32645: return "ns-resize";
        case 32646: return "move";
        case 32648: return "not-allowed";
        case 32649: return "pointer";
        default: return "default";
    }
}

// Edge 0 never reaches here (begin_move_size starts a move for it); any value not listed,
// WMSZ_BOTTOMRIGHT among them, becomes the south-east edge.
GdkWindowEdge window_edge(WPARAM edge) {
    switch (edge) {
        case WMSZ_LEFT: return GDK_WINDOW_EDGE_WEST;
        case WMSZ_RIGHT: return GDK_WINDOW_EDGE_EAST;
        case WMSZ_TOP: return GDK_WINDOW_EDGE_NORTH;
        case WMSZ_TOPLEFT: return GDK_WINDOW_EDGE_NORTH_WEST;
        case WMSZ_TOPRIGHT: return GDK_WINDOW_EDGE_NORTH_EAST;
        case WMSZ_BOTTOM: return GDK_WINDOW_EDGE_SOUTH;
        case WMSZ_BOTTOMLEFT: return GDK_WINDOW_EDGE_SOUTH_WEST;
        default: return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
}

std::wstring window_text(HWND hwnd) {
    // One more element than the length leaves room for the terminator; a negative length is taken
    // as 0.
    std::wstring text(static_cast<std::size_t>(std::max(GetWindowTextLengthW(hwnd), 0)) + 1, L'\0');
    // The string is cut to the count actually copied, so a title that got shorter between the two
    // calls carries no trailing nulls.
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The window's region as a cairo region (window coordinates), nothing when it has none.
std::optional<win32::Region> region_of_window(HWND hwnd) {
    // GetWindowRgn copies into a region that already exists, so an empty one is made for it and
    // deleted once the layer's Region behind it has been copied into r.
    HRGN scratch = CreateRectRgn(0, 0, 0, 0);
    std::optional<win32::Region> r;
    if (GetWindowRgn(hwnd, scratch) != ERROR_REGION) {
        if (const win32::Region* region = win32::region_of(scratch)) r = *region;
    }
    DeleteObject(scratch);
    return r;
}

// Each band is a horizontal strip from top to bottom holding spans from left to right; each span
// becomes one rectangle of the union. Example: a band from 0 to 10 with spans (0,5) and (8,12)
// adds (0,0,5,10) and (8,0,4,10) as x, y, width, height.
cairo_region_t* cairo_region_from(const win32::Region& region) {
    cairo_region_t* out = cairo_region_create();
    for (const auto& band : region.bands()) {
        for (const auto& [left, right] : band.spans) {
            cairo_rectangle_int_t r{left, band.top, right - left, band.bottom - band.top};
            cairo_region_union_rectangle(out, &r);
        }
    }
    return out;
}

// The image of an icon (an icon resource's bytes: PNG or ICO); null when it is none.
GdkPixbuf* icon_image(HICON icon) {
    // The icon handle is used as a resource handle: its bytes are found through the resource
    // functions and handed to GdkPixbuf's loader, which works out the format by itself.
    const auto resource = reinterpret_cast<HRSRC>(icon);
    const auto* bytes = static_cast<const guchar*>(LockResource(LoadResource(nullptr, resource)));
    const DWORD size = SizeofResource(nullptr, resource);
    if (bytes == nullptr || size == 0) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* image = nullptr;
    if (gdk_pixbuf_loader_write(loader, bytes, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        // The pixbuf belongs to the loader, so it gets its own reference before the loader is
        // released; the caller must release that reference.
        image = gdk_pixbuf_loader_get_pixbuf(loader);
        if (image != nullptr) g_object_ref(image);
    } else {
        // The loader is closed on the failing path as well before it is released.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return image;
}

}  // namespace

// What the host keeps for each top-level window it shows.
struct GtkWindowHost::Shown {
    // The way back to the host for the static signal handlers, which are given only this record as
    // their data.
    GtkWindowHost* host = nullptr;
    HWND hwnd = nullptr;
    GtkWidget* window = nullptr;
    RECT placed{};                 // the rectangle the screen has, or was last asked for
    // Kept to at most 16 by apply, the oldest dropped first; on_configure uses it to tell its own
    // moves from the desktop's, and begin_move_size empties it.
    std::deque<RECT> requested;    // rectangles asked for and not yet seen come back
    bool visible = false;
    bool iconified = false;
    // While set, apply neither moves the GtkWindow nor changes its iconified state, so what the
    // screen did is not sent back to it.
    bool following = false;        // the layer is being told what the screen did
    std::optional<win32::Region> shape;
    // Tells "never applied" from "no region", so the first apply_shape always sets the shape, even
    // when there is none.
    bool shape_known = false;
    std::wstring title;
    HWND owner = nullptr;
    MINMAXINFO hints{};
    HICON icon = nullptr;
    // The system cursor id last set on this window; 0 until one is set.
    WORD cursor = 0;
    // Counted by on_draw and read through frames_drawn.
    int frames = 0;

    // A point of the window's surface on the layer's screen.
    POINT screen(double x, double y) const {
        // The window's top-left corner on the layer's screen plus the surface point, rounded down.
        // Example: a window at (100, 50) and a point at (10.7, 3.2) give (110, 53); rounding down
        // maps -0.5 to -1, not to 0.
        RECT r;
        GetWindowRect(hwnd, &r);
        return POINT{r.left + static_cast<LONG>(std::floor(x)), r.top + static_cast<LONG>(std::floor(y))};
    }
};

bool open_display(int& argc, char**& argv, std::string& why) {
    // X11 first, then any other backend.
    gdk_set_allowed_backends("x11,*");
    if (gtk_init_check(&argc, &argv)) return true;
    const char* display = g_getenv("DISPLAY");
    // Tells a DISPLAY that is set but cannot be opened from one that is not set at all.
    why = display != nullptr && *display != '\0'
              ? std::string("cannot open the display \"") + display + "\""
              : "no display: DISPLAY is not set (start it from a desktop session, or under xvfb-run)";
    return false;
}

// The monitors are published at once, and again whenever one is added or removed; without a
// display none are published and no signal is connected.
GtkWindowHost::GtkWindowHost() : display_(gdk_display_get_default()) {
    set_desktop();
    if (display_ != nullptr) {
        g_signal_connect(display_, "monitor-added", G_CALLBACK(&GtkWindowHost::on_monitors_changed), this);
        g_signal_connect(display_, "monitor-removed", G_CALLBACK(&GtkWindowHost::on_monitors_changed), this);
    }
}

GtkWindowHost::~GtkWindowHost() {
    // Disconnected by this host as data, which covers both monitor signals.
    if (display_ != nullptr) g_signal_handlers_disconnect_by_data(display_, this);
    for (auto& [hwnd, s] : shown_) {
        // Handlers go before the widget, so nothing emitted while it is destroyed reaches a record
        // about to be freed.
        g_signal_handlers_disconnect_by_data(s->window, s.get());
        gtk_widget_destroy(s->window);
    }
    // The cached cursors hold one reference each.
    for (auto& [id, cursor] : cursors_) g_object_unref(cursor);
}

void GtkWindowHost::set_desktop() const {
    if (display_ == nullptr) return;
    std::vector<win32::MonitorDescription> monitors;
    // The primary monitor goes first in the list and the rest follow in GDK's order; without a
    // primary all keep GDK's order.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display_);
    const int n = gdk_display_get_n_monitors(display_);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display_, i);
        GdkRectangle g;
        GdkRectangle w;
        gdk_monitor_get_geometry(m, &g);
        gdk_monitor_get_workarea(m, &w);
        // GDK gives x, y, width and height; the RECT wants edges. Example: {0, 0, 1280, 800}
        // becomes RECT{0, 0, 1280, 800}, and {1280, 0, 1024, 768} becomes RECT{1280, 0, 2304,
        // 768}.
        win32::MonitorDescription d{RECT{g.x, g.y, g.x + g.width, g.y + g.height},
                                    RECT{w.x, w.y, w.x + w.width, w.y + w.height}};
        if (m == primary)
            monitors.insert(monitors.begin(), d);
        else
            monitors.push_back(d);
    }
    win32::set_desktop(std::move(monitors));
}

// Serves both signals; the whole list is rebuilt each time.
void GtkWindowHost::on_monitors_changed(GdkDisplay*, GdkMonitor*, gpointer host) {
    static_cast<GtkWindowHost*>(host)->set_desktop();
}

// Null for a window that was never shown or is already destroyed.
GtkWindowHost::Shown* GtkWindowHost::find(HWND hwnd) const {
    auto it = shown_.find(hwnd);
    return it == shown_.end() ? nullptr : it->second.get();
}

GtkWindow* GtkWindowHost::gtk_window(HWND hwnd) const {
    Shown* s = find(hwnd);
    return s ? GTK_WINDOW(s->window) : nullptr;
}

int GtkWindowHost::frames_drawn(HWND hwnd) const {
    Shown* s = find(hwnd);
    return s ? s->frames : 0;
}

// Callers call this only when find has no record for hwnd.
GtkWindowHost::Shown& GtkWindowHost::show(HWND hwnd) {
    auto s = std::make_unique<Shown>();
    s->host = this;
    s->hwnd = hwnd;
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    s->window = w;
    // Undecorated and app-paintable: GTK draws neither frame nor background, and on_draw paints
    // the whole surface from the layer's pixels.
    gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
    gtk_widget_set_app_paintable(w, TRUE);
    // Static gravity makes a move place the window's own origin, not a frame's, so positions match
    // the layer's rectangles.
    gtk_window_set_gravity(GTK_WINDOW(w), GDK_GRAVITY_STATIC);
    gtk_widget_add_events(w, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                 GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                 GDK_ENTER_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_FOCUS_CHANGE_MASK |
                                 GDK_STRUCTURE_MASK);
    // The record keeps its address when the unique_ptr moves into the map, so this signal data
    // stays valid until the entry is erased.
    Shown* p = s.get();
    const std::pair<const char*, GCallback> handlers[] = {
        {"draw", G_CALLBACK(&GtkWindowHost::on_draw)},
        {"button-press-event", G_CALLBACK(&GtkWindowHost::on_button)},
        {"button-release-event", G_CALLBACK(&GtkWindowHost::on_button)},
        {"motion-notify-event", G_CALLBACK(&GtkWindowHost::on_motion)},
        {"scroll-event", G_CALLBACK(&GtkWindowHost::on_scroll)},
        {"key-press-event", G_CALLBACK(&GtkWindowHost::on_key)},
        {"key-release-event", G_CALLBACK(&GtkWindowHost::on_key)},
        {"focus-in-event", G_CALLBACK(&GtkWindowHost::on_focus_in)},
        {"focus-out-event", G_CALLBACK(&GtkWindowHost::on_capture_lost)},
        {"grab-broken-event", G_CALLBACK(&GtkWindowHost::on_capture_lost)},
        {"leave-notify-event", G_CALLBACK(&GtkWindowHost::on_leave)},
        {"configure-event", G_CALLBACK(&GtkWindowHost::on_configure)},
        {"window-state-event", G_CALLBACK(&GtkWindowHost::on_window_state)},
        {"delete-event", G_CALLBACK(&GtkWindowHost::on_delete)},
        {"drag-data-received", G_CALLBACK(&GtkWindowHost::on_drop)},
    };
    for (const auto& [signal, handler] : handlers) g_signal_connect(w, signal, handler, p);
    static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    // Only URI lists are accepted, as copies; GTK handles motion and the drop request itself, and
    // on_drop finishes the drag.
    gtk_drag_dest_set(w, static_cast<GtkDestDefaults>(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_DROP), &uri_list, 1,
                      GDK_ACTION_COPY);
    return *shown_.emplace(hwnd, std::move(s)).first->second;
}

// A window that is hidden and was never shown gets no GtkWindow and no work.
void GtkWindowHost::top_level_changed(HWND hwnd) {
    Shown* s = find(hwnd);
    if (s == nullptr) {
        // A window gets its GtkWindow when it is first shown.
        if (!IsWindowVisible(hwnd)) return;
        s = &show(hwnd);
    }
    apply(*s);
}

void GtkWindowHost::apply(Shown& s) {
    GtkWindow* w = GTK_WINDOW(s.window);
    std::wstring title = window_text(s.hwnd);
    // The null check sets a title the first time even when it is empty: the empty text equals the
    // record's initial empty title.
    if (title != s.title || gtk_window_get_title(w) == nullptr) {
        s.title = title;
        gtk_window_set_title(w, win32::to_utf8(title).c_str());
    }
    HWND owner = GetWindow(s.hwnd, GW_OWNER);
    if (owner != s.owner) {
        s.owner = owner;
        Shown* o = find(owner);
        // An owner that has no record of its own leaves the window with no transient parent.
        gtk_window_set_transient_for(w, o ? GTK_WINDOW(o->window) : nullptr);
        gtk_window_set_type_hint(w, owner ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_NORMAL);
    }
    // A window whose owner waits for it (a modal dialog) keeps the desktop's input to itself.
    const bool modal = owner != nullptr && !IsWindowEnabled(owner);
    // set_modal is called only when the modal state differs.
    if (modal != (gtk_window_get_modal(w) != FALSE)) gtk_window_set_modal(w, modal);
    apply_hints(s);
    apply_shape(s);
    apply_icon(s);
    const bool iconic = IsIconic(s.hwnd) != FALSE;
    // The rectangle goes to the screen only when it differs from the last one placed, and never
    // while minimised or following the screen.
    if (!iconic && !s.following) {
        RECT r;
        GetWindowRect(s.hwnd, &r);
        if (!same(r, s.placed)) {
            // A window not yet on the screen takes its place before it appears.
            s.placed = r;
            s.requested.push_back(r);
            // The rectangle is recorded first so that the configure event that comes back for it
            // is known as ours and is not followed as a move by the user.
            if (s.requested.size() > 16) s.requested.pop_front();
            gtk_window_move(w, r.left, r.top);
            // Both sides are kept at least 1, as GTK takes no zero size. Example: RECT{10, 20, 10,
            // 20} asks for 1 x 1.
            gtk_window_resize(w, std::max<LONG>(width(r), 1), std::max<LONG>(height(r), 1));
        }
    }
    const bool visible = IsWindowVisible(s.hwnd) != FALSE;
    if (visible && !s.visible) {
        s.visible = true;
        gtk_widget_show(s.window);
        gtk_window_present(w);
    } else if (!visible && s.visible) {
        s.visible = false;
        gtk_widget_hide(s.window);
    }
    if (!s.following && iconic != s.iconified) {
        s.iconified = iconic;
        // Without a window manager nothing minimises a window: it leaves the screen instead.
        const bool managed = !GDK_IS_X11_DISPLAY(display_) ||
                             std::strcmp(gdk_x11_screen_get_window_manager_name(gdk_screen_get_default()), "unknown") != 0;
        if (iconic) {
            gtk_window_iconify(w);
            if (!managed) gtk_widget_hide(s.window);
        } else {
            if (!managed && s.visible) gtk_widget_show(s.window);
            gtk_window_deiconify(w);
        }
    }
}

void GtkWindowHost::apply_hints(Shown& s) {
    // System metrics are the defaults, which the window may change in its WM_GETMINMAXINFO answer.
    MINMAXINFO mm{};
    mm.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    mm.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    SendMessageW(s.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    // Only the minimum and maximum track sizes are compared, so a change to another field applies
    // nothing.
    if (mm.ptMinTrackSize.x == s.hints.ptMinTrackSize.x && mm.ptMinTrackSize.y == s.hints.ptMinTrackSize.y &&
        mm.ptMaxTrackSize.x == s.hints.ptMaxTrackSize.x && mm.ptMaxTrackSize.y == s.hints.ptMaxTrackSize.y) {
        return;
    }
    s.hints = mm;
    GdkGeometry g{};
    // The minimum is kept at least 1 and the maximum at least the minimum. Example: a minimum of
    // 500 and a maximum of 300 give a maximum of 500.
    g.min_width = std::max<LONG>(mm.ptMinTrackSize.x, 1);
    g.min_height = std::max<LONG>(mm.ptMinTrackSize.y, 1);
    g.max_width = std::max<LONG>(mm.ptMaxTrackSize.x, g.min_width);
    g.max_height = std::max<LONG>(mm.ptMaxTrackSize.y, g.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(s.window), nullptr, &g,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void GtkWindowHost::apply_icon(Shown& s) {
    // The big icon (WM_SETICON), else the small one.
    auto icon = reinterpret_cast<HICON>(SendMessageW(s.hwnd, WM_GETICON, ICON_BIG, 0));
    if (icon == nullptr) icon = reinterpret_cast<HICON>(SendMessageW(s.hwnd, WM_GETICON, ICON_SMALL, 0));
    // Icons are compared by handle, so the same handle is not loaded again.
    if (icon == s.icon) return;
    s.icon = icon;
    GdkPixbuf* image = icon != nullptr ? icon_image(icon) : nullptr;
    gtk_window_set_icon(GTK_WINDOW(s.window), image);
    // The window holds its own reference, so the one icon_image gave is released.
    if (image != nullptr) g_object_unref(image);
}

void GtkWindowHost::apply_shape(Shown& s) {
    std::optional<win32::Region> region = region_of_window(s.hwnd);
    // Regions are compared by value, so an unchanged shape costs no GTK call.
    if (s.shape_known && region == s.shape) return;
    s.shape_known = true;
    s.shape = region;
    if (!region) {
        gtk_widget_shape_combine_region(s.window, nullptr);
        return;
    }
    cairo_region_t* r = cairo_region_from(*region);
    gtk_widget_shape_combine_region(s.window, r);
    cairo_region_destroy(r);
}

void GtkWindowHost::top_level_destroyed(HWND hwnd) {
    auto it = shown_.find(hwnd);
    if (it == shown_.end()) return;
    // Cleared so that cursor_changed does not reach a freed record.
    if (pointer_in_ == it->second.get()) pointer_in_ = nullptr;
    g_signal_handlers_disconnect_by_data(it->second->window, it->second.get());
    gtk_widget_destroy(it->second->window);
    // Erasing frees the record that the disconnected handlers were given.
    shown_.erase(it);
}

void GtkWindowHost::surface_painted(HWND hwnd, const RECT& area) {
    if (Shown* s = find(hwnd)) {
        // The RECT's edges become x, y, width and height; the area is painted later through
        // on_draw.
        gtk_widget_queue_draw_area(s->window, area.left, area.top, width(area), height(area));
    }
}

void GtkWindowHost::cursor_changed(HCURSOR cursor) {
    const WORD id = cursor_id(cursor);
    // The cursor goes to the window the pointer was last seen in, as recorded by the button and
    // motion handlers.
    if (pointer_in_ == nullptr || id == pointer_in_->cursor) return;
    pointer_in_->cursor = id;
    GdkWindow* window = gtk_widget_get_window(pointer_in_->window);
    if (window == nullptr || display_ == nullptr) return;
    // Cursors are made once per id and kept until the host goes.
    GdkCursor*& c = cursors_[id];
    if (c == nullptr) c = gdk_cursor_new_from_name(display_, cursor_name(id));
    gdk_window_set_cursor(window, c);
}

bool GtkWindowHost::begin_move_size(HWND hwnd, WPARAM edge, POINT start) {
    Shown* s = find(hwnd);
    // A press must have been recorded, and the window shown, before the screen can take over.
    if (s == nullptr || !s->visible || last_press_.button == 0) return false;
    // Only a button that is still down can drag; otherwise the layer's own loop takes it.
    GdkWindow* window = gtk_widget_get_window(s->window);
    GdkSeat* seat = window ? gdk_display_get_default_seat(gdk_window_get_display(window)) : nullptr;
    GdkModifierType mask{};
    if (seat == nullptr) return false;
    gdk_window_get_device_position(window, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
    // GDK's button masks are consecutive bits from button 1, so button 3 gives GDK_BUTTON1_MASK
    // shifted by 2, that is GDK_BUTTON3_MASK.
    const guint button_mask = GDK_BUTTON1_MASK << (last_press_.button - 1);
    if (!(mask & button_mask)) return false;
    // The screen follows the pointer from here; what it does comes back through configure events.
    s->requested.clear();
    GtkWindow* w = GTK_WINDOW(s->window);
    if (edge == 0)
        gtk_window_begin_move_drag(w, static_cast<gint>(last_press_.button), start.x, start.y, last_press_.time);
    else
        gtk_window_begin_resize_drag(w, window_edge(edge), static_cast<gint>(last_press_.button), start.x, start.y,
                                     last_press_.time);
    // false leaves the move or size to the caller.
    return true;
}

// ---- GTK's events ----

gboolean GtkWindowHost::on_draw(GtkWidget*, cairo_t* cr, gpointer shown) {
    auto* s = static_cast<Shown*>(shown);
    cairo_surface_t* surface = win32::window_surface(s->hwnd);
    if (surface != nullptr) {
        // The SOURCE operator replaces the pixels, alpha included, instead of blending them over
        // what is there; white stands in until the layer has a surface.
        cairo_set_source_surface(cr, surface, 0, 0);
    } else {
        cairo_set_source_rgb(cr, 1, 1, 1);
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    ++s->frames;
    // TRUE ends the signal, so no other handler draws over the surface.
    return TRUE;
}

gboolean GtkWindowHost::on_button(GtkWidget*, GdkEventButton* e, gpointer shown) {
    auto* s = static_cast<Shown*>(shown);
    // Records the window the pointer is in for cursor_changed.
    s->host->pointer_in_ = s;
    // A double press arrives as a second press as well: that one is the layer's.
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;
    const bool down = e->type == GDK_BUTTON_PRESS;
    UINT message = 0;
    switch (e->button) {
        case 1: message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
        case 2: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
        case 3: message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
        default: return TRUE;
    }
    // The button and the event's time are what begin_move_size needs to start a drag.
    if (down) s->host->last_press_ = Press{e->button, e->time};
    WPARAM keys = mouse_keys(e->state);
    // GDK's state is the one before the event, so a press adds its button and a release removes
    // it. Example: a left press on an empty state gives MK_LBUTTON; its release, with button 1 in
    // the state, gives 0.
    keys = down ? (keys | button_key(e->button)) : (keys & ~button_key(e->button));
    win32::post_mouse_input(message, s->screen(e->x, e->y), keys);
    return TRUE;
}

gboolean GtkWindowHost::on_motion(GtkWidget*, GdkEventMotion* e, gpointer shown) {
    auto* s = static_cast<Shown*>(shown);
    s->host->pointer_in_ = s;
    win32::post_mouse_input(WM_MOUSEMOVE, s->screen(e->x, e->y), mouse_keys(e->state));
    return TRUE;
}

gboolean GtkWindowHost::on_scroll(GtkWidget*, GdkEventScroll* e, gpointer shown) {
    auto* s = static_cast<Shown*>(shown);
    int notches = 0;
    if (e->direction == GDK_SCROLL_UP) notches = 1;
    if (e->direction == GDK_SCROLL_DOWN) notches = -1;
    // Only the sign of a smooth delta counts, so even a small smooth scroll is a full notch;
    // sideways scrolls give 0 and are dropped.
    if (e->direction == GDK_SCROLL_SMOOTH) notches = e->delta_y < 0 ? 1 : (e->delta_y > 0 ? -1 : 0);
    if (notches == 0) return TRUE;
    // The notches go into the high word as a signed 16-bit count of 120 each. Example: one notch
    // down gives -120, stored as 0xFF88.
    const WPARAM wheel = static_cast<WPARAM>(static_cast<WORD>(static_cast<short>(notches * 120))) << 16;
    win32::post_mouse_input(WM_MOUSEWHEEL, s->screen(e->x, e->y), wheel | mouse_keys(e->state));
    return TRUE;
}

gboolean GtkWindowHost::on_key(GtkWidget*, GdkEventKey* e, gpointer) {
    const UINT vk = virtual_key(e->keyval);
    const gunichar c = gdk_keyval_to_unicode(e->keyval);
    // FALSE leaves a key the layer has no use for to GTK.
    if (vk == 0 && c == 0) return FALSE;
    const bool down = e->type == GDK_KEY_PRESS;
    const bool alt = (e->state & GDK_MOD1_MASK) != 0;
    // With Alt held the key becomes a system key message, as on Windows.
    const UINT message = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    // A character is sent only with a press without Alt.
    win32::post_key_input(message, vk, down && !alt ? static_cast<wchar_t>(c) : 0);
    return TRUE;
}

gboolean GtkWindowHost::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer shown) {
    auto* s = static_cast<Shown*>(shown);
    // A window that is disabled, such as a modal dialog's owner, takes neither activation nor
    // focus.
    if (!IsWindowEnabled(s->hwnd)) return FALSE;
    if (GetActiveWindow() != s->hwnd) SetActiveWindow(s->hwnd);
    HWND focus = GetFocus();
    // Focus already on the window or on one of its children is left where it is.
    if (focus != s->hwnd && !IsChild(s->hwnd, focus)) SetFocus(s->hwnd);
    return FALSE;
}

gboolean GtkWindowHost::on_capture_lost(GtkWidget*, GdkEvent*, gpointer shown) {
    auto* s = static_cast<Shown*>(shown);
    // Another window took the pointer, or the window lost the keyboard while the button was down
    // (a switch of windows): the layer's capture ends as well, and its holder is told
    // (WM_CAPTURECHANGED), as a drag that holds it must end.
    HWND capture = GetCapture();
    if (capture != nullptr && (capture == s->hwnd || IsChild(s->hwnd, capture))) ReleaseCapture();
    return FALSE;
}

gboolean GtkWindowHost::on_leave(GtkWidget*, GdkEventCrossing* e, gpointer shown) {
    auto* s = static_cast<Shown*>(shown);
    // Leaving into a child GdkWindow, and the crossings of grabs, are not real leaves.
    if (e->detail == GDK_NOTIFY_INFERIOR || e->mode != GDK_CROSSING_NORMAL) return FALSE;
    // The pointer left every window of this one: hovered elements are no longer under it.
    std::vector<HWND> pending{s->hwnd};
    while (!pending.empty()) {
        HWND h = pending.back();
        pending.pop_back();
        PostMessageW(h, WM_MOUSELEAVE, 0, 0);
        for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) pending.push_back(c);
    }
    return FALSE;
}

gboolean GtkWindowHost::on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer shown) {
    auto* s = static_cast<Shown*>(shown);
    // The bounds of a minimised window are not followed.
    if (IsIconic(s->hwnd)) return FALSE;
    int x = e->x;
    int y = e->y;
    // The origin on the root window replaces the event's coordinates where there is a GdkWindow.
    if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_get_origin(window, &x, &y);
    const RECT seen{x, y, x + e->width, y + e->height};
    auto it = std::find_if(s->requested.begin(), s->requested.end(), [&](const RECT& r) { return same(r, seen); });
    if (it != s->requested.end()) {
        // One of ours came through; the ones before it were overtaken.
        s->requested.erase(s->requested.begin(), it + 1);
        s->placed = seen;
        return FALSE;
    }
    // A rectangle that was not asked for makes every one still awaited stale.
    s->requested.clear();
    s->placed = seen;
    RECT now;
    GetWindowRect(s->hwnd, &now);
    // Nothing to follow when the layer already has this rectangle.
    if (same(now, seen)) return FALSE;
    // The window manager or the user moved or sized it: the layer follows.
    s->following = true;
    SetWindowPos(s->hwnd, nullptr, seen.left, seen.top, width(seen), height(seen), SWP_NOZORDER | SWP_NOACTIVATE);
    s->following = false;
    return FALSE;
}

gboolean GtkWindowHost::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer shown) {
    auto* s = static_cast<Shown*>(shown);
    if (!(e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
    const bool iconified = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // Recorded first, so apply does not minimise or restore the window again.
    s->iconified = iconified;
    // Only a change that the layer has not made yet is passed on.
    if (iconified == (IsIconic(s->hwnd) != FALSE)) return FALSE;
    // The desktop minimised or restored it (a task bar, a key of the window manager).
    s->following = true;
    ShowWindow(s->hwnd, iconified ? SW_MINIMIZE : SW_RESTORE);
    s->following = false;
    return FALSE;
}

gboolean GtkWindowHost::on_delete(GtkWidget*, GdkEvent*, gpointer shown) {
    auto* s = static_cast<Shown*>(shown);
    // The window manager's close is the window's own close command; the layer destroys it.
    PostMessageW(s->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    // TRUE keeps GTK from destroying the window on its own.
    return TRUE;
}

void GtkWindowHost::on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                            guint time, gpointer shown) {
    auto* s = static_cast<Shown*>(shown);
    std::vector<std::wstring> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u != nullptr; ++u) {
            // URIs that name no local file are skipped.
            if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push_back(win32::from_utf8(file));
                g_free(file);
            }
        }
        g_strfreev(uris);
    }
    const bool taken = !paths.empty() && win32::drop_files(s->screen(x, y), std::move(paths));
    // The drag is finished as taken only when some path came and drop_files accepted it; the
    // source deletes nothing, as the drop is a copy.
    gtk_drag_finish(context, taken ? TRUE : FALSE, FALSE, time);
}

std::shared_ptr<GtkWindowHost> install() {
    auto host = std::make_shared<GtkWindowHost>();
    // The message driver is set before the host, the host before the dialog service, and the page
    // container factory comes last.
    win32::set_message_driver(std::make_shared<win32::GLibDriver>());
    win32::set_window_host(host);
    // The dialogs hold the host weakly, so they do not keep it alive.
    win32::set_dialog_service(std::make_shared<GtkDialogs>(host));
    page_engine::set_container_factory([]() -> std::unique_ptr<page_engine::PageContainer> {
        return std::make_unique<PangoContainer>();
    });
    return host;
}

}  // namespace gtk_host
