#include "ui/desktop_actions.h"

#include <string>

#include "common/logging.h"
#include "platform/win32/launcher.h"
#include "platform/win32/shell.h"
#include "ui/app_view.h"

bool open_sound_settings(SoundDevices devices) {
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
    ILFree(item);
    return SUCCEEDED(shown);
}

bool open_support_page() {
    const std::wstring url = support_page_url();
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}
