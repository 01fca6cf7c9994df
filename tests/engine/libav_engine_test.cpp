// The engine's own edit jobs through the libav handler, run as `dorvex-engine` runs them: M4A, MP4
// and Matroska out, M4A in (with the engine's seek in place of a leading trim), and the engine without
// the libraries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/engine/libav_support.h"
#include "tests/support/files.h"

namespace {

using namespace libav_test;

const std::string engine_tool = std::string(DORVEX_BINARY_DIR) + "/tools/dorvex-engine";

// Runs one engine command; the last line of the tool's output (the status text) goes to `status`.
int engine(const std::string& command, std::string* status = nullptr, const std::string& environment = "") {
    int code = 0;
    std::string out = run(environment + " " + quote(engine_tool) + " " + command + " 2>&1", &code);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (status) *status = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    return code;
}

struct Output {
    const char* file;
    const char* codec;
    int frame_size;
};

void PrintTo(const Output& o, std::ostream* os) { *os << o.file; }

class LibavEngineEdit : public testing::TestWithParam<Output> {
protected:
    TempDir dir;
};

TEST_P(LibavEngineEdit, FfprobeReadsWhatTheEditJobWrote) {
    const Output& o = GetParam();
    const std::string in = dir.file("in.wav"), out = dir.file(o.file);
    sox_make_wav(in, 2.5);
    std::string status;
    ASSERT_EQ(engine("edit " + quote(in) + " " + quote(out), &status), 0) << status;
    EXPECT_EQ(status, "success");
    EXPECT_EQ(ffprobe(out, "stream=codec_name"), o.codec);
    EXPECT_EQ(ffprobe(out, "stream=sample_rate"), "44100");
    EXPECT_EQ(ffprobe(out, "stream=channels"), "2");
    EXPECT_NEAR(std::stod(ffprobe(out, "format=duration")), 2.5, double(o.frame_size) / 44100);
}

INSTANTIATE_TEST_SUITE_P(Containers, LibavEngineEdit,
                         testing::Values(Output{"out.m4a", "aac", 1024}, Output{"out.mp4", "aac", 1024},
                                         Output{"out.mkv", "vorbis", 1024}),
                         [](const testing::TestParamInfo<Output>& info) {
                             std::string name = info.param.file;
                             return name.substr(name.find('.') + 1);
                         });

class LibavEngineCases : public testing::Test {
protected:
    void SetUp() override {
        sox_make_wav(dir.file("in.wav"), 3);
        ffmpeg_make(dir.file("in.wav"), "-c:a aac -b:a 128k", dir.file("in.m4a"));
    }
    TempDir dir;
};

TEST_F(LibavEngineCases, EditFromM4aEqualsFfmpegsDecode) {
    const std::string out = dir.file("out.wav");
    std::string status;
    ASSERT_EQ(engine("edit " + quote(dir.file("in.m4a")) + " " + quote(out), &status), 0) << status;
    std::vector<std::int16_t> ours = ffmpeg_s16(out), ref = ffmpeg_s16(dir.file("in.m4a"));
    ASSERT_GE(ours.size(), 3u * 44100 * 2);
    std::size_t overlap = 0;
    EXPECT_LE(max_difference(ours, ref, 0, &overlap), 1);
    EXPECT_EQ(overlap, ours.size());
}

TEST_F(LibavEngineCases, LeadingTrimSeeksToTheSamplesThere) {
    // The engine seeks the M4A instead of trimming: the output starts exactly 1.5 s in. The AAC
    // decoder fills noise-substituted bands from a generator that a seek restarts, so that after a
    // seek such bands differ by a few LSB from a straight read: the fixture has none.
    const std::string in = dir.file("plain.m4a"), out = dir.file("trimmed.wav");
    ffmpeg_make(dir.file("in.wav"), "-c:a aac -b:a 128k -aac_pns 0", in);
    std::string status;
    ASSERT_EQ(engine("edit " + quote(in) + " " + quote(out) + " trim 1.5", &status), 0) << status;
    std::vector<std::int16_t> ours = ffmpeg_s16(out), ref = ffmpeg_s16(in);
    const long start = 66150 * 2;
    ASSERT_GT(ours.size(), 44100u * 2);
    std::size_t overlap = 0;
    EXPECT_LE(max_difference(ours, ref, start, &overlap), 1);
    EXPECT_EQ(overlap, ours.size());
    EXPECT_EQ(ours.size(), 3u * 44100 * 2 - start);
}

TEST_F(LibavEngineCases, WithoutTheLibrariesWavRunsAndM4aFails) {
    const std::string absent = "DORVEX_LIBAV_LIBRARIES=libavformat-absent.so:libavcodec-absent.so:libavutil-absent.so";
    std::string status;
    EXPECT_EQ(engine("edit " + quote(dir.file("in.wav")) + " " + quote(dir.file("out.wav")), &status, absent), 0)
        << status;
    EXPECT_EQ(status, "success");
    // The handler fails the open and says why; the job's error names the output, never the
    // temporary file that an edit writes first.
    EXPECT_EQ(engine("edit " + quote(dir.file("in.wav")) + " " + quote(dir.file("out.m4a")), &status, absent), 1);
    EXPECT_EQ(status, "Can not open " + dir.file("out.m4a") + ": Can't load decode/encode engine.");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.m4a")));
    EXPECT_EQ(engine("edit " + quote(dir.file("in.m4a")) + " " + quote(dir.file("back.wav")), &status, absent), 1);
    EXPECT_EQ(status, "Can not open " + dir.file("in.m4a") + ": Can't load decode/encode engine.");
}

}  // namespace

TEST_F(LibavEngineCases, AStreamEndsWhereItsAudioEndsUnlessOnlyTheCodecsTailIsMissing) {
    // A second of audio whose header claims more: by the codec's tail (a few milliseconds, padded
    // with silence up to the claim, as every such stream is read) or by far more (the stream ends
    // where its audio does, instead of ten minutes of silence reported as "success").
    setup_libsox();
    sox_make_wav(dir.file("second.wav"), 1);
    const std::string honest = dir.file("honest.mkv");
    ffmpeg_make(dir.file("second.wav"), "-c:a libvorbis", honest);
    const Read whole = sox_read_all(honest);
    ASSERT_GT(whole.length, 0u);
    ASSERT_EQ(whole.samples.size(), whole.length) << "the declared length is delivered";
    // Everything the stream holds, whatever it declares: ffmpeg's own decode goes on to its end.
    const std::size_t audio = ffmpeg_s16(honest).size();
    const double seconds = double(whole.length) / (2 * 44100);

    struct Case {
        const char* name;
        double declared;       // seconds
        bool padded;           // delivers the declared length; else the stream ends with its audio
    };
    const Case cases[] = {
        {"a tail of 20 ms more", seconds + 0.02, true},
        {"ten minutes", 600, false},
        {"a day", 86400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lying = dir.file("lying.mkv");
        std::filesystem::copy_file(honest, lying, std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(testing_support::declare_matroska_duration(lying, c.declared)) << "no duration in " << lying;
        const Read read = sox_read_all(lying);
        EXPECT_NEAR(double(read.length) / (2 * 44100), c.declared, 0.001);
        if (c.padded) {
            EXPECT_EQ(read.samples.size(), read.length);
        } else {
            EXPECT_GE(read.samples.size(), whole.samples.size());
            EXPECT_LE(read.samples.size(), audio);
        }
    }

    // The engine's edit of the ten-minute claim: a second of audio, reported as it is.
    const std::string lying = dir.file("lying.mkv"), out = dir.file("lying.wav");
    std::filesystem::copy_file(honest, lying, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(testing_support::declare_matroska_duration(lying, 600)) << "no duration in " << lying;
    std::string status;
    ASSERT_EQ(engine("edit " + quote(lying) + " " + quote(out), &status), 0) << status;
    EXPECT_EQ(status, "success");
    const Read written = sox_read_all(out);
    EXPECT_GE(written.samples.size(), whole.samples.size());
    EXPECT_LE(written.samples.size(), audio);
}
