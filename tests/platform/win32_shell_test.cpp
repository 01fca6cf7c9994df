#include <gtest/gtest.h>

#include <unistd.h>

#include <cwchar>
#include <string>
#include <thread>

#include "platform/win32/com.h"
#include "platform/win32/command_line.h"
#include "platform/win32/shell.h"

TEST(CommandLine, WindowsSplittingRules) {
    struct Case {
        std::wstring line;
        std::vector<std::wstring> words;
    };
    const std::vector<Case> cases = {
        {L"", {}},
        {L"   \t ", {}},
        {L"a b  c", {L"a", L"b", L"c"}},
        {L"\"a b\" c", {L"a b", L"c"}},
        {L"a\\\"b", {L"a\"b"}},
        {L"a\\\\\"b c\"", {L"a\\b c"}},
        {L"\"\"", {L""}},
        {L"a \"\" b", {L"a", L"", L"b"}},
        {L"a\\\\b", {L"a\\\\b"}},                       // backslashes not before a quote are literal
        {L"a\\\\\\\"b", {L"a\\\"b"}},                   // three backslashes and a quote
        {L"\"a \"\"quoted\"\" word\"", {L"a \"quoted\" word"}},  // doubled quote inside quotes
        {L"ab\"c d\"ef g", {L"abc def", L"g"}},
        {L"\"unterminated quote", {L"unterminated quote"}},
        {L"record -r 44100 \"C:\\My Music\\out.wav\"", {L"record", L"-r", L"44100", L"C:\\My Music\\out.wav"}},
        {L"\"C:\\dir\\\\\" next", {L"C:\\dir\\", L"next"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_winmain(c.line), c.words) << std::string(c.line.begin(), c.line.end());
    }
    EXPECT_EQ(split_winmain(std::string("\"a b\" c\\\"d")), (std::vector<std::string>{"a b", "c\"d"}));
}

TEST(CommandLine, JoiningGivesALineThatSplitsIntoTheSameWords) {
    const std::vector<std::vector<std::wstring>> cases = {
        {},
        {L"--mp3-frq", L"44100"},
        {L"--default_dir", L"/home/me/My Music"},
        {L""},
        {L"a", L"", L"b"},
        {L"say \"hi\""},
        {L"C:\\dir\\", L"next"},          // a trailing backslash before the closing quote
        {L"a\\\"b c"},                    // backslashes before a quote
        {L"tab\there", L"line\nfeed"},
        {L"\u65E0\u6CD5 \U0001F600"},
    };
    for (const auto& words : cases) EXPECT_EQ(split_winmain(join_winmain(words)), words);
    EXPECT_EQ(join_winmain(std::vector<std::wstring>{L"plain", L"two words"}), L"plain \"two words\"");
    // The narrow form, as dorvex-engine hands its arguments to the engine.
    const std::vector<std::vector<std::string>> narrow = {
        {"edit", "in.wav", "out.wav"},
        {"quo\"te", "\"", "\"\"", "a\"\"b"},
        {"back\\slash", "C:\\dir\\", "\\\"", "end\\\\", "\\\\\"x\\"},
        {"-r", "44.1k", "\xc3\xbcn\xc3\xaf code.wav"},
    };
    for (const auto& words : narrow) EXPECT_EQ(split_winmain(join_winmain(words)), words);
    EXPECT_EQ(join_winmain({"a b", "", "c\"d"}), "\"a b\" \"\" \"c\\\"d\"");
}

TEST(Shell, PathRemoveFileSpec) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
        BOOL removed;
    };
    const Case cases[] = {
        {L"/usr/bin/dorvex", L"/usr/bin", TRUE},
        {L"/dorvex", L"/", TRUE},
        {L"/", L"/", FALSE},
        {L"C:\\Program Files\\Dorvex\\dorvex.exe", L"C:\\Program Files\\Dorvex", TRUE},
        {L"name", L"", TRUE},
        {L"", L"", FALSE},
    };
    for (const auto& c : cases) {
        wchar_t buffer[MAX_PATH];
        std::wcscpy(buffer, c.in);
        EXPECT_EQ(PathRemoveFileSpecW(buffer), c.removed);
        EXPECT_STREQ(buffer, c.out);
    }
}

TEST(Shell, ModuleFileNameAndItsCut) {
    char raw[4096];
    ssize_t n = readlink("/proc/self/exe", raw, sizeof raw - 1);
    ASSERT_GT(n, 0);
    std::wstring expected(raw, raw + n);
    wchar_t buffer[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, MAX_PATH), expected.size());
    EXPECT_EQ(std::wstring(buffer), expected);
    wchar_t small[5];
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::wstring(small), expected.substr(0, 4));
}

TEST(Shell, NoShortNames) {
    EXPECT_EQ(GetShortPathNameW(L"/tmp", nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(GetShortPathNameW(L"/no/such/path", nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Shell, LocalAppDataFolderItemList) {
    PIDLIST_ABSOLUTE list = nullptr;
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_LOCAL_APPDATA, &list), S_OK);
    wchar_t path[MAX_PATH];
    EXPECT_EQ(SHGetPathFromIDListW(list, path), TRUE);
    EXPECT_STREQ(path, L"/srv/data");
    CoTaskMemFree(list);
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 5, &list), E_INVALIDARG);
    EXPECT_EQ(list, nullptr);
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_LOCAL_APPDATA, &list), E_FAIL);
    EXPECT_EQ(list, nullptr);
}

TEST(Com, ApartmentCountPerThread) {
    EXPECT_EQ(CoApartmentDepth(), 0);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoApartmentDepth(), 2);
    std::thread other([] { EXPECT_EQ(CoApartmentDepth(), 0); });
    other.join();
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoApartmentDepth(), 0);
    CoUninitialize();  // unbalanced: stays at 0
    EXPECT_EQ(CoApartmentDepth(), 0);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
}
