// The window layer on a GTK 3 desktop. Every top-level window of the UI thread is shown as an
// undecorated GtkWindow once it is first shown (the pages draw their own caption and buttons):
// its region is the GtkWindow's shape, its surface (platform/win32/gdi.h, where its children
// paint too) is what the GtkWindow shows, and it follows the window's position, size, show
// state, title and owner. The GtkWindow's pointer, button, wheel, key, focus and crossing events
// become the window layer's input (hit test first); a move or size that the layer starts by the
// mouse (the caption, the borders) is GTK's own (gtk_window_begin_move_drag / begin_resize_drag),
// and what the window manager or the user changes comes back as the window's new rectangle or
// show state. The window's icon (WM_SETICON) is the GtkWindow's icon. Files dropped on a window
// (text/uri-list) become WM_DROPFILES with full paths.
//
// One loop: the UI thread's message loop runs on GLib's main context (platform/gtk/glib_driver.h).
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/win32/region.h"
#include "platform/win32/window_host.h"

namespace gtk_host {

// Opens the display. False, with a one-line reason, when there is none.
bool open_display(int& argc, char**& argv, std::string& why);

class GtkWindowHost final : public win32::WindowHost {
public:
    GtkWindowHost();
    ~GtkWindowHost() override;
    GtkWindowHost(const GtkWindowHost&) = delete;
    GtkWindowHost& operator=(const GtkWindowHost&) = delete;

    void top_level_changed(HWND hwnd) override;
    void top_level_destroyed(HWND hwnd) override;
    void surface_painted(HWND hwnd, const RECT& area) override;
    void cursor_changed(HCURSOR cursor) override;
    bool begin_move_size(HWND hwnd, WPARAM edge, POINT start) override;

    // The GtkWindow that shows a top-level window; null until the window is first shown.
    GtkWindow* gtk_window(HWND hwnd) const;
    // How many times GTK has drawn the window (its first frame on the screen is the first).
    int frames_drawn(HWND hwnd) const;

private:
    struct Shown;
    Shown* find(HWND hwnd) const;
    Shown& show(HWND hwnd);
    void apply(Shown& s);
    void apply_shape(Shown& s);
    void apply_hints(Shown& s);
    void apply_icon(Shown& s);
    void set_desktop() const;

    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer shown);
    static gboolean on_button(GtkWidget* widget, GdkEventButton* event, gpointer shown);
    static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer shown);
    static gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer shown);
    static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer shown);
    static gboolean on_focus_in(GtkWidget* widget, GdkEventFocus* event, gpointer shown);
    static gboolean on_capture_lost(GtkWidget* widget, GdkEvent* event, gpointer shown);
    static gboolean on_leave(GtkWidget* widget, GdkEventCrossing* event, gpointer shown);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer shown);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer shown);
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer shown);
    static void on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                        guint info, guint time, gpointer shown);
    static void on_monitors_changed(GdkDisplay* display, GdkMonitor* monitor, gpointer host);

    struct Press {
        guint button = 0;
        guint32 time = 0;
    };

    std::map<HWND, std::unique_ptr<Shown>> shown_;
    std::map<WORD, GdkCursor*> cursors_;
    Shown* pointer_in_ = nullptr;  // the window that had the last pointer event
    Press last_press_;
    GdkDisplay* display_;
};

// Sets the calling (UI) thread up for the desktop: the display's monitors as the window layer's
// desktop, the message loop on GLib, the window host, the system's dialogs (GTK's file chooser and
// message dialog) and pages painted with pango. Call after open_display.
std::shared_ptr<GtkWindowHost> install();

}  // namespace gtk_host
