// Starting a recording: the options by extension and settings, the command's exact text, the
// target's quoting through the engine's own parser, and what the write probe does to the file.
#include "app/record_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/settings_manager.h"
#include "engine/options_parser.h"
#include "platform/win32/command_line.h"
#include "tests/support/controller_fixtures.h"
#include "tests/support/libsox.h"

using namespace controller_fixtures;

// Each case starts from default settings, applies its optional change, and compares the options
// chosen for the path's upper-cased extension. With MP3 the `-C` value is the bitrate followed by
// ".2", for example 96 becomes "96.2". With `mp3_vbr` set, the VBR quality is written negated
// instead, so 5 becomes "-5.2" and 0 becomes "-0.2". M4A, FLAC, a name without an extension, and a
// dot found only in a folder name all yield no options.
TEST(RecordCommand, OptionsByExtensionAndSettings) {
    struct Case {
        const char* path;
        // Left null when the case keeps every default setting.
        std::function<void(main_settings&)> settings;
        const char* options;
    } cases[] = {
        {"take.wav", nullptr, "-r 22050 -c 2"},
        {"take.Wav", nullptr, "-r 22050 -c 2"},
        {"TAKE.WAV", nullptr, "-r 22050 -c 2"},
        {"take.ogg", nullptr, "-r 32000 -c 2 -C 3"},
        {"take.OGG", [](main_settings& s) { s.ogg_frq = 44100, s.ogg_chn = 1, s.ogg_quality = 10; }, "-r 44100 -c 1 -C 10"},
        {"take.mp3", nullptr, "-r 32000 -c 2 -C 96.2"},
        {"take.mp3", [](main_settings& s) { s.mp3_bitrate = 320; }, "-r 32000 -c 2 -C 320.2"},
        {"take.Mp3", [](main_settings& s) { s.mp3_vbr = 1; }, "-r 32000 -c 2 -C -5.2"},
        {"take.mp3", [](main_settings& s) { s.mp3_vbr = 1, s.mp3_vbrquality = 0; }, "-r 32000 -c 2 -C -0.2"},
        {"take.mp3", [](main_settings& s) { s.mp3_frq = 48000, s.mp3_chn = 1, s.mp3_bitrate = 128; }, "-r 48000 -c 1 -C 128.2"},
        // Rates are written without grouping whatever the locale.
        {"take.wav", [](main_settings& s) { s.wav_frq = 192000, s.wav_chn = 1; }, "-r 192000 -c 1"},
        {"take.m4a", [](main_settings& s) { s.m4a_frq = 8000; }, ""},
        {"take.flac", nullptr, ""},
        {"take", nullptr, ""},
        {"folder.wav/take", nullptr, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        main_settings settings;
        if (k.settings) k.settings(settings);
        // `record_options` receives the extension with its dot, upper-cased by `upper_case`. This
        // is why ".wav", ".Wav" and ".WAV" all give the same options.
        EXPECT_EQ(to_ansi(record_options(upper_case(path_extension(to_wide(k.path))), settings)), k.options);
    }
}

// Only the last path component counts: a dot in a folder name ("/a.d/b") gives nothing. The names
// "." and ".." have no extension. A trailing dot yields just ".", and a name made only of a dot
// and letters (".wav") is taken whole as the extension.
TEST(RecordCommand, TheExtensionIsTheNamesTextFromItsLastDot) {
    struct Case {
        const char* path;
        const char* extension;
    } cases[] = {{"/a/b.wav", ".wav"}, {"/a/b.tar.Ogg", ".Ogg"}, {"/a.d/b", ""}, {"/a/.", ""}, {"/a/..", ""},
                 {"/a/b.", "."},        {"/a/.wav", ".wav"},       {"b.mp3", ".mp3"}, {"", ""}};
    for (const Case& k : cases) EXPECT_EQ(to_ansi(path_extension(to_wide(k.path))), k.extension) << k.path;
}

// The command is "record", a blank, the options, a blank, and the quoted target. Empty options
// therefore leave two blanks in a row.
TEST(RecordCommand, TheCommandQuotesThePathAfterItsOptions) {
    EXPECT_EQ(record_command(L"-r 22050 -c 2", L"/home/u/take.wav"), L"record -r 22050 -c 2 \"/home/u/take.wav\"");
    // No options: two blanks before the path.
    EXPECT_EQ(record_command(L"", L"/home/u/take.m4a"), L"record  \"/home/u/take.m4a\"");
    // A target that begins with '-' is prefixed with "./", so the engine reads "-C 5.wav" as a
    // file rather than as options.
    EXPECT_EQ(record_command(L"", L"-C 5.wav"), L"record  \"./-C 5.wav\"");
}

// Whatever a file name holds, the engine's splitting gives back exactly that name as one word,
// and its parser takes it for the output: no option, no second file.
TEST(RecordCommand, HostileNamesComeBackWhole) {
    libsox_ready();
    // The names carry embedded quotes, an attempt to close the quote and inject "-C 320" plus a
    // second file, and trailing or doubled backslashes before quotes. They also include a tab,
    // non-ASCII text, and leading dashes.
    const std::vector<std::wstring> names = {
        L"/tmp/plain.wav",
        L"/tmp/with blanks.wav",
        L"/tmp/quote\"inside.wav",
        L"/tmp/\" -C 320 \"/tmp/second.wav",
        L"/tmp/trailing\\",
        L"/tmp/two\\\\\"quotes\\\".wav",
        L"/tmp/ends with quote\"",
        L"/tmp/\\\\\\",
        L"/tmp/tab\there.wav",
        L"/tmp/中文.wav",
        L"-n.wav",
        L"--help.wav",
    };
    for (const std::wstring& name : names) {
        SCOPED_TRACE(to_ansi(name));
        const std::wstring command = record_command(L"-r 8000 -c 1", name);
        // The same "./" prefix that `record_command` gives names starting with '-'.
        const std::wstring target = name.starts_with(L'-') ? L"./" + name : name;
        // Splits with the Windows command-line rules from the platform code, the same way the
        // engine's side sees the text.
        std::vector<std::wstring> words = split_winmain(command);
        // Exactly six words are expected: "record", "-r", "8000", "-c", "1" and the target. A
        // quote or backslash that escaped the quoting would change this count.
        ASSERT_EQ(words.size(), 6u);
        EXPECT_EQ(words.back(), target);
        // The engine's parser must find two files, the "win7rec" input first and the target last.
        // The options must land on the target: rate 8000 and one channel.
        auto parameters = parse_command(command);
        ASSERT_EQ(parameters->files.size(), 2u);
        EXPECT_EQ(parameters->files.back()->filename, to_ansi(target));
        EXPECT_EQ(parameters->files.back()->signal.rate, 8000);
        EXPECT_EQ(parameters->files.back()->signal.channels, 1u);
        EXPECT_EQ(parameters->files.front()->filetype, "win7rec");
    }
}

namespace {

// The fixture drives the scripted controller into recording and reads back the text that reached
// the engine from the front end's journal.
class StartRecording : public ScriptedController {
protected:
    // Records into `target` from the idle state, answering the overwrite question with `overwrite`.
    void record_into(const std::string& target, bool overwrite = true) {
        controller().open(to_wide(target));
        // Opening an existing file starts loading it; stopping returns the controller to idle
        // before `record()` is called.
        if (controller().state() == ControllerState::loading) controller().stop();
        // Clearing the journal leaves only the entries that recording itself produces for the
        // tests to read.
        journal().clear();
        // The answer is queued before `record()` asks whether to overwrite the target.
        front->answer_question(overwrite);
        controller().record();
    }
    std::string sent_command() const {
        auto sent = front->journal().only({"engine(record"});
        // Takes the last "engine(record…)" entry. `substr(7, size - 8)` drops the 7-character
        // "engine(" prefix and the closing ")". The result is empty when no command was sent.
        return sent.empty() ? "" : sent.back().substr(7, sent.back().size() - 8);
    }
};

}  // namespace

// The settings arrive through the front end's command line, so each case checks the whole path
// from option to sent text.
TEST_F(StartRecording, TheCommandIsSentAsItStands) {
    struct Case {
        const char* name;
        const wchar_t* command_line;
        const char* command;  // {t}: the target
    } cases[] = {
        {"take.wav", L"", "record -r 22050 -c 2 \"{t}\""},
        {"take.Wav", L"--wav-frq 44100 --wav-chn 1", "record -r 44100 -c 1 \"{t}\""},
        {"take.mp3", L"--mp3-bitrate 128", "record -r 32000 -c 2 -C 128.2 \"{t}\""},
        {"take.MP3", L"--mp3-vbr 1 --mp3-vbrquality 2", "record -r 32000 -c 2 -C -2.2 \"{t}\""},
        {"take.ogg", L"--ogg-quality 6", "record -r 32000 -c 2 -C 6 \"{t}\""},
        {"take.m4a", L"--m4a-frq 44100", "record  \"{t}\""},
        {"take", L"", "record  \"{t}\""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        start_front_end(k.command_line);
        const std::string target = dir / k.name;
        record_into(target);
        std::string expected = k.command;
        // Puts the real target path in place of the "{t}" marker.
        expected.replace(expected.find("{t}"), 3, target);
        EXPECT_EQ(sent_command(), expected);
        // Stopping and deleting the file lets the next case record into a fresh target, without an
        // existing file in the way.
        controller().stop();
        std::filesystem::remove(target);
    }
}

// The folders "new/deeper" are made before the write probe runs, so the probe can create the file
// and recording starts.
TEST_F(StartRecording, MissingFoldersAreMadeBeforeTheProbe) {
    const std::string target = dir / "new/deeper/take.wav";
    record_into(target);
    EXPECT_EQ(controller().state(), ControllerState::recording);
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
}

// The target is a folder, so the probe's open fails. The journal then shows the overwrite question
// answered yes, the player stopped, the monitor call, and the "Can not open … (fopen)" message.
// After that the controller is idle with no timer left running.
TEST_F(StartRecording, AFailedProbeIsReportedAndNothingStarts) {
    const std::string target = dir / "a folder";
    std::filesystem::create_directory(target);
    record_into(target);
    EXPECT_EQ(journal().entries(),
              (std::vector<std::string>{"tell_user(Are you sure you want to overwrite '" + target + "'?,1)=1",
                                        "player.stop()", "monitor(0,0,1,1)",
                                        "tell_user(Can not open \"" + target + "\". (fopen),0)=1"}));
    EXPECT_EQ(controller().state(), ControllerState::idle);
    EXPECT_EQ(running_timers(), "");
}

// The probe neither empties an existing file nor leaves one behind when the engine refuses.
TEST_F(StartRecording, TheProbeKeepsWhatIsThereAndRemovesWhatItMade) {
    std::ofstream(c) << "old take";
    record_into(c);
    EXPECT_EQ(controller().state(), ControllerState::recording);
    // The probe opened the existing file without truncating it, so its text is still there while
    // recording runs.
    EXPECT_EQ(read_text(c), "old take");
    controller().stop();

    // The engine itself refuses the options: the old file is whole, a new one is gone.
    set_engine_port(nullptr);
    // Zero channels makes the engine reject the options with the "Channels value '0'" message.
    front->settings().wav_chn = 0;
    // The refusal is tried once over an existing file and once where no file was before.
    for (bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "an existing file" : "a new file");
        if (!existed) std::filesystem::remove(c);
        record_into(c);
        EXPECT_EQ(journal().only({"tell_user(Channels"}),
                  std::vector<std::string>{"tell_user(Channels value '0' is not a positive integer,0)=1"});
        EXPECT_EQ(controller().state(), ControllerState::idle);
        // The probe's file is removed when it made the file, and kept when the file was already
        // there.
        EXPECT_EQ(std::filesystem::exists(c), existed);
        if (existed) {
            EXPECT_EQ(read_text(c), "old take");
        }
    }
    set_engine_port(engine);
}
