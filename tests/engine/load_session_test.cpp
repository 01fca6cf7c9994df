#include "engine/load_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "common/conversions.h"
#include "job_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

using namespace job_fixtures;

namespace {

struct Analyze {
    Completion done;
    std::shared_ptr<LoadSession> job;
    Analyze(const std::string& path, unsigned blocks, double start, double length) {
        job = std::make_shared<LoadSession>(to_wide(path), blocks, done.callback(), start, length);
        EXPECT_TRUE(done.wait()) << "the analyze job did not end";
    }
};

std::string status() { return to_ansi(get_status_text()); }

// 1 s of silence, then 1 s of a square wave at +-0.5 (peaks exact in 16 bits), then 1 s at +-0.25.
std::string three_seconds(const TempDir& dir) {
    return sox_make(dir / "steps.wav", "-D -r 8000 -c 2 -b 16",
                    "synth 3 square 100 vol 0 trim 0 1 : synth 1 square 100 vol 0.5 : synth 1 square 100 vol 0.25");
}

}  // namespace

TEST(LoadSession, PeaksPerBlockOverTheWholeFile) {
    libsox_ready();
    TempDir dir;
    std::string path = three_seconds(dir);
    Analyze a(path, 30, 0, 0);
    EXPECT_EQ(status(), "success");
    EXPECT_DOUBLE_EQ(a.job->duration, 3.0);
    EXPECT_DOUBLE_EQ(a.job->progress, 1.0);
    ASSERT_EQ(a.job->peaks.size(), 30u);
    std::vector<sox_sample_t> all = samples_of(path);
    // Each block is 0.1 s: 800 frames, 1600 samples; compare with the file read back.
    for (std::size_t i = 0; i < 30; ++i) {
        double high = 0, low = 0;
        for (std::size_t k = i * 1600; k < (i + 1) * 1600; ++k) {
            double v = all[k] / 2147483648.0;
            if (v < 0) low = std::min(low, v); else high = std::max(high, v);
        }
        EXPECT_DOUBLE_EQ(a.job->peaks[i].first, high) << "block " << i;
        EXPECT_DOUBLE_EQ(a.job->peaks[i].second, low) << "block " << i;
    }
    EXPECT_EQ(a.job->peaks[0], std::make_pair(0.0, 0.0));
    EXPECT_GT(a.job->peaks[15].first, 0.4);
    EXPECT_LT(a.job->peaks[15].second, -0.4);
    EXPECT_GT(a.job->peaks[25].first, 0.2);
    EXPECT_LT(a.job->peaks[25].first, 0.4);
}

TEST(LoadSession, ASpanIsSoughtTo) {
    libsox_ready();
    TempDir dir;
    std::string path = three_seconds(dir);
    Analyze a(path, 4, 0.5, 1.0);
    EXPECT_EQ(status(), "success");
    ASSERT_EQ(a.job->peaks.size(), 4u);
    EXPECT_EQ(a.job->peaks[0], std::make_pair(0.0, 0.0));
    EXPECT_EQ(a.job->peaks[1], std::make_pair(0.0, 0.0));
    EXPECT_GT(a.job->peaks[2].first, 0.4);
    EXPECT_LT(a.job->peaks[3].second, -0.4);
    // A span asked past the end is cut at the end: the blocks get shorter.
    Analyze past(path, 10, 2.5, 1.0);
    EXPECT_EQ(past.job->peaks.size(), 10u);
    for (const auto& pair : past.job->peaks) EXPECT_LT(pair.first, 0.4);
}

TEST(LoadSession, FailuresAndDegenerateSpans) {
    libsox_ready();
    TempDir dir;
    std::string path = three_seconds(dir);
    std::string missing = dir / "missing.wav";
    Analyze none(missing, 10, 0, 0);
    // libsox's reason comes along.
    EXPECT_EQ(status(), "Can't open " + missing + ": No such file or directory");
    EXPECT_EQ(none.job->progress, 0.0);
    const std::string past = "Nothing to analyze: the span from ";
    const std::string refused = "analyze: no blocks, or a span that is not a number of seconds of 0 or more";
    struct {
        unsigned blocks;
        double start, length;
        std::string text;
    } degenerate[] = {
        {0, 0, 0, refused},
        {10, 0, -1, refused},
        {10, std::nan(""), 0, refused},
        {10, 3, 0, past + "3 s starts at or after the end of " + path + " (3 s)."},
        {10, 5, 1, past + "5 s starts at or after the end of " + path + " (3 s)."},
    };
    for (const auto& d : degenerate) {
        Analyze a(path, d.blocks, d.start, d.length);
        EXPECT_EQ(status(), d.text);
        EXPECT_TRUE(a.job->peaks.empty());
        EXPECT_EQ(a.job->progress, 0.0);
    }
    // More blocks than frames: one frame per block, over the span only.
    Analyze tiny(path, 100000, 0, 0.01);
    EXPECT_EQ(status(), "success");
    EXPECT_EQ(tiny.job->peaks.size(), 80u);
}

TEST(LoadSession, TheLastPartialBlockIsKept) {
    libsox_ready();
    TempDir dir;
    // 1 s at 8 kHz: a third of it is no whole number of samples, so the last block is short.
    std::string path = sox_make(dir / "one.wav", "-r 8000 -c 1 -b 16", "synth 1 square 100 vol 0.5");
    struct {
        unsigned blocks;
        double start, length;
    } cases[] = {{1, 0, 0}, {3, 0, 0}, {7, 0, 0}, {3, 0.5, 0}, {6, 0.25, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.blocks) + " blocks from " + std::to_string(c.start));
        Analyze a(path, c.blocks, c.start, c.length);
        EXPECT_EQ(status(), "success");
        ASSERT_EQ(a.job->peaks.size(), c.blocks);
        EXPECT_GT(a.job->peaks.back().first, 0.4) << "the last block holds the file's last samples";
    }
}

namespace {

// A second of silence, a second of a 440 Hz sine at half of full scale, a second at a quarter.
std::string quiet_loud_soft(const TempDir& dir) {
    return sox_make(dir / "source.wav", "-r 44100 -c 2 -b 16",
                    "synth 1 sine 440 vol 0 : synth 1 sine 440 vol 0.5 : synth 1 sine 440 vol 0.25");
}

// The blocks of those three seconds analysed from `from` to `to` seconds show each second where it
// is. Blocks near a border, which a codec's delay and ringing reach, are passed over.
void expect_quiet_loud_soft(const std::vector<std::pair<double, double>>& peaks, double from, double to) {
    const double step = (to - from) / peaks.size();
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const double begin = from + i * step, end = begin + step;
        const double level = end <= 0.9 ? 0.0 : begin >= 1.1 && end <= 1.9 ? 0.5 : begin >= 2.1 ? 0.25 : -1;
        if (level < 0) continue;
        EXPECT_NEAR(peaks[i].first, level, 0.1) << "block " << i << " from " << begin << " s";
        EXPECT_NEAR(-peaks[i].second, level, 0.1) << "block " << i << " from " << begin << " s";
    }
}

std::string replaced(std::string text, const std::string& word, const std::string& by) {
    for (std::size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), by);
    return text;
}

}  // namespace

TEST(LoadSession, ALengthThatIsMissingOrFalseIsFoundByReading) {
    libsox_ready();
    TempDir dir;
    const std::string source = quiet_loud_soft(dir);
    using testing_support::declare_matroska_duration;
    using testing_support::declare_xing_frames;
    const char* const vbr_mp3 = "ffmpeg -v error -i IN -c:a libmp3lame -q:a 4 OUT";
    const char* const vorbis_mkv = "ffmpeg -v error -i IN -c:a libvorbis OUT";
    struct Case {
        const char* what;
        const char* name;
        const char* command;                           // makes OUT from IN, the three seconds
        std::function<bool(const std::string&)> edit;  // the header's lie, told after the command
        bool before_the_end;  // the size or the header shows the true length before a reading reaches the end
    };
    const Case cases[] = {
        {"a WAV as sox makes it", "source-copy.wav", "cp IN OUT", nullptr, true},
        {"a WAV written to a pipe", "pipe.wav", "ffmpeg -v error -i IN -f wav - | cat > OUT", nullptr, true},
        {"FLAC written to a pipe", "pipe.flac", "ffmpeg -v error -i IN -f flac - | cat > OUT", nullptr, true},
        {"Matroska written to a pipe", "pipe.mkv", "ffmpeg -v error -i IN -c:a libvorbis -f matroska - | cat > OUT",
         nullptr, true},
        {"PCM in AVI", "pcm.avi", "ffmpeg -v error -i IN -c:a pcm_s16le OUT", nullptr, true},
        {"ADTS AAC named .m4a", "adts.m4a", "ffmpeg -v error -i IN -c:a aac -f adts OUT", nullptr, true},
        {"an MP3 whose Xing count says 0x7fffffff", "xing.mp3", vbr_mp3,
         [](const std::string& path) { return declare_xing_frames(path, 0x7fffffff).has_value(); }, true},
        {"an MP3 whose Xing count is doubled", "doubled.mp3", vbr_mp3,
         [](const std::string& path) {
             auto frames = declare_xing_frames(path, 0);
             return frames && declare_xing_frames(path, 2 * *frames);
         },
         false},
        {"a Matroska file whose Duration says 600 s", "600.mkv", vorbis_mkv,
         [](const std::string& path) { return declare_matroska_duration(path, 600); }, true},
        {"a Matroska file whose Duration says 6 s", "6.mkv", vorbis_mkv,
         [](const std::string& path) { return declare_matroska_duration(path, 6); }, false},
    };
    // A case's failed assertion ends that case only.
    auto check = [&](const Case& c) {
        const std::string path = dir / c.name;
        const std::string command = replaced(replaced(c.command, "IN", "'" + source + "'"), "OUT", "'" + path + "'");
        ASSERT_EQ(shell(command), 0) << command;
        if (c.edit) {
            ASSERT_TRUE(c.edit(path)) << "the header of " << path << " declares no length to rewrite";
        }
        const double decoded = testing_support::decoded_seconds(path);
        ASSERT_NEAR(decoded, 3.0, 0.1) << "ffmpeg's decode of " << path;

        // The whole file: the audio that is there, in the blocks asked for.
        Analyze whole(path, 100, 0, 0);
        EXPECT_EQ(status(), "success");
        EXPECT_NEAR(whole.job->duration, decoded, 0.05);
        EXPECT_EQ(whole.job->progress, 1.0);
        ASSERT_EQ(whole.job->peaks.size(), 100u);
        expect_quiet_loud_soft(whole.job->peaks, 0, whole.job->duration);

        // A span within the audio: sought to, in the blocks asked for.
        Analyze loud(path, 10, 1, 1);
        EXPECT_EQ(status(), "success");
        ASSERT_EQ(loud.job->peaks.size(), 10u);
        expect_quiet_loud_soft(loud.job->peaks, 1, 2);
        if (c.before_the_end) {
            EXPECT_NEAR(loud.job->duration, decoded, 0.05);
        }

        // A span that starts past the audio, though within what the header claims: nothing to analyze.
        Analyze past(path, 10, 4, 0);
        EXPECT_NEAR(past.job->duration, decoded, 0.05);
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%g", past.job->duration);
        EXPECT_EQ(status(), "Nothing to analyze: the span from 4 s starts at or after the end of " + path + " (" +
                                seconds + " s).");
        EXPECT_TRUE(past.job->peaks.empty());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check(c);
    }
}

TEST(LoadSession, AHeaderThatClaimsMoreThanTheFileHoldsCostsNoMemory) {
    if (!fs::exists(DORVEX_BINARY_DIR "/tools/dorvex-engine")) GTEST_SKIP() << "the tool is not built";
    TempDir dir;
    std::string honest = sox_make(dir / "honest.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440 vol 0.5");
    // The same second of audio under sizes that claim 1 GiB of data.
    std::string bytes = testing_support::read_bytes(honest);
    const std::size_t at = bytes.find("data");
    ASSERT_NE(at, std::string::npos);
    auto put = [&](std::size_t where, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[where + i] = static_cast<char>(value >> (8 * i));
    };
    put(at + 4, 1u << 30);
    put(4, (1u << 30) + static_cast<std::uint32_t>(at));
    std::string claims = dir / "claims.wav";
    testing_support::write_bytes(claims, bytes);
    // Peak resident memory of one analyze in a process of its own, in KiB.
    auto peak = [](const std::string& path, std::string* out) {
        testing_support::ChildRun run = testing_support::run_child(
            {DORVEX_BINARY_DIR "/tools/dorvex-engine", "analyze", path, "0", "0", "1"});
        *out = run.out;
        return run.peak_kib;
    };
    std::string honest_out, claims_out;
    long honest_kib = peak(honest, &honest_out);
    long claims_kib = peak(claims, &claims_out);
    EXPECT_NE(honest_out.find("blocks: 1\n"), std::string::npos) << honest_out;
    // The file holds one second: that is what one block covers, the rest of the claim is not there.
    EXPECT_NE(claims_out.find("blocks: 1\n"), std::string::npos) << claims_out;
    EXPECT_NE(claims_out.find("success"), std::string::npos) << claims_out;
    // Before, the claim alone took 2 GiB; what the job holds no longer follows it.
    EXPECT_LT(claims_kib, honest_kib + 64 * 1024) << "honest " << honest_kib << " KiB, claiming " << claims_kib << " KiB";
}

TEST(LoadSession, StopSaysSkip) {
    libsox_ready();
    TempDir dir;
    std::string path = sox_make(dir / "long.wav", "-r 8000 -c 1 -b 16", "synth 120 sine 300");
    Completion done;
    // One frame per block: long enough to be stopped on the way.
    auto job = std::make_shared<LoadSession>(to_wide(path), 960000, done.callback(), 0, 0);
    job->stop();
    EXPECT_EQ(done.done, 1);
    EXPECT_EQ(status(), "skip");
    EXPECT_EQ(job->progress, 1.0);
    EXPECT_LT(job->peaks.size(), 960000u);
}

TEST(LoadSession, ResetEndsAJobWhoseFileBlocksInItsOpen) {
    libsox_ready();
    TempDir dir;
    // A FIFO that nobody writes: opening it for reading waits for a writer that never comes.
    std::string fifo = dir / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (int round = 0; round < 2; ++round) {
        Completion done;
        auto job = std::make_shared<LoadSession>(to_wide(fifo), 10, done.callback(), 0, 0);
        if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto stopped = std::async(std::launch::async, [&] { job->stop(); });
        ASSERT_EQ(stopped.wait_for(guard_time), std::future_status::ready) << "round " << round;
        EXPECT_EQ(done.done, 1);
        EXPECT_EQ(status(), "skip");
    }
}
