// The system's version, named mutexes and desktop composition, compared with what the system
// itself says (uname, os-release) and with a second process.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "platform/win32/dwm.h"
#include "platform/win32/sync.h"
#include "platform/win32/version.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// PRETTY_NAME of os-release as the shell would read it.
std::string pretty_name() {
    std::ifstream in("/etc/os-release");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, std::regex(R"re(PRETTY_NAME="?([^"]*)"?)re"))) return m[1];
    return "";
}

// Whether a second process, creating the mutex, is told that it exists already.
bool exists_for_another_process(const wchar_t* name) {
    pid_t child = fork();
    if (child == 0) {
        HANDLE h = CreateMutexW(nullptr, FALSE, name);
        _exit(h == nullptr ? 2 : GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

}  // namespace

TEST(Version, TheKernelsReleaseAndTheDistributionsName) {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExW(&info));
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    std::smatch m;
    const std::string release = names.release;
    ASSERT_TRUE(std::regex_search(release, m, std::regex(R"(^(\d+)\.(\d+)(?:\.(\d+))?)"))) << release;
    EXPECT_EQ(info.dwMajorVersion, std::stoul(m[1]));
    EXPECT_EQ(info.dwMinorVersion, std::stoul(m[2]));
    EXPECT_EQ(info.dwBuildNumber, m[3].matched ? std::stoul(m[3]) : 0ul);
    EXPECT_EQ(narrow(info.szCSDVersion), pretty_name());
    EXPECT_EQ(narrow(win32::system_name()), names.sysname);

    OSVERSIONINFOW wrong_size{};
    wrong_size.dwOSVersionInfoSize = 276;  // the record's size where characters are 16 bits
    EXPECT_FALSE(GetVersionExW(&wrong_size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(NamedMutex, ANameIsHeldWhileAHandleIsOpenInAnyProcess) {
    testing_support::TempDir runtime("dorvex-runtime");
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path.string());
    const wchar_t* name = L"DORVEX-TEST-0D4E2A6C-1F3B-4E59-8A7C-2B6D9E0F1A3C";

    HANDLE first = CreateMutexW(nullptr, FALSE, name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexW(nullptr, FALSE, name);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(first, second);
    EXPECT_TRUE(exists_for_another_process(name));

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(exists_for_another_process(name)) << "the second handle still holds it";
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_FALSE(CloseHandle(second));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(exists_for_another_process(name));

    HANDLE again = CreateMutexW(nullptr, FALSE, name);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(again);

    EXPECT_EQ(CreateMutexW(nullptr, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(CreateMutexW(nullptr, TRUE, name), nullptr);
}

TEST(Composition, OffUntilTheDriverSaysSoAndFramesKeepTheirMargins) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"DorvexCompositionTest";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    const MARGINS margins{4, 4, 4, 40};

    BOOL on = TRUE;
    EXPECT_EQ(DwmIsCompositionEnabled(&on), S_OK);
    EXPECT_FALSE(on);
    EXPECT_EQ(DwmExtendFrameIntoClientArea(window, &margins), E_FAIL);
    EXPECT_FALSE(win32::frame_extension(window));

    win32::set_desktop_composition(true);
    EXPECT_EQ(DwmIsCompositionEnabled(&on), S_OK);
    EXPECT_TRUE(on);
    EXPECT_EQ(DwmExtendFrameIntoClientArea(window, &margins), S_OK);
    auto kept = win32::frame_extension(window);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->cyBottomHeight, 40);
    EXPECT_EQ(kept->cxLeftWidth, 4);
    EXPECT_EQ(DwmExtendFrameIntoClientArea(nullptr, &margins), E_INVALIDARG);

    DestroyWindow(window);
    EXPECT_FALSE(win32::frame_extension(window)) << "gone with its window";
    win32::set_desktop_composition(false);
}
