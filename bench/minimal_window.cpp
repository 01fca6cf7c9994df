// The peer of the window benchmark: the least a GTK program does to show a window, an undecorated
// GtkWindow at the place and size of the recorder's main window (given as X Y WIDTH HEIGHT) whose
// draw handler fills it with white through cairo.
#include <gtk/gtk.h>

#include <cstdlib>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 5) return 2;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "minimal");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[3]), std::atoi(argv[4]));
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_source_rgb(cr, 1, 1, 1);
                         cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
                         cairo_fill(cr);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show(window);
    gtk_main();
    return 0;
}
