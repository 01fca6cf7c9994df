// dorvex: the recorder's window. main sets up what the whole process relies on and hands the
// command line to the framework's entry, which runs the application object (ui/app_view.h):
// start-up, the message loop, shut-down. The windows are shown on the desktop's display; without
// one the program says so on one line and ends with status 1. SIGTERM, SIGINT and SIGHUP (a
// log-out, a closed terminal, a service manager) end it as closing its window does.
#include <glib-unix.h>
#include <signal.h>
#include <string.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture/win7_recorder.h"
#include "common/conversions.h"
#include "common/logging.h"
#include "platform/gtk/gtk_host.h"
#include "platform/mfc/afxwin.h"
#include "platform/win32/command_line.h"
#include "platform/win32/resource.h"
#include "platform/win32/text.h"

namespace {

// The stop signals' sources on the message loop: GLib takes the signals and dispatches them there,
// so nothing runs inside a signal handler.
guint stop_signal_sources[3] = {};

// The quit request ends every message loop that runs, a modal one first; the application's end
// then closes the main window as its close box does (a recording ends with its whole file) and
// saves the settings. Once the sources are gone the signals' default action is back, so a second
// signal ends a program that does not end.
gboolean on_stop_signal(gpointer signal) {
    write_log(L"SIG" + to_wide(sigabbrev_np(GPOINTER_TO_INT(signal))) + L": the program closes.");
    for (guint& source : stop_signal_sources) {
        if (source != 0) g_source_remove(source);
        source = 0;
    }
    PostQuitMessage(0);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    if (!gtk_host::open_display(argc, argv, why)) {
        std::fprintf(stderr, "dorvex: %s\n", why.c_str());
        return 1;
    }
    gtk_host::install();
    const int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; ++i)
        stop_signal_sources[i] = g_unix_signal_add(stop_signals[i], on_stop_signal, GINT_TO_POINTER(stop_signals[i]));
    win32::set_executable_resources(dorvex_embedded_resources());
    register_live_recorder();
    // The framework takes the arguments as one command line, which the settings split again.
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(win32::from_utf8(argv[i]));
    std::wstring command_line = join_winmain(arguments);
    return AfxWinMain(GetModuleHandleW(nullptr), nullptr, command_line.data(), SW_SHOWNORMAL);
}
