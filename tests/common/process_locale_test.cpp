/*
 * Checks that install_process_locale makes translated messages, case conversion and wide/narrow
 * path conversion work with LANG and LC_ALL unset. The test writes a small gettext catalogue into
 * a temporary folder with mo_file and installs the locale with that folder as the catalogue root.
 * It then checks the output of kv_format and kv_text, boost::locale case mapping and
 * boost::filesystem path conversions.
 */
#include "common/process_locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/locale/conversion.hpp>

#include "common/kv_error.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// A gettext catalogue (.mo) with the given pairs, sorted by original text, as the format defines it:
// a header of seven 32-bit words, the originals' and the translations' (length, offset) tables,
// then the zero-terminated texts.
std::string mo_file(std::vector<std::pair<std::string, std::string>> pairs) {
    // Pairs sort by original first, so the empty original, which carries the Content-Type header,
    // comes first.
    std::sort(pairs.begin(), pairs.end());
    std::string bytes;
    // Appends a 32-bit value with the least significant byte first.
    auto word = [&bytes](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    };
    const auto n = static_cast<std::uint32_t>(pairs.size());
    // For two pairs, the originals' table starts after the 28-byte header, the translations' table
    // at 28 + 16 = 44, and the texts at 44 + 16 = 60.
    const std::uint32_t originals = 28, translations = originals + 8 * n;
    std::uint32_t text_at = translations + 8 * n;
    word(0x950412de);
    word(0);
    word(n);
    word(originals);
    word(translations);
    word(0);
    word(text_at);
    std::string texts;
    // Side 0 fills the originals' table and side 1 the translations'. Offsets follow the running
    // size of texts, so every original's text comes before every translation's. Lengths leave out
    // the terminating zero.
    for (int side = 0; side < 2; ++side) {
        for (const auto& pair : pairs) {
            const std::string& text = side == 0 ? pair.first : pair.second;
            word(static_cast<std::uint32_t>(text.size()));
            word(text_at + static_cast<std::uint32_t>(texts.size()));
            texts += text;
            texts += '\0';
        }
    }
    return bytes + texts;
}

}  // namespace

TEST(ProcessLocale, MessagesCaseConversionAndPathsWorkWithoutLang) {
    ScopedEnv lang("LANG", std::nullopt);
    ScopedEnv all("LC_ALL", std::nullopt);
    testing_support::TempDir catalogues("process-locale");
    std::filesystem::create_directories(catalogues.path / "zh_CN/LC_MESSAGES");
    testing_support::write_bytes(catalogues / "zh_CN/LC_MESSAGES/messages.mo",
                                 mo_file({{"", "Content-Type: text/plain; charset=UTF-8\n"},
                                          {"{1} does not exist.", "{1} \xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8\xE3\x80\x82"}}));

    install_process_locale("zh_CN.UTF-8", catalogues.path.wstring());

    EXPECT_EQ(kv_format(L"{1} does not exist.", L"config"), L"config \u4e0d\u5b58\u5728\u3002");
    // A message missing from the catalogue comes back unchanged, with its placeholder still in it.
    EXPECT_EQ(kv_text(L"can not open {1}."), L"can not open {1}.");
    // Numbers in messages as the classic locale writes them, whatever the locale's own habits.
    EXPECT_EQ(kv_format(L"{1} Hz, {2} s", 1234567, 44100.5), L"1234567 Hz, 44100.5 s");
    // Case mapping beyond ASCII, and UTF-8 path conversion in both directions, must work although
    // no environment variable names a UTF-8 locale.
    EXPECT_EQ(boost::locale::to_upper(std::wstring(L"caf\u00e9")), L"CAF\u00c9");
    EXPECT_EQ(boost::filesystem::path(L"caf\u00e9 \u4e2d\U0001F3B5").string(),
              "caf\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x8E\xB5");
    EXPECT_EQ(boost::filesystem::path("\xE4\xB8\xAD").wstring(), L"\u4e2d");
}
