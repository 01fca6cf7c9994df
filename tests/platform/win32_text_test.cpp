#include <gtest/gtest.h>

#include <string>

#include "platform/win32/text.h"

namespace {

class AsciiCodePage {
public:
    AsciiCodePage() { SetACPForTesting(CP_US_ASCII); }
    ~AsciiCodePage() { SetACPForTesting(CP_UTF8); }
};

}  // namespace

TEST(Win32Text, MeasureThenConvertIncludingTheTerminator) {
    const wchar_t* text = L"a\u00e9\u4e2d";
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(n, 1 + 2 + 3 + 1);
    std::string out(static_cast<std::size_t>(n), 'x');
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr), n);
    EXPECT_EQ(out, std::string("a\xC3\xA9\xE4\xB8\xAD", 7));

    int w = MultiByteToWideChar(CP_ACP, 0, out.c_str(), -1, nullptr, 0);
    EXPECT_EQ(w, 4);
    std::wstring back(static_cast<std::size_t>(w), L'x');
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, out.c_str(), -1, back.data(), w), w);
    EXPECT_EQ(back, std::wstring(L"a\u00e9\u4e2d\0", 4));
}

TEST(Win32Text, ShortBufferFailsWithInsufficientBuffer) {
    char small[2];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"abc", 3, small, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    wchar_t wsmall[2];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, wsmall, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Win32Text, BadArgumentsAndFlags) {
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, 3, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 0, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0x1, L"a", 1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Win32Text, MalformedUtf8BecomesReplacementCharacters) {
    const char bad[] = "a\xC3(\xE4\xB8z\xFF";
    int n = MultiByteToWideChar(CP_UTF8, 0, bad, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'x');
    MultiByteToWideChar(CP_UTF8, 0, bad, -1, out.data(), n);
    EXPECT_EQ(out, std::wstring(L"a\uFFFD(\uFFFD\uFFFDz\uFFFD\0", 8));
}

TEST(Win32Text, UsedDefaultAndBestFitInANarrowCodePage) {
    AsciiCodePage ascii;
    struct Case {
        const wchar_t* text;
        DWORD flags;
        const char* expected;
        BOOL used_default;
    };
    const Case cases[] = {
        {L"plain", 0, "plain", FALSE},
        {L"caf\u00e9", 0, "cafe", FALSE},                       // best fit
        {L"caf\u00e9", WC_NO_BEST_FIT_CHARS, "caf?", TRUE},     // no best fit: default character
        {L"\u4e2d", 0, "?", TRUE},                              // no form at all
        {L"\u4e2d", WC_NO_BEST_FIT_CHARS, "?", TRUE},
    };
    for (const auto& c : cases) {
        BOOL used = -1;
        char out[64] = {};
        int n = WideCharToMultiByte(CP_ACP, c.flags, c.text, -1, out, sizeof out, nullptr, &used);
        EXPECT_GT(n, 0);
        EXPECT_STREQ(out, c.expected);
        EXPECT_EQ(used, c.used_default) << c.expected;
    }
    BOOL used = FALSE;
    char out[8] = {};
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"\u4e2d", -1, out, sizeof out, "#", &used);
    EXPECT_STREQ(out, "#");
    EXPECT_TRUE(used);
}

TEST(Win32Text, Utf8CodePageHasAnExactFormForEveryCharacter) {
    BOOL used = -1;
    char out[16] = {};
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"\U0001F3B5", -1, out, sizeof out, nullptr, &used);
    EXPECT_STREQ(out, "\xF0\x9F\x8E\xB5");
    EXPECT_FALSE(used);
    // A lone surrogate has no form.
    const wchar_t lone[] = {static_cast<wchar_t>(0xD800), 0};
    WideCharToMultiByte(CP_ACP, 0, lone, -1, out, sizeof out, nullptr, &used);
    EXPECT_STREQ(out, "?");
    EXPECT_TRUE(used);
}

// Messages of libsox and FFmpeg are UTF-8 whatever the code page; malformed bytes are not dropped
// silently but marked.
TEST(Win32Text, Utf8TextIsReadAsUtf8InAnyCodePage) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x8E\xB5", L"caf\u00e9 \u4e2d \U0001F3B5"},
        {std::string("ab\0cd", 5), L"ab"},
        {"cut \xE4\xB8", L"cut \uFFFD\uFFFD"},
        {"latin-1 caf\xE9", L"latin-1 caf\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(win32::from_utf8(c.utf8), c.wide) << c.utf8;
    AsciiCodePage ascii;
    for (const Case& c : cases) EXPECT_EQ(win32::from_utf8(c.utf8), c.wide) << c.utf8;
    // And back, for the well-formed ones.
    for (const Case& c : {cases[0], cases[1], cases[2]}) EXPECT_EQ(win32::to_utf8(c.wide), c.utf8);
}

// File names are bytes: their wide form keeps every one of them, UTF-8 or not, and gives it back.
TEST(Win32Text, FileNamesKeepTheirBytes) {
    struct Case {
        std::string bytes;
        std::wstring wide;
    };
    const Case cases[] = {
        {"", L""},
        {"/tmp/plain", L"/tmp/plain"},
        {"/tmp/caf\xC3\xA9 \xF0\x9F\x8E\xB5", L"/tmp/caf\u00e9 \U0001F3B5"},
        {"/tmp/latin-1 caf\xE9", L"/tmp/latin-1 caf\xDCE9"},
        {"/tmp/cut \xE4\xB8", L"/tmp/cut \xDCE4\xDCB8"},
        {"\xFF\xFE/x", L"\xDCFF\xDCFE/x"},
        {"/tmp/surrogate \xED\xA0\x80", L"/tmp/surrogate \xDCED\xDCA0\xDC80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(win32::path_from_bytes(c.bytes), c.wide);
        EXPECT_EQ(win32::path_to_bytes(c.wide), c.bytes);
    }
    // Codes that no character has and that stand for no byte.
    EXPECT_EQ(win32::path_to_bytes(std::wstring(L"a") + wchar_t(0xD800) + wchar_t(0x110000)), "a??");
}
