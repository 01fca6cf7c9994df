/*
 * Checks how `main_settings` loads and saves. A load reads `misc.cfg` and the profile file
 * "<profile>.cfg" from the data folder's config folder, then the command line on top. A save
 * writes both files as UTF-16LE with a byte-order mark and CRLF lines. Each test gets fresh
 * temporary data and log folders, puts files in the program's own encoding, and decodes the
 * written files back into key/value maps. The cases cover which source wins, value escaping,
 * accepted encodings, ranges, profile names, and failures. A failed load makes the following save
 * write nothing, and a failed save leaves the old files as they were.
 */
#include "app/settings_manager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/program_options/errors.hpp>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "common/process_locale.h"
#include "common/text_file.h"
#include "tests/support/files.h"
#include "tests/support/full_disk.h"
#include "tests/support/special_files.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::folder_entries;
using testing_support::kv_message_of;
using testing_support::read_bytes;
using testing_support::utf16_bytes;
using testing_support::utf16le_mark;
using testing_support::write_bytes;

// Converts through `std::filesystem::path`, so the wide text is the path's own `wstring`.
std::wstring wide(const std::string& path) { return std::filesystem::path(path).wstring(); }

// One setting as a file holds it: the value, or nothing when the file has no such key.
struct Held {
    std::string file;
    std::wstring key;
    // `std::nullopt` means the file must not contain the key at all.
    std::optional<std::wstring> value;
};

class Settings : public ::testing::Test {
protected:
    // Installs a UTF-8 process locale once for the whole suite, before any test converts between
    // narrow and wide text.
    static void SetUpTestSuite() { install_process_locale("en_US.UTF-8", L""); }

    Settings() {
        // Load fails when the config folder is missing (see the missing-folder test), so each test
        // starts with an empty one.
        std::filesystem::create_directory(data.path / "config");
        // The log lives in a separate temporary folder, so it never appears in the config folder's
        // listings that tests compare.
        init_logging(wide(logs / "log.txt"));
    }
    // Runs before the members' destructors, so logging stops before the log's temporary folder
    // goes.
    ~Settings() override { disable_logging(); }

    std::string log_text() const { return read_bytes(logs / "log.txt"); }

    std::wstring folder() const { return wide(data.path.string()); }
    // With no name the result is the config folder with a trailing separator. That is why
    // `config() + name + ".cfg"` names a file inside it.
    std::string config(const std::string& name = "") const { return (data.path / "config" / name).string(); }

    // A settings file as the program writes it.
    void put(const std::string& name, const std::wstring& text) const { write_bytes(config(name), encode_text(text)); }

    // The key and value pairs of a written file; checks that every line has the written shape.
    std::map<std::wstring, std::wstring> held(const std::string& name) const {
        std::map<std::wstring, std::wstring> pairs;
        std::optional<std::wstring> text = decode_text(read_bytes(config(name)));
        EXPECT_TRUE(text.has_value()) << name;
        // A file that does not decode yields an empty map, after the failed expectation has been
        // reported.
        if (!text) return pairs;
        std::size_t start = 0;
        while (start < text->size()) {
            std::size_t end = text->find(L'\n', start);
            std::wstring line = text->substr(start, end - start);
            std::size_t at = line.find(L" = ");
            EXPECT_NE(at, std::wstring::npos) << name;
            if (at != std::wstring::npos) pairs[line.substr(0, at)] = line.substr(at + 3);
            // When no '\n' remains, `end` is npos: the last line is the rest of the text, and the
            // loop ends. A file ending in '\n' leaves no empty last line, because `start` then
            // equals the size.
            start = end == std::wstring::npos ? text->size() : end + 1;
        }
        return pairs;
    }

    // Rereads the file for every entry and compares the key's value, or its absence, with what is
    // expected.
    void expect_held(const std::vector<Held>& expected) const {
        for (const auto& h : expected) {
            auto pairs = held(h.file);
            auto found = pairs.find(h.key);
            std::optional<std::wstring> value;
            if (found != pairs.end()) value = found->second;
            EXPECT_EQ(value, h.value) << h.file << " " << to_ansi(h.key);
        }
    }

    testing_support::TempDir data{"settings"};
    testing_support::TempDir logs{"settings-log"};
};

// Compares every settings field except `data_directory`, which the tests check separately.
void expect_same_fields(const main_settings& a, const main_settings& b) {
    EXPECT_EQ(a.profile, b.profile);
    EXPECT_EQ(a.tutorial_loaded, b.tutorial_loaded);
    EXPECT_EQ(a.winx, b.winx);
    EXPECT_EQ(a.winy, b.winy);
    EXPECT_EQ(a.default_dir, b.default_dir);
    EXPECT_EQ(a.default_index, b.default_index);
    EXPECT_EQ(a.showmode, b.showmode);
    EXPECT_EQ(a.mp3_vbr, b.mp3_vbr);
    EXPECT_EQ(a.mp3_frq, b.mp3_frq);
    EXPECT_EQ(a.mp3_chn, b.mp3_chn);
    EXPECT_EQ(a.mp3_bitrate, b.mp3_bitrate);
    EXPECT_EQ(a.mp3_vbrquality, b.mp3_vbrquality);
    EXPECT_EQ(a.ogg_frq, b.ogg_frq);
    EXPECT_EQ(a.ogg_chn, b.ogg_chn);
    EXPECT_EQ(a.ogg_quality, b.ogg_quality);
    EXPECT_EQ(a.m4a_frq, b.m4a_frq);
    EXPECT_EQ(a.m4a_chn, b.m4a_chn);
    EXPECT_EQ(a.m4a_quality, b.m4a_quality);
    EXPECT_EQ(a.wav_frq, b.wav_frq);
    EXPECT_EQ(a.wav_chn, b.wav_chn);
}

// What a load answers: empty when it succeeds, else the kv_error's message or the option error's text.
std::wstring load_failure(main_settings& s, const std::wstring& folder, const wchar_t* command_line) {
    try {
        s.load(folder.c_str(), command_line);
    } catch (const kv_error& e) {
        return e.message();
    } catch (const boost::program_options::error& e) {
        return to_wide(e.what());
    }
    return L"";
}

// The exact text of `misc.cfg` after saving defaults, in the order the save writes it. `winx` and
// `winy` hold -99 when no position is known.
const std::u16string default_misc =
    u"default_index = 1\r\ndefault_dir = \r\nprofile = default\r\ntutorial_loaded = false\r\n"
    u"winx = -99\r\nwiny = -99\r\nshowmode = true\r\n";
// The profile file's exact text. The OGG and M4A quality keys come before their channel keys.
const std::u16string default_formats =
    u"mp3-vbr = 0\r\nmp3-frq = 32000\r\nmp3-chn = 2\r\nmp3-bitrate = 96\r\nmp3-vbrquality = 5\r\n"
    u"ogg-frq = 32000\r\nogg-quality = 3\r\nogg-chn = 2\r\nm4a-frq = 32000\r\nm4a-quality = 200\r\n"
    u"m4a-chn = 2\r\nwav-frq = 22050\r\nwav-chn = 2\r\n";

}  // namespace

// Loading with no files writes nothing and sets the profile to "default". The data folder is
// recorded as given. Only the save creates both files, and `instance()` hands out one shared
// object.
TEST_F(Settings, FirstStartWritesNothingUntilTheSaveWritesBothFiles) {
    main_settings s;
    s.load(folder().c_str(), nullptr);
    main_settings defaults;
    defaults.profile = L"default";
    expect_same_fields(s, defaults);
    EXPECT_EQ(s.data_directory, folder());
    EXPECT_TRUE(folder_entries(config()).empty());

    s.save();
    EXPECT_EQ(folder_entries(config()), (std::vector<std::string>{"default.cfg", "misc.cfg"}));
    EXPECT_EQ(read_bytes(config("misc.cfg")), utf16le_mark + utf16_bytes(default_misc));
    EXPECT_EQ(read_bytes(config("default.cfg")), utf16le_mark + utf16_bytes(default_formats));
    EXPECT_EQ(&main_settings::instance(), &main_settings::instance());
}

TEST_F(Settings, EveryFieldComesBackAsSavedInTheExactFileForm) {
    main_settings s;
    s.load(folder().c_str(), nullptr);
    s.profile = L"studio";
    s.tutorial_loaded = true;
    s.winx = -120;
    s.winy = 33;
    // Includes a character outside the Basic Multilingual Plane, which is written as a surrogate
    // pair in UTF-16.
    s.default_dir = L"/home/u/caf\u00e9/\u4e2d\U0001F3B5";
    s.default_index = 3;
    s.showmode = false;
    s.mp3_vbr = 1;
    s.mp3_frq = 44100;
    s.mp3_chn = 1;
    s.mp3_bitrate = 320;
    s.mp3_vbrquality = 0;
    s.ogg_frq = 48000;
    s.ogg_chn = 1;
    s.ogg_quality = 10;
    s.m4a_frq = 44100;
    s.m4a_chn = 1;
    s.m4a_quality = 320;
    s.wav_frq = 8000;
    s.wav_chn = 1;
    s.save();

    // The profile file is named after the new profile, "studio.cfg". No "default.cfg" is written.
    EXPECT_EQ(folder_entries(config()), (std::vector<std::string>{"misc.cfg", "studio.cfg"}));
    EXPECT_EQ(read_bytes(config("misc.cfg")),
              utf16le_mark + utf16_bytes(u"default_index = 3\r\ndefault_dir = /home/u/caf\u00e9/\u4e2d\U0001F3B5\r\n"
                                         u"profile = studio\r\ntutorial_loaded = true\r\nwinx = -120\r\nwiny = 33\r\n"
                                         u"showmode = false\r\n"));
    EXPECT_EQ(read_bytes(config("studio.cfg")),
              utf16le_mark + utf16_bytes(u"mp3-vbr = 1\r\nmp3-frq = 44100\r\nmp3-chn = 1\r\nmp3-bitrate = 320\r\n"
                                         u"mp3-vbrquality = 0\r\nogg-frq = 48000\r\nogg-quality = 10\r\nogg-chn = 1\r\n"
                                         u"m4a-frq = 44100\r\nm4a-quality = 320\r\nm4a-chn = 1\r\nwav-frq = 8000\r\n"
                                         u"wav-chn = 1\r\n"));

    main_settings again;
    again.load(folder().c_str(), nullptr);
    expect_same_fields(again, s);
}

// Plain text, including inner blanks, '=' and brackets, is written bare. A value that a bare line
// would lose is quoted and escaped. That covers '#' (written "\x23"), leading or trailing blanks,
// line breaks ("\n", "\r") and control characters (uppercase "\xNN"). Inside quotes a backslash is
// doubled. A value already wrapped in quotes gets one more pair. Cases without a line only check
// that the value comes back.
TEST_F(Settings, TextsThatTheLineFormCannotHoldComeBackExactly) {
    struct Case {
        std::wstring value;
        std::optional<std::wstring> line;  // the file's text for it, where it matters
    };
    const Case cases[] = {
        {L"/music/plain", L"/music/plain"},
        {L"C:\\Music\\a b", L"C:\\Music\\a b"},
        {L"a = b [c]", L"a = b [c]"},
        {L"\"", L"\""},
        {L"", L""},
        {L"/music #1", L"\"/music \\x231\""},
        {L" leading", L"\" leading\""},
        {L"trailing ", L"\"trailing \""},
        {L"two\nlines\r\n", L"\"two\\nlines\\r\\n\""},
        {L"\"quoted\"", L"\"\"quoted\"\""},
        {L"back\\slash #", L"\"back\\\\slash \\x23\""},
        {L"tab\tand \x01\x7f", L"\"tab\\tand \\x01\\x7F\""},
        {L"   ", std::nullopt},
        {L"#", std::nullopt},
        {L"\\x23 \"inside\" #", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_ansi(c.value));
        main_settings s;
        s.load(folder().c_str(), nullptr);
        s.default_dir = c.value;
        s.save();
        if (c.line) {
            EXPECT_EQ(held("misc.cfg")[L"default_dir"], *c.line);
        }
        main_settings again;
        again.load(folder().c_str(), nullptr);
        EXPECT_EQ(again.default_dir, c.value);
    }
}

// The command line beats `misc.cfg`, which beats the profile file. On save each key is written to
// its own file: window and profile keys to `misc.cfg`, format keys to the profile file, wherever
// they were read from. Files listed as untouched, such as a profile not in use, must keep their
// bytes.
TEST_F(Settings, WhichSourceWinsAndWhichFileHoldsTheValueAfterTheSave) {
    struct Case {
        const char* name;
        const wchar_t* command_line;
        std::map<std::string, std::wstring> files;
        std::vector<Held> after_save;
        std::vector<std::string> untouched;
    };
    const Case cases[] = {
        {"the command line beats misc.cfg, and misc.cfg keeps its value",
         L"--winx=5",
         {{"misc.cfg", L"winx = 7\nwiny = 8\n"}},
         {{"misc.cfg", L"winx", L"5"}, {"misc.cfg", L"winy", L"8"}},
         {}},
        {"misc.cfg beats the profile file, which alone holds the value after the save",
         nullptr,
         {{"misc.cfg", L"ogg-frq = 44100\n"}, {"default.cfg", L"ogg-frq = 22050\nogg-chn = 1\n"}},
         {{"default.cfg", L"ogg-frq", L"44100"}, {"default.cfg", L"ogg-chn", L"1"}, {"misc.cfg", L"ogg-frq", {}}},
         {}},
        {"a profile named on the command line beats misc.cfg's and names the format file",
         L"--profile=other",
         {{"misc.cfg", L"profile = studio\n"}, {"other.cfg", L"mp3-frq = 8000\n"}, {"studio.cfg", L"mp3-frq = 11025\n"}},
         {{"misc.cfg", L"profile", L"other"}, {"other.cfg", L"mp3-frq", L"8000"}},
         {"studio.cfg"}},
        {"a profile named in misc.cfg",
         nullptr,
         {{"misc.cfg", L"profile = studio\n"}, {"studio.cfg", L"wav-chn = 1\n"}, {"default.cfg", L"wav-chn = 2\n"}},
         {{"misc.cfg", L"profile", L"studio"}, {"studio.cfg", L"wav-chn", L"1"}},
         {"default.cfg"}},
        {"the command line beats both files",
         L"--mp3-frq 44100",
         {{"misc.cfg", L"mp3-frq = 8000\n"}, {"default.cfg", L"mp3-frq = 11025\n"}},
         {{"default.cfg", L"mp3-frq", L"44100"}},
         {}},
        {"a misc.cfg key in the profile file moves to misc.cfg",
         nullptr,
         {{"default.cfg", L"winy = 12\n"}},
         {{"misc.cfg", L"winy", L"12"}, {"default.cfg", L"winy", {}}},
         {}},
        {"command-line words that are no options are ignored; quotes group words",
         L"record.wav --default_dir \"/my music/#1\" --tutorial_loaded=yes",
         {},
         {{"misc.cfg", L"default_dir", L"\"/my music/\\x231\""}, {"misc.cfg", L"tutorial_loaded", L"true"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty config folder, so no file from the previous case takes
        // part.
        std::filesystem::remove_all(config());
        std::filesystem::create_directory(config());
        for (const auto& [name, text] : c.files) put(name, text);
        std::map<std::string, std::string> before;
        // Bytes of the files that must not change, taken before the load.
        for (const auto& name : c.untouched) before[name] = read_bytes(config(name));

        main_settings s;
        s.load(folder().c_str(), c.command_line);
        s.save();
        expect_held(c.after_save);
        for (const auto& name : c.untouched) EXPECT_EQ(read_bytes(config(name)), before[name]) << name;
    }
}

// An existing profile file is read even without `misc.cfg`, and the load rewrites nothing. The
// save then adds `misc.cfg`, naming the profile "default".
TEST_F(Settings, AnExistingDefaultProfileWithoutMiscCfgKeepsItsValues) {
    const std::string formats = utf16le_mark + utf16_bytes(u"mp3-frq = 44100\r\nwav-chn = 1\r\n");
    write_bytes(config("default.cfg"), formats);

    main_settings s;
    s.load(folder().c_str(), nullptr);
    EXPECT_EQ(s.profile, L"default");
    EXPECT_EQ(s.mp3_frq, 44100u);
    EXPECT_EQ(s.wav_chn, 1u);
    EXPECT_EQ(read_bytes(config("default.cfg")), formats);
    EXPECT_EQ(folder_entries(config()), std::vector<std::string>{"default.cfg"});

    s.save();
    expect_held({{"default.cfg", L"mp3-frq", L"44100"}, {"default.cfg", L"wav-chn", L"1"},
                 {"misc.cfg", L"profile", L"default"}});
}

// UTF-16 in either byte order with a mark, UTF-8 with or without a mark, and UTF-16LE without a
// mark all load. Text of odd length, the lone-surrogate case and malformed UTF-8 are refused with
// the file's path and the encoding named. The save after such a failure leaves the file's bytes
// exactly as they were.
TEST_F(Settings, FilesInEveryEncodingAnEditorMightLeave) {
    const std::u16string text16 = u"default_dir = \u4e2d\u00e9\U0001F3B5\r\nwinx = 12\r\n";
    const std::string text8 = "default_dir = \xE4\xB8\xAD\xC3\xA9\xF0\x9F\x8E\xB5\nwinx = 12\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring failure;  // empty: loads
    };
    const Case cases[] = {
        {"UTF-16LE with mark", utf16le_mark + utf16_bytes(text16), L""},
        {"UTF-16BE with mark", "\xFE\xFF" + utf16_bytes(text16, false), L""},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + text8, L""},
        {"UTF-8 without mark", text8, L""},
        {"UTF-16LE without mark", utf16_bytes(text16), L""},
        {"odd length", utf16le_mark + utf16_bytes(text16) + "x", L" is not valid UTF-16LE text."},
        {"lone surrogate", utf16le_mark + utf16_bytes(u"winx = 1") + "\x3C\xD8", L" is not valid UTF-16LE text."},
        {"malformed UTF-8", "winx = 1\xC3\n", L" is not valid UTF-8 text."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(config("misc.cfg"), c.bytes);
        main_settings s;
        std::wstring failure = load_failure(s, folder(), nullptr);
        if (c.failure.empty()) {
            EXPECT_EQ(failure, L"");
            EXPECT_EQ(s.default_dir, L"\u4e2d\u00e9\U0001F3B5");
            EXPECT_EQ(s.winx, 12);
        } else {
            EXPECT_EQ(failure, wide(config("misc.cfg")) + c.failure);
            s.save();
            EXPECT_EQ(read_bytes(config("misc.cfg")), c.bytes);
        }
    }
}

// Each case loads only `misc.cfg`. A refusal is matched as part of the message. After a refusal
// the save keeps `misc.cfg` byte for byte and writes no profile file. Rates must be 8000 to 48000
// and channels 1 to 2. Numbers are parsed against their own type, so "-4294967295" is refused
// rather than wrapping to 1. Unknown keys are dropped, and a "[window]" section renames its keys,
// so `winx` keeps its default of -99.
TEST_F(Settings, WhatTheFilesMayHoldAndWhatTheyMayNot) {
    struct Case {
        const char* name;
        std::wstring misc;
        std::wstring failure;              // empty: loads
        std::vector<Held> after_save = {};  // when it loads
    };
    const Case cases[] = {
        {"a line of another shape", L"winx 5\n", L"invalid line 'winx 5'"},
        {"a key twice", L"winx = 1\nwinx = 2\n", L"option 'winx' cannot be specified more than once"},
        {"a number that is no number", L"winx = abc\n", L"the argument ('abc') for option 'winx' is invalid"},
        {"an empty number", L"mp3-frq =\n", L"the argument for option 'mp3-frq' is invalid"},
        {"a number too big for an int", L"winy = 99999999999\n", L"the argument ('99999999999') for option 'winy'"},
        {"-1 for an unsigned value", L"mp3-frq = -1\n",
         L"the argument ('-1') for option 'mp3-frq' is out of range (8000 to 48000)"},
        {"a negative value that would wrap into the range", L"mp3-chn = -4294967295\n",
         L"the argument ('-4294967295') for option 'mp3-chn' is out of range (1 to 2)"},
        {"a rate of 0", L"wav-frq = 0\n", L"the argument ('0') for option 'wav-frq' is out of range (8000 to 48000)"},
        {"the largest unsigned rate", L"ogg-frq = 4294967295\n", L"('4294967295') for option 'ogg-frq' is out of range"},
        {"a rate above 48000", L"m4a-frq = 48001\n", L"('48001') for option 'm4a-frq' is out of range"},
        {"0 channels", L"ogg-chn = 0\n", L"('0') for option 'ogg-chn' is out of range (1 to 2)"},
        {"3 channels", L"wav-chn = 3\n", L"('3') for option 'wav-chn' is out of range (1 to 2)"},
        {"an OGG quality above 10", L"ogg-quality = 11\n", L"('11') for option 'ogg-quality' is out of range (0 to 10)"},
        {"an MP3 quality above 9", L"mp3-vbrquality = 10\n", L"for option 'mp3-vbrquality' is out of range (0 to 9)"},
        {"an MP3 bitrate below 8", L"mp3-bitrate = 7\n", L"for option 'mp3-bitrate' is out of range (8 to 320)"},
        {"an MP3 bitrate above 320", L"mp3-bitrate = 321\n", L"('321') for option 'mp3-bitrate' is out of range"},
        {"an MP3 mode other than 0 and 1", L"mp3-vbr = 2\n", L"for option 'mp3-vbr' is out of range (0 to 1)"},
        {"an M4A quality below 10", L"m4a-quality = 9\n", L"for option 'm4a-quality' is out of range (10 to 500)"},
        {"a bool that is none", L"tutorial_loaded = maybe\n", L"the argument ('maybe') for option 'tutorial_loaded'"},
        {"a broken escape", L"default_dir = \"a\\qb\"\n", L"for option 'default_dir' is invalid"},
        {"a cut escape", L"default_dir = \"a\\x2\"\n", L"for option 'default_dir' is invalid"},
        {"an unknown key is ignored and gone after the save", L"colour = blue\nwinx = 3\n", L"",
         {{"misc.cfg", L"colour", {}}, {"misc.cfg", L"winx", L"3"}}},
        {"an empty bool is true", L"tutorial_loaded =\n", L"", {{"misc.cfg", L"tutorial_loaded", L"true"}}},
        {"bool words in any case", L"tutorial_loaded = YES\nshowmode = Off\n", L"",
         {{"misc.cfg", L"tutorial_loaded", L"true"}, {"misc.cfg", L"showmode", L"false"}}},
        {"comments and blank lines", L"# a comment\n\n  winx   =   -7   # the left edge\n", L"",
         {{"misc.cfg", L"winx", L"-7"}}},
        {"a section puts its name before the keys", L"[window]\nwinx = 5\n", L"", {{"misc.cfg", L"winx", L"-99"}}},
        {"the ends of the ranges", L"mp3-frq = 48000\nwav-frq = 8000\nogg-quality = 0\nm4a-quality = 500\n", L"",
         {{"default.cfg", L"mp3-frq", L"48000"}, {"default.cfg", L"wav-frq", L"8000"},
          {"default.cfg", L"ogg-quality", L"0"}, {"default.cfg", L"m4a-quality", L"500"}}},
        {"a '#' cuts a plain value", L"default_dir = /music #1\n", L"", {{"misc.cfg", L"default_dir", L"/music"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(config());
        std::filesystem::create_directory(config());
        put("misc.cfg", c.misc);
        const std::string before = read_bytes(config("misc.cfg"));
        main_settings s;
        std::wstring failure = load_failure(s, folder(), nullptr);
        if (c.failure.empty()) {
            EXPECT_EQ(failure, L"");
            s.save();
            expect_held(c.after_save);
        } else {
            // The expected text is only a part of the message, which may hold more around it.
            EXPECT_NE(failure.find(c.failure), std::wstring::npos) << to_ansi(failure);
            s.save();
            EXPECT_EQ(read_bytes(config("misc.cfg")), before);
            // Only `misc.cfg` remains: the save after a failed load created nothing.
            EXPECT_EQ(folder_entries(config()), std::vector<std::string>{"misc.cfg"});
        }
    }
}

// Unlike a file, the command line refuses an unknown option. Words that are not options, and
// surrounding blanks, are ignored. After a refused command line `winx` stays at `no_position`, and
// the save writes no file (0 instead of 2).
TEST_F(Settings, WhatTheCommandLineMayHoldAndWhatItMayNot) {
    struct Case {
        const wchar_t* command_line;
        std::wstring failure;  // empty: loads
    };
    const Case cases[] = {
        {L"--colour=blue", L"unrecognised option '--colour=blue'"},
        {L"--winx 1 --winx 2", L"option '--winx' cannot be specified more than once"},
        {L"--mp3-frq=abc", L"the argument ('abc') for option '--mp3-frq' is invalid"},
        {L"--mp3-frq=96000", L"the argument ('96000') for option '--mp3-frq' is out of range (8000 to 48000)"},
        {L"--wav-chn=-1", L"the argument ('-1') for option '--wav-chn' is out of range (1 to 2)"},
        {L"", L""},
        {L"   C:\\file.wav  --winx -3 ", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_ansi(c.command_line));
        main_settings s;
        std::wstring failure = load_failure(s, folder(), c.command_line);
        if (c.failure.empty()) {
            EXPECT_EQ(failure, L"");
        } else {
            EXPECT_NE(failure.find(c.failure), std::wstring::npos) << to_ansi(failure);
            EXPECT_EQ(s.winx, misc_settings::no_position);
        }
        s.save();
        EXPECT_EQ(folder_entries(config()).size(), c.failure.empty() ? 2u : 0u);
        std::filesystem::remove_all(config());
        std::filesystem::create_directory(config());
    }
    main_settings s;
    // "-3" after "--winx" is taken as the value, not as an option.
    s.load(folder().c_str(), L"C:\\file.wav --winx -3");
    EXPECT_EQ(s.winx, -3);
}

// Profile names that would leave the config folder or miss it are refused: either slash, ".",
// "..", the empty name, and "misc" in any case, whose file would be `misc.cfg`. Escapes in
// `misc.cfg` are decoded before the check, so "a\x2Fb" is refused as "a/b". After the refusal the
// save changes nothing in the config folder and creates nothing beside it.
TEST_F(Settings, AProfileMustBeAPlainFileNameInTheConfigFolder) {
    struct Case {
        std::wstring command_line;
        std::wstring misc;
        std::wstring name;
    };
    const Case cases[] = {
        {L"--profile=../../outside", L"", L"../../outside"},
        {L"--profile=a/b", L"", L"a/b"},
        {L"--profile=a\\b", L"", L"a\\b"},
        {L"--profile=.", L"", L"."},
        {L"--profile=..", L"", L".."},
        {L"--profile \"\"", L"", L""},
        {L"--profile=misc", L"", L"misc"},
        {L"--profile=MISC", L"", L"MISC"},
        {L"", L"profile = ..\n", L".."},
        {L"", L"profile = \"a\\x2Fb\"\n", L"a/b"},
        {L"", L"profile = \"tab\\there\"\n", L"tab\there"},
        {L"", L"profile =\n", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_ansi(c.command_line + L" " + c.misc));
        std::filesystem::remove_all(config());
        std::filesystem::create_directory(config());
        if (!c.misc.empty()) put("misc.cfg", c.misc);
        const auto before = folder_entries(config());
        main_settings s;
        EXPECT_EQ(kv_message_of([&] { s.load(folder().c_str(), c.command_line.c_str()); }),
                  L"\"" + c.name + L"\" is not a valid profile name.");
        s.save();
        EXPECT_EQ(folder_entries(config()), before);
        EXPECT_EQ(folder_entries(data.path.string()), std::vector<std::string>{"config"});
    }
}

TEST_F(Settings, UnusualProfileNamesThatArePlainFileNames) {
    // Blanks, non-ASCII text, '#', outer blanks and dots are all allowed. The file is the name
    // plus ".cfg".
    for (const std::wstring name : {L"my profile", L"caf\u00e9 \u4e2d\U0001F3B5", L"a#b", L" spaced ", L"misc.old"}) {
        SCOPED_TRACE(to_ansi(name));
        std::filesystem::remove_all(config());
        std::filesystem::create_directory(config());
        main_settings s;
        s.load(folder().c_str(), nullptr);
        s.profile = name;
        s.mp3_bitrate = 128;
        s.save();
        EXPECT_TRUE(std::filesystem::exists(config() + to_ansi(name) + ".cfg"));
        main_settings again;
        again.load(folder().c_str(), nullptr);
        EXPECT_EQ(again.profile, name);
        EXPECT_EQ(again.mp3_bitrate, 128u);
    }
}

TEST_F(Settings, AMissingConfigFolderFailsTheLoadAndNothingIsSaved) {
    std::filesystem::remove(config());
    main_settings s;
    // The command line is not applied either: the fields stay at their defaults. Only
    // `data_directory` is set to the given folder.
    EXPECT_EQ(kv_message_of([&] { s.load(folder().c_str(), L"--winx=4"); }), folder() + L"/config does not exist.");
    main_settings defaults;
    defaults.data_directory = folder();
    expect_same_fields(s, defaults);
    EXPECT_EQ(s.data_directory, folder());
    s.save();
    // The save does not recreate the config folder; the data folder stays empty.
    EXPECT_TRUE(folder_entries(data.path.string()).empty());
}

// The first load fixes the data folder, and a later load with another folder does not move it. A
// null folder falls back to `get_module_directory()`.
TEST_F(Settings, TheDataFolderOnceSetStays) {
    testing_support::TempDir other("settings-other");
    main_settings s;
    s.load(folder().c_str(), nullptr);
    s.load(wide(other.path.string()).c_str(), nullptr);
    EXPECT_EQ(s.data_directory, folder());

    main_settings from_module;
    EXPECT_EQ(kv_message_of([&] { from_module.load(nullptr, nullptr); }),
              get_module_directory() + L"/config does not exist.");
    EXPECT_EQ(from_module.data_directory, get_module_directory());
}

// In the first case `misc.cfg` fails. In the second, `misc.cfg` has already been applied when the
// profile file fails on 9 channels. Either way the save rewrites neither file. The log names the
// failing file and the same message that the load threw.
TEST_F(Settings, NoSaveAfterAFailedLoad) {
    struct Case {
        const char* name;
        std::wstring misc;
        std::wstring formats;
        std::string failing;
    };
    const Case cases[] = {
        {"misc.cfg fails", L"winx = 10\nmp3-frq = abc\n", L"mp3-frq = 44100\n", "misc.cfg"},
        {"the profile file fails after misc.cfg applied", L"winx = 10\n", L"mp3-frq = 44100\nwav-chn = 9\n",
         "default.cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("misc.cfg", c.misc);
        put("default.cfg", c.formats);
        const std::string misc = read_bytes(config("misc.cfg")), formats = read_bytes(config("default.cfg"));
        main_settings s;
        std::wstring failure = load_failure(s, folder(), nullptr);
        EXPECT_NE(failure, L"");
        s.save();
        EXPECT_EQ(read_bytes(config("misc.cfg")), misc);
        EXPECT_EQ(read_bytes(config("default.cfg")), formats);
        EXPECT_NE(log_text().find(to_ansi(L"main_settings::load() - " + wide(config(c.failing)) + L": " + failure)),
                  std::string::npos)
            << log_text();
    }
    // The save after a failed load logs that it left the files alone.
    EXPECT_NE(log_text().find("main_settings::save() - the settings did not load: the files are left as they are."),
              std::string::npos);
    // Settings with a data folder but no load also add no file to the config folder.
    main_settings never_loaded;
    never_loaded.data_directory = folder();
    never_loaded.save();
    EXPECT_EQ(folder_entries(config()), (std::vector<std::string>{"default.cfg", "misc.cfg"}));
}

// Both files are replaced together. When `misc.cfg` cannot be written, `default.cfg` also keeps
// its old bytes.
TEST_F(Settings, AFailedSaveIsReportedAndLeavesTheOldFiles) {
    put("misc.cfg", L"winx = 10\n");
    put("default.cfg", L"mp3-frq = 44100\n");
    const std::string misc = read_bytes(config("misc.cfg")), formats = read_bytes(config("default.cfg"));

    main_settings s;
    s.load(folder().c_str(), nullptr);
    s.winx = 20;
    s.mp3_frq = 8000;

    // misc.cfg replaced by a folder: nothing is replaced, since both new versions go in only together.
    std::filesystem::rename(config("misc.cfg"), config("misc.keep"));
    std::filesystem::create_directory(config("misc.cfg"));
    // The folder standing where `misc.cfg` was makes the write fail. `misc.keep` still holds the
    // real file, and is put back after this check.
    EXPECT_EQ(kv_message_of([&] { s.save(); }), L"can not write " + wide(config("misc.cfg")) + L".");
    EXPECT_EQ(read_bytes(config("default.cfg")), formats);
    EXPECT_EQ(folder_entries(config()), (std::vector<std::string>{"default.cfg", "misc.cfg", "misc.keep"}));
    std::filesystem::remove(config("misc.cfg"));
    std::filesystem::rename(config("misc.keep"), config("misc.cfg"));

    // The config folder gone: the first new version cannot even be made.
    std::filesystem::rename(config(), data.path / "config.keep");
    EXPECT_EQ(kv_message_of([&] { s.save(); }), L"can not open " + wide(config("misc.cfg")) + L".");
    std::filesystem::rename(data.path / "config.keep", config());

    // A full disk: the new versions cannot be written out.
    {
        // The config folder's space is limited for the duration of this block.
        testing_support::FullDisk disk(config(), 16);
        // The old contents are rewritten into the folder before it is filled, so the checks below
        // compare against known bytes.
        write_bytes(config("misc.cfg"), misc);
        write_bytes(config("default.cfg"), formats);
        disk.fill();
        EXPECT_EQ(kv_message_of([&] { s.save(); }), L"can not write " + wide(config("misc.cfg")) + L".");
        EXPECT_EQ(read_bytes(config("misc.cfg")), misc);
        EXPECT_EQ(read_bytes(config("default.cfg")), formats);
        // Only the filler file that `disk.fill()` made is added; no half-written new version
        // remains.
        EXPECT_EQ(folder_entries(config()), (std::vector<std::string>{".filler", "default.cfg", "misc.cfg"}));
    }
    EXPECT_EQ(read_bytes(config("misc.cfg")), misc);

    // With room again the same save goes through.
    s.save();
    // The same object saves successfully once there is room again. The earlier failures did not
    // block later saves.
    expect_held({{"misc.cfg", L"winx", L"20"}, {"default.cfg", L"mp3-frq", L"8000"}});
}

TEST_F(Settings, AFileThatIsNoPlainSettingsFileIsRefusedWithoutWaitingOrReadingForEver) {
    // A FIFO would block the start until a writer came, /dev/zero would be read until memory ran
    // out; a file of more than 1 MiB is no settings file either. Each is refused at once with the
    // usual message naming it, under the guard.
    std::string big = "winx = 10\n";
    // A comment line of 1 << 20 (1048576) 'x' characters pushes the file past 1 MiB, while its
    // only setting stays valid.
    big += "#" + std::string(1 << 20, 'x') + "\n";
    struct Case {
        const char* name;
        std::string file;
        std::function<void(const std::string& path)> make;
    };
    const Case cases[] = {
        {"misc.cfg is a FIFO", "misc.cfg", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"the profile's file leads to /dev/zero", "default.cfg",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"misc.cfg is larger than 1 MiB", "misc.cfg", [&big](const std::string& path) { write_bytes(path, big); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(config());
        std::filesystem::create_directory(config());
        c.make(config(c.file));
        // Under the guard: a load that waits for the FIFO's writer is given one, so that it fails the
        // test instead of hanging it.
        std::wstring failure;
        // `settles` runs the load. If the load has not finished within 30 seconds, it gives the
        // FIFO a writer so the load can end, and reports false.
        if (!testing_support::settles(
                [&] {
                    main_settings s;
                    failure = load_failure(s, folder(), nullptr);
                },
                [&] { testing_support::release_fifo(config(c.file)); }, std::chrono::seconds(30))) {
            ADD_FAILURE() << "the load still waits";
            continue;
        }
        // All three files are refused with the same "can not read <path>." message.
        EXPECT_EQ(failure, L"can not read " + wide(config(c.file)) + L".");
    }
}

TEST_F(Settings, ASaveWritesThroughSymbolicLinksAndKeepsEachFilesPermissions) {
    // The settings kept in a dot-files folder and linked into the config folder, one link relative
    // and one absolute; misc.cfg private to its owner.
    const std::filesystem::path dotfiles = data.path / "dotfiles";
    std::filesystem::create_directory(dotfiles);
    write_bytes((dotfiles / "misc.cfg").string(), encode_text(L"winx = 10\n"));
    write_bytes((dotfiles / "default.cfg").string(), encode_text(L"mp3-frq = 44100\n"));
    ::chmod((dotfiles / "misc.cfg").c_str(), 0600);
    ::chmod((dotfiles / "default.cfg").c_str(), 0640);
    // One link is relative to the config folder and one is absolute. Both must keep working after
    // the save.
    std::filesystem::create_symlink("../dotfiles/misc.cfg", config("misc.cfg"));
    std::filesystem::create_symlink(dotfiles / "default.cfg", config("default.cfg"));

    main_settings s;
    s.load(folder().c_str(), nullptr);
    EXPECT_EQ(s.winx, 10);
    EXPECT_EQ(s.mp3_frq, 44100u);
    s.winx = 20;
    s.mp3_frq = 8000;
    s.save();

    for (const char* name : {"misc.cfg", "default.cfg"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::filesystem::is_symlink(config(name))) << "the link stays a link";
        // The new text reached the link's target: reading through the link and reading the target
        // give the same bytes.
        EXPECT_EQ(read_bytes(config(name)), read_bytes((dotfiles / name).string()));
    }
    expect_held({{"misc.cfg", L"winx", L"20"}, {"default.cfg", L"mp3-frq", L"8000"}});
    struct stat st {};
    ASSERT_EQ(::stat((dotfiles / "misc.cfg").c_str(), &st), 0);
    // `st_mode & 07777` keeps only the permission bits. 0600 means read and write for the owner
    // only, and 0640 adds read for the group.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dotfiles / "default.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folder_entries(dotfiles.string()), (std::vector<std::string>{"default.cfg", "misc.cfg"}))
        << "no temporary file left beside the targets";
    EXPECT_EQ(folder_entries(config()), (std::vector<std::string>{"default.cfg", "misc.cfg"}));

    // A link whose file does not exist yet: the file is made where it leads.
    std::filesystem::remove(dotfiles / "default.cfg");
    s.save();
    EXPECT_TRUE(std::filesystem::is_symlink(config("default.cfg")));
    expect_held({{"default.cfg", L"mp3-frq", L"8000"}});
}
