// The signals that ask a desktop program to close (SIGTERM from a log-out or a service manager,
// SIGINT from Ctrl+C, SIGHUP from a closed terminal), taken on the UI thread's message loop: GLib
// takes them and dispatches them on its main context, so that nothing runs inside a signal handler.
#pragma once

#include <functional>

namespace gtk_host {

// The first of the three signals calls `stop` with its number on the loop, once; from then on the
// signals have their default action again, so that a second one ends a program that does not end.
// Call once, on the UI thread, after install().
void on_stop_signals(std::function<void(int signal)> stop);

}  // namespace gtk_host
