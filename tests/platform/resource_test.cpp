#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>

#include "platform/win32/launcher.h"
#include "platform/win32/resource.h"
#include "tests/support/fake_path.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

using namespace std::chrono_literals;

namespace {

const unsigned char page[] = "<html><body>page</body></html>";
const unsigned char image[] = {0x89, 'P', 'N', 'G'};
const unsigned char icon[] = {1, 2, 3};

const win32::EmbeddedResource entries[] = {
    {L"Default", MAKEINTRESOURCEW(23), page, sizeof(page) - 1},
    {L"meter_front", L"PNG", image, sizeof(image)},
    {MAKEINTRESOURCEW(128), RT_GROUP_ICON, icon, sizeof(icon)},
};
const win32::EmbeddedString texts[] = {{129, L"Something went wrong!"}};
const win32::ResourceTable fixture{entries, 3, texts, 1};

std::string bytes_of(HMODULE m, HRSRC r) {
    auto* p = static_cast<const char*>(LockResource(LoadResource(m, r)));
    return std::string(p, SizeofResource(m, r));
}

struct Lookup {
    LPCWSTR name;
    LPCWSTR type;
    const char* expected;  // null: not found
};

}  // namespace

TEST(Resources, NamesAndTypesAreFoundWithoutRegardToCaseAndAMissingNameIsNotFound) {
    HMODULE m = win32::make_resource_module(fixture);
    const Lookup cases[] = {
        {L"Default", RT_HTML, "<html><body>page</body></html>"},
        {L"DEFAULT", RT_HTML, "<html><body>page</body></html>"},
        {L"default", MAKEINTRESOURCEW(23), "<html><body>page</body></html>"},
        {L"METER_FRONT", L"png", "\x89PNG"},
        {L"meter_front", L"PNG", "\x89PNG"},
        {L"#128", RT_GROUP_ICON, "\x01\x02\x03"},
        {MAKEINTRESOURCEW(128), RT_GROUP_ICON, "\x01\x02\x03"},
        {L"Default", L"PNG", nullptr},        // right name, wrong type
        {L"meter_front", RT_HTML, nullptr},
        {L"SettingBox", RT_HTML, nullptr},    // missing
        {L"#129", RT_GROUP_ICON, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(IS_INTRESOURCE(c.name) ? std::wstring(L"#id") : std::wstring(c.name));
        HRSRC r = FindResourceW(m, c.name, c.type);
        if (!c.expected) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(bytes_of(m, r), std::string(c.expected));
    }
    EXPECT_NE(LoadIconW(m, MAKEINTRESOURCEW(128)), nullptr);
    EXPECT_EQ(LoadIconW(m, MAKEINTRESOURCEW(129)), nullptr);
}

TEST(Resources, TheStringTableCopiesCutsAndLendsItsTexts) {
    HMODULE m = win32::make_resource_module(fixture);
    wchar_t buffer[64];
    EXPECT_EQ(LoadStringW(m, 129, buffer, 64), 21);
    EXPECT_EQ(std::wstring(buffer), L"Something went wrong!");
    EXPECT_EQ(LoadStringW(m, 129, buffer, 10), 9);  // cut, with its terminator
    EXPECT_EQ(std::wstring(buffer), L"Something");
    LPCWSTR lent = nullptr;
    EXPECT_EQ(LoadStringW(m, 129, reinterpret_cast<LPWSTR>(&lent), 0), 21);
    EXPECT_EQ(std::wstring(lent, 21), L"Something went wrong!");
    EXPECT_EQ(LoadStringW(m, 130, buffer, 64), 0);
    EXPECT_EQ(buffer[0], L'\0');
}

TEST(Resources, TheProgramsStringTableHoldsItsTitleAndFailureMessage) {
    win32::set_executable_resources(dorvex_embedded_resources());
    wchar_t buffer[64];
    const std::pair<UINT, std::wstring> expected[] = {
        {128, L"Karvelin Dorvex"}, {129, L"Something went wrong!"}, {57344, L"Karvelin Dorvex"}};
    for (const auto& [id, text] : expected) {
        ASSERT_GT(LoadStringW(GetModuleHandleW(nullptr), id, buffer, 64), 0) << id;
        EXPECT_EQ(std::wstring(buffer), text);
    }
}

TEST(Resources, EveryFileOfTheResourcesFolderIsEmbeddedByteForByte) {
    win32::set_executable_resources(dorvex_embedded_resources());
    const std::filesystem::path folder = std::filesystem::path(DORVEX_SOURCE_DIR) / "resources";
    std::size_t files = 0;
    if (std::filesystem::exists(folder)) {
        for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::end(it); ++it) {
            const auto& entry = *it;
            // The support page is installed beside the program instead.
            if (entry.is_directory() && entry.path().filename() == "support") {
                it.disable_recursion_pending();
                continue;
            }
            if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') continue;
            ++files;
            std::string ending = entry.path().extension().string().substr(1);
            std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::toupper(c); });
            std::wstring name = entry.path().stem().wstring();
            if (std::all_of(name.begin(), name.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) name = L"#" + name;
            const std::wstring type(ending.begin(), ending.end());
            LPCWSTR type_arg = (ending == "HTML" || ending == "HTM") ? RT_HTML : ending == "ICO" ? RT_GROUP_ICON : type.c_str();
            HRSRC r = FindResourceW(nullptr, name.c_str(), type_arg);
            ASSERT_NE(r, nullptr) << entry.path();
            std::ifstream in(entry.path(), std::ios::binary);
            std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(bytes_of(nullptr, r), on_disk) << entry.path();
        }
    }
    EXPECT_EQ(dorvex_embedded_resources().resource_count, files);
    EXPECT_EQ(FindResourceW(nullptr, L"dorvex-support", RT_HTML), nullptr);
}

// ---- Launching ----

TEST(Launcher, ArgumentsTravelAsTheyAreWithBlanksAndQuotes) {
    testing_support::FakePath path;
    auto recorder = std::make_shared<win32::RecordingLauncher>();
    win32::set_launcher(recorder);
    const std::wstring url = L"https://example.org/support.php?pid=3&lang=en";
    EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)), 32);
    const std::wstring log = L"/home/a b/it's \"here\"/log.txt";
    EXPECT_TRUE(win32::open_with_default_application(log));
    // Parameters would have to be split from one text: refused, nothing started.
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"explorer.exe", L"/select, a", nullptr, 1)),
              SE_ERR_NOASSOC);
    EXPECT_TRUE(recorder->launch({"/opt/Crash Reporter/report", "/data/x y/1234.dmp"}));
    win32::set_launcher(nullptr);
    const std::vector<std::vector<std::string>> expected = {
        {"xdg-open", "https://example.org/support.php?pid=3&lang=en"},
        {"xdg-open", "/home/a b/it's \"here\"/log.txt"},
        {"/opt/Crash Reporter/report", "/data/x y/1234.dmp"},
    };
    EXPECT_EQ(recorder->launched, expected);
}

TEST(Launcher, TheDefaultApplicationOpensThroughGioWhenItIsInstalled) {
    testing_support::FakePath path;
    auto recorder = std::make_shared<win32::RecordingLauncher>();
    win32::set_launcher(recorder);
    EXPECT_FALSE(win32::program_available("gio"));
    EXPECT_TRUE(win32::open_with_default_application(L"/a b/log.txt"));
    path.install("gio");
    EXPECT_TRUE(win32::program_available("gio"));
    EXPECT_FALSE(win32::program_available("/bin/sh")) << "a name, not a path";
    EXPECT_TRUE(win32::open_with_default_application(L"/a b/log.txt"));
    EXPECT_FALSE(win32::open_with_default_application(L""));
    win32::set_launcher(nullptr);
    const std::vector<std::vector<std::string>> expected = {{"xdg-open", "/a b/log.txt"},
                                                            {"gio", "open", "/a b/log.txt"}};
    EXPECT_EQ(recorder->launched, expected);
}

TEST(Launcher, TheSpawningLauncherPassesAPathWithBlanksAndQuotesAsOneArgument) {
    testing_support::TempDir dir("dorvex-launcher");
    const auto target = dir.path / "a b 'c' \"d\" $HOME;x.txt";
    win32::SpawnLauncher launcher;
    ASSERT_TRUE(launcher.launch({"touch", target.string()}));
    EXPECT_TRUE(testing_support::wait_until([&] { return std::filesystem::exists(target); }, 10s));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);
    EXPECT_FALSE(launcher.launch({"/no/such/program"}));
    EXPECT_FALSE(launcher.launch({}));
}

// What a launcher with a report tells of the programs it started: for one that failed, the last
// line it wrote on its standard error, else how it ended; at once, with the system's reason, for
// one that cannot be started; nothing for one that exited with 0, whatever it wrote.
TEST(Launcher, AProgramThatFailsIsToldWithItsReason) {
    testing_support::TempDir dir("dorvex-launcher-report");
    std::mutex lock;
    std::vector<std::pair<std::vector<std::string>, std::string>> told;
    auto reports = [&] {
        std::lock_guard<std::mutex> lk(lock);
        return told;
    };
    win32::SpawnLauncher launcher([&](const std::vector<std::string>& argv, const std::string& reason) {
        std::lock_guard<std::mutex> lk(lock);
        told.emplace_back(argv, reason);
    });
    struct Case {
        std::vector<std::string> argv;
        std::string reason;
        bool started;
    };
    const Case failures[] = {
        {{"sh", "-c", "echo first >&2; printf 'the reason  \\n\\n' >&2; exit 3"}, "the reason", true},
        {{"sh", "-c", "exit 4"}, "it ended with status 4", true},
        {{"sh", "-c", "kill -KILL $$"}, "it ended by signal SIGKILL", true},
        {{"/no/such/program", "a b"}, "No such file or directory", false},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.reason);
        {
            std::lock_guard<std::mutex> lk(lock);
            told.clear();
        }
        EXPECT_EQ(launcher.launch(c.argv), c.started);
        ASSERT_TRUE(testing_support::wait_until([&] { return !reports().empty(); }, 30s));
        EXPECT_EQ(reports(), (std::vector<std::pair<std::vector<std::string>, std::string>>{{c.argv, c.reason}}));
    }

    // A program that warns and succeeds: once it is gone (reaped), nothing is told of it.
    {
        std::lock_guard<std::mutex> lk(lock);
        told.clear();
    }
    const std::string pid_file = dir / "pid";
    ASSERT_TRUE(launcher.launch({"sh", "-c", "echo only a warning >&2; echo $$ > " + pid_file}));
    pid_t pid = 0;
    ASSERT_TRUE(testing_support::wait_until([&] { return (std::ifstream(pid_file) >> pid) && pid > 0; }, 30s));
    ASSERT_TRUE(testing_support::wait_until([&] { return ::kill(pid, 0) != 0; }, 30s)) << "not reaped";
    EXPECT_FALSE(testing_support::wait_until([&] { return !reports().empty(); }, 500ms));
}
