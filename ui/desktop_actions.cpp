/*
 * Opens what lies outside the main window: programs through the process's launcher as argument
 * vectors, documents and addresses through the shell's "open", and a file selected in its folder
 * through SHOpenFolderAndSelectItems. Each action answers whether it started, and
 * log_failed_launches swaps in a launcher whose failure callback logs the command and its reason.
 */
#include "ui/desktop_actions.h"

#include <memory>
#include <string>
#include <vector>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "platform/win32/launcher.h"
#include "platform/win32/shell.h"
#include "platform/win32/shell_desktop.h"
#include "ui/app_view.h"

namespace {

// A document or an address with the default application, as the shell's "open" does.
bool open_with_shell(const std::wstring& target) {
    // ShellExecuteW's result is an HINSTANCE that carries a code; a value above 32 means the
    // target was handed to an application.
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) >
           32;
}

}  // namespace

void log_failed_launches() {
    win32::set_launcher(std::make_shared<win32::SpawnLauncher>(
        [](const std::vector<std::string>& argv, const std::string& reason) {
            std::string command;
            // Arguments are joined by single spaces with none in front, so {"pavucontrol",
            // "--tab=3"} is logged as "pavucontrol --tab=3" in quotes.
            for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
            write_log(L"\"" + to_wide(command) + L"\" failed: " + to_wide(reason));
        }));
}

bool open_sound_settings(SoundDevices devices) {
    // pavucontrol is preferred over the GNOME panel, and its tab argument is 3 for playback and 4
    // for recording.
    if (win32::program_available("pavucontrol")) {
        return win32::launcher()->launch({"pavucontrol", devices == SoundDevices::playback ? "--tab=3" : "--tab=4"});
    }
    if (win32::program_available("gnome-control-center")) {
        return win32::launcher()->launch({"gnome-control-center", "sound"});
    }
    write_log(L"No sound settings to open: neither pavucontrol nor gnome-control-center is installed.");
    return false;
}

bool show_in_file_manager(const std::wstring& path) {
    if (path.empty()) return false;
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(path.c_str());
    const HRESULT shown = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    // The item list is freed whether or not the shell call succeeded.
    ILFree(item);
    return SUCCEEDED(shown);
}

bool open_support_page() { return open_with_shell(support_page_url()); }

bool open_log_file() {
    std::wstring folder;
    try {
        folder = get_data_directory();
    } catch (const kv_error&) {
        // Without a data folder there is no log either.
        report_current_exception(L"open_log_file()", FailureNotice::logged);
        return false;
    }
    return open_with_shell(log_file_in(folder));
}
