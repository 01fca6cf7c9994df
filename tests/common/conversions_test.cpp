#include "common/conversions.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/win32/text.h"
#include "tests/support/files.h"

namespace {

// Sets or unsets an environment variable for one scope.

class AsciiCodePage {
public:
    AsciiCodePage() { SetACPForTesting(CP_US_ASCII); }
    ~AsciiCodePage() { SetACPForTesting(CP_UTF8); }
};

std::wstring executable_folder() {
    char raw[4096];
    ssize_t n = readlink("/proc/self/exe", raw, sizeof raw - 1);
    std::string path(raw, static_cast<std::size_t>(n));
    return to_wide(path.substr(0, path.rfind('/')));
}

}  // namespace

TEST(Conversions, RoundTripInTheAnsiCodePage) {
    const std::wstring texts[] = {L"", L"plain", L"caf\u00e9", L"\u4e2d\u6587 \U0001F3B5", L"C:\\music\\a b.wav"};
    for (const auto& t : texts) {
        EXPECT_EQ(to_wide(to_ansi(t)), t);
    }
    EXPECT_EQ(to_ansi(L"caf\u00e9"), "caf\xC3\xA9");
    EXPECT_EQ(to_wide("caf\xC3\xA9"), L"caf\u00e9");
}

TEST(Conversions, StopAtTheFirstZero) {
    EXPECT_EQ(to_wide(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(to_ansi(std::wstring(L"ab\0cd", 5)), "ab");
}

TEST(Conversions, LongTextsNeedTheMeasuredRetry) {
    std::wstring wide(5000, L'\u4e2d');  // three bytes each in UTF-8
    std::string narrow = to_ansi(wide);
    EXPECT_EQ(narrow.size(), 15000u);
    EXPECT_EQ(to_wide(narrow), wide);
}

TEST(Conversions, NarrowCodePageUsesBestFitOrDefault) {
    AsciiCodePage ascii;
    EXPECT_EQ(to_ansi(L"caf\u00e9"), "cafe");   // best fit
    EXPECT_EQ(to_ansi(L"\u4e2d"), "?");         // no form at all
    EXPECT_EQ(to_wide("caf\xC3\xA9"), L"caf\uFFFD\uFFFD");
}

TEST(Conversions, AnsiPathIsExactWhenEveryCharacterExists) {
    EXPECT_EQ(to_ansi_path(L"/tmp/a b/caf\u00e9.wav"), "/tmp/a b/caf\xC3\xA9.wav");
    AsciiCodePage ascii;
    EXPECT_EQ(to_ansi_path(L"/tmp/plain.wav"), "/tmp/plain.wav");
}

TEST(Conversions, AnsiPathWithoutAnExactFormIsTheLossyConversion) {
    std::filesystem::path existing = std::filesystem::temp_directory_path() / "dorvex-caf\xC3\xA9.wav";
    std::ofstream(existing) << "x";
    std::wstring existing_wide = to_wide(existing.string());
    AsciiCodePage ascii;
    // No best fit for paths: an accented letter becomes the default character, for a missing path
    // and, as there are no short names here, for an existing one too.
    EXPECT_EQ(to_ansi_path(L"/nonexistent/caf\u00e9.wav"), "/nonexistent/caf?.wav");
    EXPECT_EQ(to_ansi_path(existing_wide.c_str()), std::string("/tmp/dorvex-caf?.wav"));
    std::filesystem::remove(existing);
}

TEST(Folders, ModuleDirectoryIsTheExecutablesFolder) {
    std::wstring dir = get_module_directory();
    EXPECT_EQ(dir, executable_folder());
    EXPECT_NE(dir.back(), L'/');
}

TEST(Folders, DataDirectoryFollowsTheEnvironment) {
    // Whatever its length, and whether or not its name is UTF-8, the folder is the one the
    // environment names, byte for byte; with neither variable set there is none, and no other
    // folder (the program's own) stands in for it.
    const std::string long_folder = "/data/" + std::string(120, 'x') + "/" + std::string(150, 'y');
    const std::string not_utf8 = "/data/caf\xE9 \xFF\xFE";
    struct Case {
        std::optional<std::string> xdg, home;
        std::string expected;  // the folder's bytes, or the message of the refusal
        bool refused;
    };
    const Case cases[] = {
        {"/data/xdg", "/home/u", "/data/xdg/Dorvex", false},
        {"/data/xdg/", std::nullopt, "/data/xdg/Dorvex", false},
        {std::nullopt, "/home/u", "/home/u/.local/share/Dorvex", false},
        {"", "/home/u", "/home/u/.local/share/Dorvex", false},
        {long_folder, "/home/u", long_folder + "/Dorvex", false},
        {std::nullopt, long_folder, long_folder + "/.local/share/Dorvex", false},
        {not_utf8, "/home/u", not_utf8 + "/Dorvex", false},
        {std::nullopt, std::nullopt,
         "The folder for the program's data cannot be found: neither XDG_DATA_HOME nor HOME is set.", true},
        {"", "", "The folder for the program's data cannot be found: neither XDG_DATA_HOME nor HOME is set.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.xdg ? *c.xdg : "(unset)") + " " + (c.home ? *c.home : "(unset)"));
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        if (c.refused) {
            EXPECT_EQ(to_ansi(testing_support::kv_message_of([] { get_data_directory(); })), c.expected);
        } else {
            const std::wstring folder = get_data_directory();
            EXPECT_EQ(to_ansi_path(folder.c_str()), c.expected);
        }
    }
}

TEST(Conversions, AnsiPathKeepsTheBytesOfANameThatIsNotUtf8) {
    const std::string names[] = {"/tmp/caf\xE9.wav", "/tmp/\xFF\xFE/a", "/tmp/cut \xE4\xB8", "/tmp/caf\xC3\xA9 plain"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(to_ansi_path(win32::path_from_bytes(name).c_str()), name);
    }
}
