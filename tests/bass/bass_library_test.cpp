// The playback library on its null output under a manual clock: the library is loaded at run
// time as the player loads it, and every file it plays is made by sox in the test.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bass/bass_loader.h"
#include "platform/win32/clock.h"
#include "tests/support/files.h"
#include "tests/support/hostile_files.h"
#include "tests/support/shell.h"
#include "tests/support/sparse_mp3.h"
#include "tests/support/special_files.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;
using testing_support::shell;
using testing_support::shell_output;

namespace {

bass_functions bass;
testing_support::TempDir* files = nullptr;

std::int64_t program_clock() { return sysclock::now(); }

// Frames that FFmpeg's own command decodes from a file: what a listener gets from it.
std::int64_t ffmpeg_frames(const std::string& path, int channels) {
    std::string out = shell_output("ffmpeg -v error -i '" + path + "' -f f32le - | wc -c");
    return std::stoll(out) / (4 * channels);
}

// Frames that FFmpeg's decoder delivers for the file's audio, from ffprobe's list of its frames.
std::int64_t ffprobe_frames(const std::string& path) {
    std::string out = shell_output("ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 '" +
                                   path + "' | awk '{s += $1} END {print s + 0}'");
    return std::stoll(out);
}

std::wstring wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

class BassLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(load_bass_functions(std::string(DORVEX_BINARY_DIR) + "/tests/libbass.so", bass));
        files = new testing_support::TempDir("dorvex-bass");
        // 3 s stereo at 44.1 kHz as WAV, MP3 and OGG.
        ASSERT_EQ(shell("sox -R -n -r 44100 -c 2 -b 16 " + at("tone.wav") + " synth 3 sine 440 vol 0.5"), 0);
        ASSERT_EQ(shell("sox -R " + at("tone.wav") + " " + at("tone.mp3")), 0);
        ASSERT_EQ(shell("sox -R " + at("tone.wav") + " " + at("tone.ogg")), 0);
        // Float samples: a silent left channel and a full-scale square wave on the right.
        ASSERT_EQ(shell("sox -R -n -r 48000 -c 2 -e floating-point -b 32 " + at("right.wav") +
                        " synth 2 square 200 remix 0 1"),
                  0);
        // One second of silence, then one second of a tone at half scale (mono).
        ASSERT_EQ(shell("sox -R -D -n -r 48000 -c 1 -b 16 " + at("late.wav") +
                        " synth 1 sine 300 vol 0 : synth 1 sine 300 vol 0.5"),
                  0);
        // Three channels: silent, full scale, half scale.
        ASSERT_EQ(shell("sox -R -n -r 48000 -c 3 -e floating-point -b 32 " + at("three.wav") +
                        " synth 1 square 200 remix 0 1 1v0.5"),
                  0);
        // A name beyond ASCII (UTF-8 on disk).
        ASSERT_EQ(shell("cp " + at("tone.wav") + " " + at("t\xc3\xb6n.wav")), 0);
        ASSERT_EQ(shell("printf 'not audio at all\\n%.0s' $(seq 200) > " + at("notes.txt") + " && cp " +
                        at("notes.txt") + " " + at("notes.mp3")),
                  0);
    }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }
    static std::string at(const std::string& name) { return files->file(name); }

    void SetUp() override {
        clock_ = sysclock::ManualClock::install();
        ASSERT_TRUE(bass.DORVEX_BASS_SetClock(&program_clock));
        ASSERT_TRUE(bass.DORVEX_BASS_RefuseRates(nullptr, 0));
        ASSERT_TRUE(bass.BASS_Init(0, 48000, 0, nullptr, nullptr)) << bass.BASS_ErrorGetCode();
    }
    void TearDown() override {
        bass.BASS_Free();
        bass.DORVEX_BASS_SetClock(nullptr);
        clock_.reset();
    }

    HSTREAM open(const std::string& name) { return open_path(at(name)); }
    static HSTREAM open_path(const std::string& path) {
        return bass.BASS_StreamCreateFile(FALSE, wide(path).c_str(), 0, 0, BASS_UNICODE | BASS_SAMPLE_FLOAT);
    }
    void advance(std::chrono::microseconds d) { clock_->advance(d); }
    QWORD position(HSTREAM h) { return bass.BASS_ChannelGetPosition(h, BASS_POS_BYTE); }

    std::unique_ptr<sysclock::ManualClock> clock_;
};

struct FileCase {
    const char* name;
    bool exact_length;  // the container states it, sample for sample
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class BassFiles : public BassLibrary, public ::testing::WithParamInterface<FileCase> {};

TEST_P(BassFiles, OpensWithItsFormatAndLength) {
    HSTREAM h = open(GetParam().name);
    ASSERT_NE(h, 0u) << bass.BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(bass.BASS_ChannelGetInfo(h, &info));
    EXPECT_EQ(info.freq, 44100u);
    EXPECT_EQ(info.chans, 2u);
    EXPECT_EQ(info.flags, BASS_SAMPLE_FLOAT);
    EXPECT_EQ(info.ctype, BASS_CTYPE_STREAM_FILE);

    std::int64_t frames = ffmpeg_frames(at(GetParam().name), 2);
    QWORD length = bass.BASS_ChannelGetLength(h, BASS_POS_BYTE);
    EXPECT_EQ(length, static_cast<QWORD>(frames * 8));
    EXPECT_DOUBLE_EQ(bass.BASS_ChannelBytes2Seconds(h, length), frames / 44100.0);
    if (GetParam().exact_length) {
        EXPECT_EQ(frames, 3 * 44100);
    }
    EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(position(h), 0u);
}

TEST_P(BassFiles, PlaysPausesResumesAndStopsOnTheClock) {
    HSTREAM h = open(GetParam().name);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    advance(1s);
    EXPECT_EQ(position(h), 44100u * 8);
    EXPECT_DOUBLE_EQ(bass.BASS_ChannelBytes2Seconds(h, position(h)), 1.0);

    ASSERT_TRUE(bass.BASS_ChannelPause(h));
    EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_PAUSED);
    advance(5s);
    EXPECT_EQ(position(h), 44100u * 8);

    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    advance(500ms);
    EXPECT_EQ(position(h), 66150u * 8);

    ASSERT_TRUE(bass.BASS_ChannelStop(h));
    EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    advance(1s);
    EXPECT_EQ(position(h), 66150u * 8);
    // A stopped channel goes on from where it was heard.
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    advance(100ms);
    EXPECT_EQ(position(h), (66150u + 4410) * 8);
    EXPECT_TRUE(bass.BASS_StreamFree(h));
}

TEST_P(BassFiles, EndsWhenEverySampleHasBeenHeard) {
    HSTREAM h = open(GetParam().name);
    ASSERT_NE(h, 0u);
    QWORD length = bass.BASS_ChannelGetLength(h, BASS_POS_BYTE);
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    advance(2900ms);
    EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    advance(1s);
    EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(position(h), length);
    EXPECT_EQ(bass.BASS_ChannelGetLength(h, BASS_POS_BYTE), length);
    // Playing an ended channel starts it again.
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    advance(10ms);
    EXPECT_EQ(position(h), 441u * 8);
}

TEST_P(BassFiles, SeeksToTheFrame) {
    HSTREAM h = open(GetParam().name);
    ASSERT_NE(h, 0u);
    QWORD target = bass.BASS_ChannelSeconds2Bytes(h, 1.5);
    EXPECT_EQ(target, 66150u * 8);
    ASSERT_TRUE(bass.BASS_ChannelSetPosition(h, target, BASS_POS_BYTE));
    EXPECT_EQ(position(h), target);
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    advance(250ms);
    EXPECT_EQ(position(h), (66150u + 11025) * 8);

    // While it plays, and backwards.
    ASSERT_TRUE(bass.BASS_ChannelSetPosition(h, bass.BASS_ChannelSeconds2Bytes(h, 0.25), BASS_POS_BYTE));
    EXPECT_EQ(position(h), 11025u * 8);
    EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    advance(100ms);
    EXPECT_EQ(position(h), (11025u + 4410) * 8);
}

TEST_P(BassFiles, AfterASeekTheRestOfTheFilePlaysOut) {
    // The decoder delivers exactly the frames from the target to the end: a seek that landed a
    // frame early or late would end a frame late or early.
    HSTREAM h = open(GetParam().name);
    ASSERT_NE(h, 0u);
    std::int64_t frames = static_cast<std::int64_t>(bass.BASS_ChannelGetLength(h, BASS_POS_BYTE) / 8);
    std::int64_t target = frames - 22050 - 17;
    // Fresh, and again once the decoder has read the whole file: a demuxer that has read ahead
    // lands where a fresh one does.
    for (const char* pass : {"fresh", "after the end"}) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(bass.BASS_ChannelSetPosition(h, static_cast<QWORD>(target) * 8, BASS_POS_BYTE));
        ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
        // The clock in whole 100 ns ticks: 22066 frames is not yet the end, 22067 is.
        auto ticks_for = [](std::int64_t f) { return (f * sysclock::ticks_per_second + 44099) / 44100; };
        clock_->advance(ticks_for(22066));
        EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
        clock_->advance(ticks_for(22067) - ticks_for(22066));
        EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        EXPECT_EQ(position(h), static_cast<QWORD>(frames) * 8);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, BassFiles,
                         ::testing::Values(FileCase{"tone.wav", true}, FileCase{"tone.mp3", false},
                                           FileCase{"tone.ogg", true}),
                         [](const auto& info) { return std::string(info.param.name).substr(5); });

TEST_F(BassLibrary, LevelsOfASilentLeftAndAFullScaleRight) {
    HSTREAM h = open("right.wav");
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    advance(100ms);
    DWORD level = bass.BASS_ChannelGetLevel(h);
    EXPECT_EQ(level & 0xFFFF, 0u);
    EXPECT_EQ(level >> 16, 32768u);
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_OK);

    ASSERT_TRUE(bass.BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f));
    advance(100ms);
    EXPECT_EQ(bass.BASS_ChannelGetLevel(h), 16384u << 16);

    ASSERT_TRUE(bass.BASS_ChannelPause(h));
    EXPECT_EQ(bass.BASS_ChannelGetLevel(h), 0xFFFFFFFFu);
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_NOPLAY);
}

TEST_F(BassLibrary, LevelIsOfWhatIsHeardNow) {
    // Silence for a second, then a tone at half scale: a mono channel gives both halves.
    HSTREAM h = open("late.wav");
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    advance(990ms);
    EXPECT_EQ(bass.BASS_ChannelGetLevel(h), 0u);
    advance(30ms);
    DWORD level = bass.BASS_ChannelGetLevel(h);
    EXPECT_NEAR(level & 0xFFFF, 16384, 50);
    EXPECT_EQ(level >> 16, level & 0xFFFF);
}

TEST_F(BassLibrary, EvenChannelsAreLeftAndOddOnesRight) {
    HSTREAM h = open("three.wav");
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    advance(100ms);
    EXPECT_EQ(bass.BASS_ChannelGetLevel(h), 16384u | (32768u << 16));
}

TEST_F(BassLibrary, AWidePathBeyondAsciiOpens) {
    std::wstring path;
    for (char c : files->path.string()) path += static_cast<wchar_t>(c);
    path += L"/t\u00f6n.wav";
    HSTREAM h = bass.BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_UNICODE | BASS_SAMPLE_FLOAT);
    EXPECT_NE(h, 0u) << bass.BASS_ErrorGetCode();
}

TEST_F(BassLibrary, TheSilentStreamPlaysWithoutEnd) {
    HSTREAM h = bass.BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(bass.BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.0f));
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    advance(600s);
    EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    EXPECT_EQ(position(h), 600u * 48000 * 8);
    EXPECT_EQ(bass.BASS_ChannelGetLevel(h), 0u);
    EXPECT_EQ(bass.BASS_ChannelGetLength(h, BASS_POS_BYTE), ~QWORD{0});
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
}

TEST_F(BassLibrary, SixteenBitChannelsCountTwoBytesASample) {
    std::wstring path;
    for (char c : at("tone.wav")) path += static_cast<wchar_t>(c);
    HSTREAM h = bass.BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_UNICODE);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(bass.BASS_ChannelGetLength(h, BASS_POS_BYTE), 132300u * 4);
    EXPECT_EQ(bass.BASS_ChannelSeconds2Bytes(h, 1.0), 44100u * 4);
    // A narrow path is taken as UTF-8.
    HSTREAM narrow = bass.BASS_StreamCreateFile(FALSE, at("tone.wav").c_str(), 0, 0, 0);
    EXPECT_NE(narrow, 0u);
}

struct ErrorCase {
    const char* file;
    int error;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.file; }

class BassOpenErrors : public BassLibrary, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(BassOpenErrors, FilesThatDoNotPlay) {
    EXPECT_EQ(open(GetParam().file), 0u);
    EXPECT_EQ(bass.BASS_ErrorGetCode(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Files, BassOpenErrors,
                         ::testing::Values(ErrorCase{"missing.wav", BASS_ERROR_FILEOPEN},
                                           ErrorCase{"notes.txt", BASS_ERROR_FILEFORM},
                                           ErrorCase{"notes.mp3", BASS_ERROR_FILEFORM}),
                         [](const auto& info) { return std::to_string(info.index); });

// Files that are not regular files are refused at once as files that cannot be opened: reading
// them would wait for a writer or a typist, or never end.
TEST_F(BassLibrary, FilesThatAreNotRegularFilesAreRefusedAtOnce) {
    testing_support::SpecialFiles special(*files);
    for (const auto& file : special.files()) {
        SCOPED_TRACE(file.kind);
        HSTREAM h = 1;
        int error = BASS_OK;
        EXPECT_TRUE(special.settles([&] {
            h = open_path(file.path);
            error = bass.BASS_ErrorGetCode();
        }));
        EXPECT_EQ(h, 0u);
        EXPECT_EQ(error, BASS_ERROR_FILEOPEN);
    }
}

// A process out of file descriptors cannot open the file; the file's content is not to blame.
TEST_F(BassLibrary, OutOfFileDescriptorsIsAFileThatCannotBeOpened) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // A limit a few descriptors above the highest open one, all of them taken.
    int highest = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(fd.path().filename().string()));
    rlimit low = before;
    low.rlim_cur = static_cast<rlim_t>(highest) + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
    // Static calls only while no descriptor is left: the sanitizers' check of a member call needs
    // one.
    HSTREAM h = open_path(at("tone.wav"));
    int error = bass.BASS_ErrorGetCode();
    for (int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(error, BASS_ERROR_FILEOPEN);
    EXPECT_NE(open("tone.wav"), 0u) << "with descriptors to spare it opens";
}

struct ChangeCase {
    const char* name;
    const char* extension;
    std::vector<int> parts;  // the channels of each part, one second each, one after the other
    const char* encode;      // how a part becomes the file type: sox, or ffmpeg's ADTS
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class BassChannelChanges : public BassLibrary, public ::testing::WithParamInterface<ChangeCase> {};

// A stream whose later parts have another channel count plays to its end in the count it opened
// with: every frame FFmpeg's decoder delivers is heard, the later parts mixed down or spread.
TEST_P(BassChannelChanges, PlayToTheirEndInTheChannelsTheyOpenedWith) {
    const ChangeCase& c = GetParam();
    std::string joined;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
        const std::string stem = std::string(c.name) + "-" + std::to_string(i);
        const std::string wav = at(stem + ".wav"), part = at(stem + "." + c.extension);
        ASSERT_EQ(shell("sox -R -n -r 44100 -c " + std::to_string(c.parts[i]) + " " + wav + " synth 1 sine " +
                        std::to_string(300 + 200 * i) + " vol 0.5"),
                  0);
        const std::string encode = std::string(c.encode) == "sox"
                                       ? "sox -R " + wav + " " + part
                                       : "ffmpeg -v error -y -i " + wav + " -c:a aac -f adts " + part;
        ASSERT_EQ(shell(encode), 0);
        joined += " " + part;
    }
    const std::string file = at(std::string(c.name) + "." + c.extension);
    ASSERT_EQ(shell("cat" + joined + " > " + file), 0);
    const std::int64_t frames = ffprobe_frames(file);
    ASSERT_GT(frames, 44100 * 19 / 10) << "FFmpeg decodes both parts";

    HSTREAM h = open_path(file);
    ASSERT_NE(h, 0u) << bass.BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(bass.BASS_ChannelGetInfo(h, &info));
    EXPECT_EQ(info.chans, static_cast<DWORD>(c.parts.front()));
    const QWORD frame_bytes = 4 * info.chans;
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    // Into the second part: it is heard.
    advance(1500ms);
    EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    DWORD level = bass.BASS_ChannelGetLevel(h);
    EXPECT_GT(std::max(level & 0xFFFF, level >> 16), 3000u);
    advance(2s);
    EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(bass.BASS_ChannelGetLength(h, BASS_POS_BYTE), static_cast<QWORD>(frames) * frame_bytes);
    EXPECT_EQ(position(h), static_cast<QWORD>(frames) * frame_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BassChannelChanges,
    ::testing::Values(ChangeCase{"stereo_then_mono", "mp3", {2, 1}, "sox"},
                      ChangeCase{"adts_2_to_1", "aac", {2, 1}, "ffmpeg"},
                      ChangeCase{"flac_6_to_1", "flac", {6, 1}, "sox"},
                      ChangeCase{"flac_6_to_2", "flac", {6, 2}, "sox"},
                      ChangeCase{"chained_ogg_2_to_1", "ogg", {2, 1}, "sox"}),
    [](const auto& info) { return std::string(info.param.name); });

// A header may claim any length: 32 channels of float samples for 2e12 seconds is more bytes than
// a signed 64-bit count holds. The counts stay whole, and a claim that the file cannot hold is
// not believed: the length is what the file has, and it plays that.
TEST_F(BassLibrary, AFileThatClaimsAnEnormousLengthKeepsItsCountsWholeAndOpensWithWhatItHolds) {
    const std::string wav = at("c32.wav"), mkv = at("c32.mkv");
    ASSERT_EQ(shell("sox -R -n -r 48000 -c 32 " + wav + " synth 0.2 sine 440 vol 0.1"), 0);
    ASSERT_EQ(shell("ffmpeg -v error -y -i " + wav + " -c:a pcm_s16le " + mkv), 0);
    ASSERT_TRUE(testing_support::declare_matroska_duration(mkv, 2e12));

    HSTREAM h = open_path(mkv);
    ASSERT_NE(h, 0u) << bass.BASS_ErrorGetCode();
    const QWORD frame_bytes = 32 * 4;
    const QWORD claimed_frames = 2'000'000'000'000ull * 48000;
    EXPECT_DOUBLE_EQ(bass.BASS_ChannelBytes2Seconds(h, claimed_frames * frame_bytes), 2e12);
    EXPECT_EQ(bass.BASS_ChannelGetLength(h, BASS_POS_BYTE), 9600 * frame_bytes);
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    advance(1s);
    EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(position(h), 9600 * frame_bytes);
    EXPECT_EQ(bass.BASS_ChannelGetLength(h, BASS_POS_BYTE), 9600 * frame_bytes);
}

class BassHostileFiles : public BassLibrary, public ::testing::WithParamInterface<testing_support::HostileRecipe> {};

// Files that state no length, or one they cannot hold, or that hide their audio: each opens with
// the length of the audio it holds (as ffmpeg decodes it), plays to that end, keeps it, and takes
// seeks after it has been played to its end (the last ones a few hundredths before it) that land
// where they were asked to and are heard. A file too large to be read through when it opens (the
// zero tail) has its true length once it has played to its end.
TEST_P(BassHostileFiles, PlayWithTheirTrueLengthAndTakeSeeksAfterTheirEnd) {
    const testing_support::HostileFile file = GetParam().make(files->path, GetParam().name);
    ASSERT_NE(file.path, "") << "the fixture could not be made";
    HSTREAM h = open_path(file.path);
    ASSERT_NE(h, 0u) << bass.BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(bass.BASS_ChannelGetInfo(h, &info));
    const auto frame_bytes = static_cast<std::int64_t>(4 * info.chans);
    const std::int64_t rate = info.freq;
    const std::int64_t truth = ffmpeg_frames(file.reference, static_cast<int>(info.chans));
    ASSERT_GT(truth, rate);
    const std::int64_t tolerance = rate * 50 / 1000;
    auto length = [&] { return static_cast<std::int64_t>(bass.BASS_ChannelGetLength(h, BASS_POS_BYTE)) / frame_bytes; };
    auto heard = [&] { return static_cast<std::int64_t>(position(h)) / frame_bytes; };
    if (!file.large) {
        EXPECT_NEAR(length(), truth, tolerance) << "when it opens";
    }

    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    for (int step = 0; step < 100 && bass.BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING; ++step) advance(100ms);
    ASSERT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    const std::int64_t played = length();
    EXPECT_NEAR(played, truth, tolerance) << "once played";
    EXPECT_EQ(heard(), played);

    const std::int64_t heard_part = played * 6 / 10;
    for (std::int64_t target : {played / 2, heard_part, played - rate * 6 / 100, played - rate / 100}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(bass.BASS_ChannelSetPosition(h, static_cast<QWORD>(target * frame_bytes), BASS_POS_BYTE))
            << bass.BASS_ErrorGetCode();
        EXPECT_EQ(heard(), target);
        ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
        advance(10ms);
        EXPECT_NEAR(heard(), std::min(played, target + rate / 100), rate / 200);
        if (target == heard_part) {
            // (A lossy coder's last hundredths may be its own silence, and so may the start of a
            // chained file's second part, in the middle: this point is within the tone.)
            DWORD level = bass.BASS_ChannelGetLevel(h);
            EXPECT_GT(std::max(level & 0xFFFF, level >> 16), 3000u) << "the tone is heard where the seek landed";
        }
        advance(500ms);
        EXPECT_EQ(length(), played) << "a seek and a play do not change the length";
        // Where the rest ends tells where the seek landed in the audio: within what a container's
        // timestamps in milliseconds allow for a lossy coder's frames (or, in a file too large
        // to count, what a seek by the estimate from the bit rate allows).
        EXPECT_NEAR(heard(), std::min(played, target + rate * 51 / 100), file.large ? tolerance : rate / 200);
    }
    EXPECT_TRUE(bass.BASS_StreamFree(h));
}

INSTANTIATE_TEST_SUITE_P(Files, BassHostileFiles, ::testing::ValuesIn(testing_support::hostile_recipes()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

// A 2 GiB MP3 without a frame count, sparse on disk (tests/support/sparse_mp3.h). Its length is the
// estimate from the bit rate and the file's size, as ffprobe gives it, without reading the file
// through; a seek lands where that estimate puts the time.
TEST_F(BassLibrary, ALargeMp3WithoutAFrameCountOpensWithAnEstimateAndSeeksByIt) {
    const auto mp3 = testing_support::make_sparse_mp3(files->path, "big.mp3", std::uint64_t{2} << 30);
    ASSERT_NE(mp3.path, "");
    const std::string& big = mp3.path;
    struct stat on_disk {};
    ASSERT_EQ(stat(big.c_str(), &on_disk), 0);
    EXPECT_LT(on_disk.st_blocks * 512, 16 << 20) << "sparse";
    const double estimate = testing_support::declared_seconds(big);
    EXPECT_NEAR(estimate, mp3.estimated_seconds(mp3.size), 1.0);

    HSTREAM h = open_path(big);
    ASSERT_NE(h, 0u) << bass.BASS_ErrorGetCode();
    const double length = bass.BASS_ChannelBytes2Seconds(h, bass.BASS_ChannelGetLength(h, BASS_POS_BYTE));
    EXPECT_NEAR(length, estimate, 0.03);

    // The head plays its tone.
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    advance(500ms);
    EXPECT_GT(bass.BASS_ChannelGetLevel(h) & 0xFFFF, 8000u);
    // The middle of the tail, by the estimate: its tone is heard at the time asked for.
    const double target = mp3.estimated_seconds(mp3.size - mp3.tail_size / 2);
    const QWORD target_bytes = bass.BASS_ChannelSeconds2Bytes(h, target);
    ASSERT_TRUE(bass.BASS_ChannelSetPosition(h, target_bytes, BASS_POS_BYTE));
    EXPECT_EQ(position(h), target_bytes);
    advance(500ms);
    EXPECT_EQ(position(h), target_bytes + 22050 * 8);
    EXPECT_GT(bass.BASS_ChannelGetLevel(h) & 0xFFFF, 8000u);
}

TEST_F(BassLibrary, BadHandlesAndBadRequests) {
    const DWORD bad = 12345;
    EXPECT_FALSE(bass.BASS_ChannelPlay(bad, FALSE));
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(bass.BASS_ChannelGetPosition(bad, BASS_POS_BYTE), ~QWORD{0});
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(bass.BASS_ChannelGetLength(0, BASS_POS_BYTE), ~QWORD{0});
    EXPECT_LT(bass.BASS_ChannelBytes2Seconds(0, 100), 0.0);
    EXPECT_EQ(bass.BASS_ChannelIsActive(bad), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(bass.BASS_ChannelGetLevel(bad), 0xFFFFFFFFu);
    EXPECT_FALSE(bass.BASS_StreamFree(bad));

    HSTREAM h = open("tone.wav");
    ASSERT_NE(h, 0u);
    QWORD length = bass.BASS_ChannelGetLength(h, BASS_POS_BYTE);
    EXPECT_FALSE(bass.BASS_ChannelSetPosition(h, length + 8, BASS_POS_BYTE));
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    EXPECT_EQ(position(h), 0u);
    EXPECT_FALSE(bass.BASS_ChannelPause(h));
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_NOPLAY);
    // The end itself is a position: the channel then has nothing left to play.
    EXPECT_TRUE(bass.BASS_ChannelSetPosition(h, length, BASS_POS_BYTE));
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    EXPECT_EQ(bass.BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);

    EXPECT_TRUE(bass.BASS_StreamFree(h));
    EXPECT_FALSE(bass.BASS_ChannelPlay(h, FALSE));
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(BassLibrary, FreeReleasesEveryChannelAndTheDevice) {
    HSTREAM h = open("tone.wav");
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(bass.BASS_ChannelPlay(h, FALSE));
    EXPECT_FALSE(bass.BASS_Init(0, 48000, 0, nullptr, nullptr));
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    ASSERT_TRUE(bass.BASS_Free());
    EXPECT_FALSE(bass.BASS_ChannelPlay(h, FALSE));
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_EQ(open("tone.wav"), 0u);
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_FALSE(bass.BASS_Free());
    EXPECT_FALSE(bass.BASS_Start());
    ASSERT_TRUE(bass.BASS_Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_TRUE(bass.BASS_Start());
}

TEST_F(BassLibrary, InitRefusesTheRatesTheDeviceCannotRun) {
    bass.BASS_Free();
    const DWORD no48[] = {48000};
    ASSERT_TRUE(bass.DORVEX_BASS_RefuseRates(no48, 1));
    EXPECT_FALSE(bass.BASS_Init(-1, 48000, 0, nullptr, nullptr));
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_FORMAT);
    EXPECT_TRUE(bass.BASS_Init(0, 44100, 0, nullptr, nullptr));
    bass.BASS_Free();

    const DWORD neither[] = {48000, 44100};
    ASSERT_TRUE(bass.DORVEX_BASS_RefuseRates(neither, 2));
    EXPECT_FALSE(bass.BASS_Init(0, 48000, 0, nullptr, nullptr));
    EXPECT_FALSE(bass.BASS_Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_FORMAT);
    EXPECT_FALSE(bass.BASS_Init(5, 22050, 0, nullptr, nullptr));
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
    EXPECT_TRUE(bass.BASS_Init(0, 22050, 0, nullptr, nullptr));
}

TEST_F(BassLibrary, TheClockCannotChangeUnderAnOpenDevice) {
    EXPECT_FALSE(bass.DORVEX_BASS_SetClock(&program_clock));
    EXPECT_EQ(bass.BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
}

}  // namespace
