#include "platform/gtk/stop_signals.h"

#include <glib-unix.h>
#include <signal.h>

#include <iterator>

namespace gtk_host {

namespace {

constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};

// Only the UI thread touches these.
guint sources[std::size(stop_signals)] = {};
std::function<void(int)> on_stop;

gboolean on_signal(gpointer signal) {
    // Once the sources are gone GLib gives the signals their default action back.
    for (guint& source : sources) {
        if (source != 0) g_source_remove(source);
        source = 0;
    }
    if (on_stop) on_stop(GPOINTER_TO_INT(signal));
    return G_SOURCE_REMOVE;
}

}  // namespace

void on_stop_signals(std::function<void(int signal)> stop) {
    on_stop = std::move(stop);
    for (std::size_t i = 0; i < std::size(stop_signals); ++i)
        sources[i] = g_unix_signal_add(stop_signals[i], on_signal, GINT_TO_POINTER(stop_signals[i]));
}

}  // namespace gtk_host
