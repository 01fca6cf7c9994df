// The peer of the window benchmark: the least a GTK program does to show a window, an undecorated
// GtkWindow at the place and size of the recorder's main window (given as X Y WIDTH HEIGHT) whose
// draw handler fills it with white through cairo.
// With a strip (SX SY SW SH, in the window), it also does the least a scrolling waveform does: every
// 25 ms it draws one new column into an off-screen strip and has that part of the window redrawn,
// which puts a price on the frames a waveform costs by itself.
#include <gtk/gtk.h>

#include <cstdlib>

namespace {

struct Strip {
    GdkRectangle area{};
    cairo_surface_t* page = nullptr;
    int column = 0;
};

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 5 && argc != 9) return 2;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "minimal");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[3]), std::atoi(argv[4]));
    gtk_widget_set_app_paintable(window, TRUE);
    static Strip strip;
    if (argc == 9) {
        strip.area = GdkRectangle{std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8])};
        strip.page = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, strip.area.width, strip.area.height);
        g_timeout_add(25, +[](gpointer w) -> gboolean {
            const int x = strip.column++ % strip.area.width;
            cairo_t* cr = cairo_create(strip.page);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_rectangle(cr, x, 0, 1, strip.area.height);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0.3, 0.3, 0.8);
            const double h = strip.area.height * (0.2 + 0.6 * ((strip.column * 7) % 13) / 13.0);
            cairo_rectangle(cr, x, (strip.area.height - h) / 2, 1, h);
            cairo_fill(cr);
            cairo_destroy(cr);
            gtk_widget_queue_draw_area(static_cast<GtkWidget*>(w), strip.area.x, strip.area.y, strip.area.width,
                                       strip.area.height);
            return G_SOURCE_CONTINUE;
        }, window);
    }
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_source_rgb(cr, 1, 1, 1);
                         cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
                         cairo_fill(cr);
                         if (strip.page != nullptr) {
                             // The strip scrolled: the newest column at its right end.
                             const int split = strip.column % strip.area.width;
                             cairo_save(cr);
                             cairo_rectangle(cr, strip.area.x, strip.area.y, strip.area.width, strip.area.height);
                             cairo_clip(cr);
                             cairo_set_source_surface(cr, strip.page, strip.area.x + strip.area.width - split,
                                                      strip.area.y);
                             cairo_paint(cr);
                             cairo_set_source_surface(cr, strip.page, strip.area.x - split, strip.area.y);
                             cairo_paint(cr);
                             cairo_restore(cr);
                         }
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show(window);
    gtk_main();
    return 0;
}
