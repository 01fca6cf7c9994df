// The running system's version. GetVersionExW fills the record from the kernel's release
// ("6.1.0-18-amd64" gives 6, 1 and 0) and, where the service-pack text would be, the
// distribution's name from os-release ("Debian GNU/Linux 12 (bookworm)"; empty without one).
#pragma once

#include <string>

#include "platform/win32/win_types.h"

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

// FALSE (ERROR_INSUFFICIENT_BUFFER) unless dwOSVersionInfoSize is sizeof(OSVERSIONINFOW), or
// when the kernel does not tell its release.
BOOL GetVersionExW(LPOSVERSIONINFOW info);

namespace win32 {

// The system's own name ("Linux"), which the log's version line names.
std::wstring system_name();

}  // namespace win32
