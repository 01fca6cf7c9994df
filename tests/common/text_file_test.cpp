/*
 * Tests the text file layer. detect_text_format and decode_text are run on byte strings in each
 * encoding they recognise. encode_text must give UTF-16LE output with a byte order mark and CR LF
 * line ends. read_text_file's results and error messages are checked through kv_message_of.
 * ReplacementFile must replace its target only on commit() and leave no temporary file when it is
 * abandoned or fails, including on a disk that FullDisk has filled.
 */
#include "common/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "common/kv_error.h"
#include "tests/support/files.h"
#include "tests/support/full_disk.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::folder_entries;
using testing_support::kv_message_of;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::utf16le_mark;
using testing_support::write_bytes;

// Gives UTF-16 code units as bytes, little-endian unless told otherwise. The cases add any byte
// order mark themselves.
std::string units(std::u16string_view text, bool little = true) { return testing_support::utf16_bytes(text, little); }

const std::string le_mark = utf16le_mark, be_mark = "\xFE\xFF", utf8_mark = "\xEF\xBB\xBF";

// "k = café" CR LF, then a line with a CJK character and one above U+FFFF.
const std::u16string sample16 = u"k = caf\u00e9\r\n\u4e2d \U0001F3B5";
// sample8 is sample16 in UTF-8, and sample is what both decode to: the CR LF pair becomes a lone
// LF.
const std::string sample8 = "k = caf\xC3\xA9\r\n\xE4\xB8\xAD \xF0\x9F\x8E\xB5";
const std::wstring sample = L"k = caf\u00e9\n\u4e2d \U0001F3B5";

std::wstring wide(const std::string& path) { return std::filesystem::path(path).wstring(); }

}  // namespace

TEST(TextFile, DecodesEachEncodingItRecognises) {
    struct Case {
        const char* name;
        std::string bytes;
        TextEncoding encoding;
        // Bytes of byte order mark that decoding skips; 0 when there is none.
        std::size_t mark;
        // nullopt when decode_text must reject the bytes.
        std::optional<std::wstring> text;
    };
    // Without a mark, UTF-16LE is chosen only when the data holds zero bytes. An even length alone
    // is not enough, and odd-length data reads as UTF-8. Invalid sequences still report the
    // encoding they appear to use, while decoding them fails.
    const Case cases[] = {
        {"UTF-16LE with mark", le_mark + units(sample16), TextEncoding::utf16le, 2, sample},
        {"UTF-16BE with mark", be_mark + units(sample16, false), TextEncoding::utf16be, 2, sample},
        {"UTF-8 with mark", utf8_mark + sample8, TextEncoding::utf8, 3, sample},
        {"UTF-8 without mark", sample8, TextEncoding::utf8, 0, sample},
        {"UTF-16LE without mark, ASCII first line", units(u"k = v\r\n\u4e2d"), TextEncoding::utf16le, 0,
         L"k = v\n\u4e2d"},
        {"UTF-16LE without mark, one line", units(u"winx = -5"), TextEncoding::utf16le, 0, L"winx = -5"},
        {"UTF-16LE without mark, non-ASCII in the first line", units(u"k = \u4e2d\r\n"), TextEncoding::utf16le, 0,
         L"k = \u4e2d\n"},
        {"UTF-16LE without mark, CJK alone before the line end", std::string("\x2D\x4E\x0A\x00", 4),
         TextEncoding::utf16le, 0, L"\u4e2d\n"},
        {"an even length without zero bytes reads as UTF-8", "k = vv\r\n", TextEncoding::utf8, 0, L"k = vv\n"},
        {"odd length after a UTF-16 mark", le_mark + units(u"k = v") + "x", TextEncoding::utf16le, 2, std::nullopt},
        {"odd length without mark reads as UTF-8", "k = v", TextEncoding::utf8, 0, L"k = v"},
        {"lone high surrogate", le_mark + units(u"a") + "\x3C\xD8" + units(u"b"), TextEncoding::utf16le, 2,
         std::nullopt},
        {"lone low surrogate at the end", le_mark + units(u"a") + "\xB5\xDF", TextEncoding::utf16le, 2,
         std::nullopt},
        {"truncated UTF-8 sequence", "k = \xE4\xB8", TextEncoding::utf8, 0, std::nullopt},
        {"overlong UTF-8", "k = \xC0\xAF", TextEncoding::utf8, 0, std::nullopt},
        {"UTF-8 encoded surrogate", "k = \xED\xA0\x80", TextEncoding::utf8, 0, std::nullopt},
        {"empty file", "", TextEncoding::utf8, 0, L""},
        {"a mark alone", le_mark, TextEncoding::utf16le, 2, L""},
        {"only CR LF pairs become LF", "a\rb\r\n\r\n", TextEncoding::utf8, 0, L"a\rb\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Format and decoding are checked separately because rejected bytes still have a detected
        // format, as the odd-length and surrogate cases show.
        TextFormat format = detect_text_format(c.bytes);
        EXPECT_EQ(format.encoding, c.encoding);
        EXPECT_EQ(format.mark_size, c.mark);
        EXPECT_EQ(decode_text(c.bytes), c.text);
    }
}

TEST(TextFile, EncodesUtf16LittleEndianWithMarkAndCrLf) {
    struct Case {
        std::wstring text;
        std::string bytes;
    };
    // Encoding always begins with the little-endian mark, so even empty text gives two bytes, and
    // each LF becomes CR LF.
    const Case cases[] = {
        {L"", le_mark},
        {L"a\nb\n", le_mark + units(u"a\r\nb\r\n")},
        {L"\u4e2d\U0001F3B5", le_mark + "\x2D\x4E\x3C\xD8\xB5\xDF"},
        // No Unicode character: replaced, so that the file still reads back.
        {std::wstring(1, static_cast<wchar_t>(0xD800)) + static_cast<wchar_t>(0x110000), le_mark + "\xFD\xFF\xFD\xFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_text(c.text), c.bytes);
    }
    // Round trips must hold for tabs, blank lines and the last and first characters above U+FFFF,
    // which take surrogate pairs.
    for (const std::wstring& text : {sample, std::wstring(L"x\ty\n\n"), std::wstring(L"\U0010FFFF\U00010000")}) {
        EXPECT_EQ(decode_text(encode_text(text)), text);
    }
}

TEST(TextFile, ReadsAFileOrTellsWhyNot) {
    TempDir dir("text-file");
    write_bytes(dir / "sample.txt", le_mark + units(sample16));
    EXPECT_EQ(read_text_file(wide(dir / "sample.txt")), sample);
    // A missing file is not an error: read_text_file returns nullopt instead of throwing.
    EXPECT_EQ(read_text_file(wide(dir / "missing.txt")), std::nullopt);

    // A folder exists but cannot be read as a file, which must raise the read error rather than
    // return nullopt.
    std::filesystem::create_directory(dir / "folder.txt");
    EXPECT_EQ(kv_message_of([&] { read_text_file(wide(dir / "folder.txt")); }),
              L"can not read " + wide(dir / "folder.txt") + L".");

    // A lone high surrogate after the mark. The message names the encoding that was detected.
    write_bytes(dir / "broken.txt", le_mark + "\x3C\xD8");
    EXPECT_EQ(kv_message_of([&] { read_text_file(wide(dir / "broken.txt")); }),
              wide(dir / "broken.txt") + L" is not valid UTF-16LE text.");
    write_bytes(dir / "broken8.txt", "\xFF");
    EXPECT_EQ(kv_message_of([&] { read_text_file(wide(dir / "broken8.txt")); }),
              wide(dir / "broken8.txt") + L" is not valid UTF-8 text.");
}

TEST(TextFile, NonAsciiPathsWork) {
    TempDir dir("text-file");
    // The name mixes a Latin letter with an accent, a CJK character and one above U+FFFF, so the
    // path is converted on both the write and the read.
    std::wstring path = wide(dir.path.string()) + L"/caf\u00e9 \u4e2d \U0001F3B5.txt";
    ReplacementFile(path, encode_text(L"x\n")).commit();
    EXPECT_EQ(read_text_file(path), L"x\n");
}

TEST(TextFile, ReplacementTakesThePlaceOfTheOldFileOnlyWhenCommitted) {
    TempDir dir("text-file");
    write_bytes(dir / "a.cfg", "old");
    {
        // While the replacement exists uncommitted, the target keeps its old bytes.
        ReplacementFile abandoned(wide(dir / "a.cfg"), "new");
        EXPECT_EQ(read_bytes(dir / "a.cfg"), "old");
    }
    EXPECT_EQ(read_bytes(dir / "a.cfg"), "old");
    // Destroying an uncommitted replacement leaves nothing of its own in the folder.
    EXPECT_EQ(folder_entries(dir.path.string()), std::vector<std::string>{"a.cfg"});

    ReplacementFile kept(wide(dir / "a.cfg"), "new");
    kept.commit();
    EXPECT_EQ(read_bytes(dir / "a.cfg"), "new");
    // commit() also creates a target that did not exist before.
    ReplacementFile(wide(dir / "b.cfg"), "fresh").commit();
    EXPECT_EQ(read_bytes(dir / "b.cfg"), "fresh");
    EXPECT_EQ(folder_entries(dir.path.string()), (std::vector<std::string>{"a.cfg", "b.cfg"}));
}

TEST(TextFile, FailedReplacementsLeaveTheOldFileAndNoTemporaryFile) {
    TempDir dir("text-file");
    // The target is a folder: the new version is written but cannot take its place.
    std::filesystem::create_directories(dir / "taken.cfg/inside");
    std::wstring taken = wide(dir / "taken.cfg");
    // The new bytes are written, but commit() cannot put them in place of a non-empty folder, so
    // it throws the write message.
    EXPECT_EQ(kv_message_of([&] { ReplacementFile(taken, "new").commit(); }), L"can not write " + taken + L".");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.cfg/inside"));
    // The folder and its contents survive, and no temporary file remains beside it.
    EXPECT_EQ(folder_entries(dir.path.string()), std::vector<std::string>{"taken.cfg"});

    std::wstring nowhere = wide(dir / "missing/a.cfg");
    // The constructor itself throws, with the open message, when the target's folder does not
    // exist, so no commit() is reached.
    EXPECT_EQ(kv_message_of([&] { ReplacementFile(nowhere, "new"); }), L"can not open " + nowhere + L".");
}

TEST(TextFile, FullDiskLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir("text-file");
    std::filesystem::create_directory(dir / "disk");
    testing_support::FullDisk disk(dir / "disk", 16);
    write_bytes(dir / "disk/a.cfg", "old");
    // Fills the remaining space after a.cfg exists, so writing the replacement runs out of room.
    disk.fill();
    std::wstring path = wide(dir / "disk/a.cfg");
    EXPECT_EQ(kv_message_of([&] { ReplacementFile(path, encode_text(sample)).commit(); }),
              L"can not write " + path + L".");
    EXPECT_EQ(read_bytes(dir / "disk/a.cfg"), "old");
    // Only the filler and a.cfg remain: the failed replacement removed what it had written.
    EXPECT_EQ(folder_entries(dir / "disk"), (std::vector<std::string>{".filler", "a.cfg"}));
}
