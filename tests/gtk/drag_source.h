// A window of another program on the desktop that offers files to drag (text/uri-list), and the
// drag from it to a point on the screen through the X drag-and-drop protocol, with XTest.
//
// Header only: include it from this folder's tests.
#pragma once

#include <string>
#include <vector>

#include "tests/gtk/gtk_fixture.h"

namespace gtk_tests {

// A 100 by 100 window at (700, 100) that offers its URIs when dragged.
class DragSource {
public:
    explicit DragSource(std::vector<std::string> uris) : uris_(std::move(uris)) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_move(GTK_WINDOW(window_), 700, 100);
        gtk_window_set_default_size(GTK_WINDOW(window_), 100, 100);
        static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(window_, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
        g_signal_connect(window_, "drag-data-get", G_CALLBACK(&DragSource::data_get), this);
        g_signal_connect(window_, "drag-end", G_CALLBACK(&DragSource::on_end), this);
        gtk_widget_show(window_);
    }
    ~DragSource() { gtk_widget_destroy(window_); }
    bool mapped() const { return gtk_widget_get_mapped(window_); }
    bool ended() const { return ended_; }

private:
    static void data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
        auto* s = static_cast<DragSource*>(self);
        std::vector<gchar*> list;
        for (auto& u : s->uris_) list.push_back(u.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
    }
    static void on_end(GtkWidget*, GdkDragContext*, gpointer self) { static_cast<DragSource*>(self)->ended_ = true; }

    std::vector<std::string> uris_;
    GtkWidget* window_;
    bool ended_ = false;
};

// Presses the button over the source, moves to `target` in steps, the loop running between them,
// and releases it there.
inline void drag_from_source(testing_support::XInput& x, POINT target) {
    x.move(750, 150);
    run_for(std::chrono::milliseconds(50));
    x.press();
    run_for(std::chrono::milliseconds(50));
    for (int i = 1; i <= 12; ++i) {
        x.move(750 + (target.x - 750) * i / 12, 150 + (target.y - 150) * i / 12);
        run_for(std::chrono::milliseconds(40));
    }
    x.release();
}

}  // namespace gtk_tests
