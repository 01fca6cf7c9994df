#include "platform/win32/version.h"

#include <sys/utsname.h>

#include <fstream>
#include <string>

#include "platform/win32/text.h"

namespace {

// PRETTY_NAME of os-release, unquoted; empty when there is none.
std::string distribution_name() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            const std::string key = "PRETTY_NAME=";
            if (line.compare(0, key.size(), key) != 0) continue;
            std::string value = line.substr(key.size());
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
        return {};
    }
    return {};
}

// The leading number of `text` from `at` on, moving `at` past it and one following point.
DWORD next_number(const char* text, std::size_t& at) {
    DWORD n = 0;
    while (text[at] >= '0' && text[at] <= '9') n = n * 10 + static_cast<DWORD>(text[at++] - '0');
    if (text[at] == '.') ++at;
    return n;
}

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    utsname names{};
    if (uname(&names) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::size_t at = 0;
    info->dwMajorVersion = next_number(names.release, at);
    info->dwMinorVersion = next_number(names.release, at);
    info->dwBuildNumber = next_number(names.release, at);
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::wstring csd = win32::from_utf8(distribution_name()).substr(0, 127);
    csd.copy(info->szCSDVersion, csd.size());
    info->szCSDVersion[csd.size()] = L'\0';
    return TRUE;
}

namespace win32 {

std::wstring system_name() {
    utsname names{};
    return uname(&names) == 0 ? from_utf8(names.sysname) : std::wstring(L"Unknown");
}

}  // namespace win32
