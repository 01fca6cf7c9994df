// dorvex: the recorder's window. main sets up what the whole process relies on and hands the
// command line to the framework's entry, which runs the application object (ui/app_view.h):
// start-up, the message loop, shut-down. The windows are shown on the desktop's display; without
// one the program says so on one line and ends with status 1. SIGTERM, SIGINT and SIGHUP (a
// log-out, a closed terminal, a service manager) end it as closing its window does.
#include <string.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture/win7_recorder.h"
#include "common/conversions.h"
#include "common/logging.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/stop_signals.h"
#include "platform/mfc/afxwin.h"
#include "platform/win32/command_line.h"
#include "platform/win32/resource.h"
#include "platform/win32/text.h"
#include "ui/desktop_actions.h"

namespace {

// The quit request ends every message loop that runs, a modal one first; the application's end
// then closes the main window as its close box does (a recording ends with its whole file) and
// saves the settings.
void on_stop_signal(int signal) {
    write_log(L"SIG" + to_wide(sigabbrev_np(signal)) + L": the program closes.");
    PostQuitMessage(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    if (!gtk_host::open_display(argc, argv, why)) {
        std::fprintf(stderr, "dorvex: %s\n", why.c_str());
        return 1;
    }
    gtk_host::install();
    gtk_host::on_stop_signals(on_stop_signal);
    log_failed_launches();
    win32::set_executable_resources(dorvex_embedded_resources());
    register_live_recorder();
    // The framework takes the arguments as one command line, which the settings split again.
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(win32::from_utf8(argv[i]));
    std::wstring command_line = join_winmain(arguments);
    return AfxWinMain(GetModuleHandleW(nullptr), nullptr, command_line.data(), SW_SHOWNORMAL);
}
