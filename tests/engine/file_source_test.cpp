/*
 * Tests the input end of an engine job: a SingleFileSource opens the one input file of a parsed
 * parameter set through libsox. It reports the file's length in frames, its duration and position
 * in seconds, and its signal and encoding. Reads fill the caller's buffer with interleaved
 * samples, each scaled by the input's volume exactly as scale_sample does; scale_sample rounds,
 * saturates and counts clips. Seeks take a sample index or a time and land on a frame boundary.
 * input_buffer_size picks a read buffer size from the channel count and rate.
 */
#include "engine/file_source.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "job_fixtures.h"

using namespace job_fixtures;

namespace {

std::shared_ptr<TaskParameters> two_files(const std::string& in, double volume = HUGE_VAL) {
    auto params = edit_params(in, file("out.wav"));
    // The volume goes on the input, the first file. HUGE_VAL is what the source reports back as
    // its volume when none was set.
    params->files.front()->volume = volume;
    return params;
}

// Returns the kv_error message, or a marker string when nothing was thrown. Any other kind of
// exception passes through.
std::wstring error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const kv_error& e) {
        return e.message();
    }
    return L"(nothing thrown)";
}

}  // namespace

TEST(FileSource, LengthDurationAndPositionInFrames) {
    libsox_ready();
    TempDir dir;
    std::string in = sox_make(dir / "a.wav", "-r 44100 -c 2 -b 16", "synth 2 sine 440");
    SingleFileSource source(*two_files(in));
    // 2 s at 44100 Hz is 88200 frames, whatever the channel count.
    EXPECT_EQ(source.length(), 88200u);
    EXPECT_DOUBLE_EQ(source.duration(), 2.0);
    EXPECT_DOUBLE_EQ(source.position(), 0.0);
    std::vector<sox_sample_t> buffer(44100);
    EXPECT_EQ(source.read(buffer.data(), buffer.size()), 44100u);
    // 44100 samples are 22050 stereo frames, which is 0.5 s.
    EXPECT_DOUBLE_EQ(source.position(), 0.5);
    EXPECT_TRUE(source.start());
    EXPECT_EQ(source.volume(), HUGE_VAL);
    EXPECT_EQ(source.signal()->rate, 44100);
    EXPECT_EQ(source.signal()->channels, 2u);
    EXPECT_EQ(source.encoding()->bits_per_sample, 16u);
    // A file has no level meter.
    double high = 7, low = 7;
    // A false return leaves both outputs as the caller set them.
    EXPECT_FALSE(source.levels(&high, &low));
    EXPECT_EQ(high, 7);
    // Reading to the end raises the end flag; the position stops at the length.
    while (source.read(buffer.data(), buffer.size()) > 0) {
    }
    EXPECT_TRUE(source.is_eof());
    EXPECT_DOUBLE_EQ(source.position(), 2.0);
}

TEST(FileSource, UnknownLengthKeepsPositionAtZero) {
    libsox_ready();
    TempDir dir;
    // A WAV written to a pipe carries no length.
    std::string in = dir / "piped.wav";
    ASSERT_EQ(shell("sox -R -n -r 8000 -c 1 -b 16 -t wav - synth 1 sine 300 | cat > '" + in + "'"), 0);
    SingleFileSource source(*two_files(in));
    // The rest only holds when libsox finds no length in the header, so the test skips otherwise.
    if (source.signal()->length != 0) GTEST_SKIP() << "libsox found the length of the piped file";
    EXPECT_EQ(source.length(), 0u);
    std::vector<sox_sample_t> buffer(4000);
    EXPECT_EQ(source.read(buffer.data(), buffer.size()), 4000u);
    // With no known length, reads still deliver samples, but position and duration both stay at
    // zero.
    EXPECT_DOUBLE_EQ(source.position(), 0.0);
    EXPECT_DOUBLE_EQ(source.duration(), 0.0);
}

TEST(FileSource, VolumeRoundsHalfAwayFromZeroAndSaturates) {
    struct {
        sox_sample_t in;
        double factor;
        sox_sample_t out;
        std::uint64_t clips;
    } cases[] = {
        {3, 0.5, 2, 0},           {-3, 0.5, -2, 0},          {1500000000, 2, SOX_SAMPLE_MAX, 1},
        {-1500000000, 2, SOX_SAMPLE_MIN, 1}, {1000, -1, -1000, 0}, {SOX_SAMPLE_MIN, -1, SOX_SAMPLE_MAX, 1},
        {12345, 1, 12345, 0},     {5, 0.1, 1, 0},            {-5, 0.1, -1, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t clips = 0;
        EXPECT_EQ(scale_sample(c.in, c.factor, clips), c.out) << c.in << " x " << c.factor;
        EXPECT_EQ(clips, c.clips) << c.in << " x " << c.factor;
    }
}

TEST(FileSource, VolumeAppliesToWhatIsRead) {
    libsox_ready();
    TempDir dir;
    // At 0.9 of full scale, the volume of 2.0 drives some samples past the limits, so clips are
    // counted.
    std::string in = sox_make(dir / "a.wav", "-r 8000 -c 1 -b 16", "synth 0.5 sine 300 vol 0.9");
    std::vector<sox_sample_t> plain = samples_of(in);
    for (double volume : {1.0, -1.0, 0.5, 2.0}) {
        SingleFileSource source(*two_files(in, volume));
        EXPECT_EQ(source.volume(), volume);
        // The buffer has room to spare, so the count returned is the file's true sample count.
        std::vector<sox_sample_t> got(plain.size() + 10);
        ASSERT_EQ(source.read(got.data(), got.size()), plain.size());
        std::uint64_t clips = 0, expected_clips = 0;
        for (std::size_t i = 0; i < plain.size(); ++i)
            ASSERT_EQ(got[i], scale_sample(plain[i], volume, expected_clips)) << "sample " << i << " volume " << volume;
        // At volume 1.0 no clip is expected. Otherwise the source's clip count must equal the sum
        // that scale_sample gives.
        EXPECT_EQ(source.input->volume_clips, volume == 1.0 ? 0 : expected_clips);
        (void)clips;
    }
}

TEST(FileSource, SeekRoundsToAFrame) {
    libsox_ready();
    TempDir dir;
    std::string in = sox_make(dir / "a.wav", "-r 8000 -c 2 -b 16", "synth 1 sine 300 sine 500");
    std::vector<sox_sample_t> all = samples_of(in);
    SingleFileSource source(*two_files(in));
    // 1001 samples on two channels rounds down to frame 500, and reading resumes at that frame's
    // first sample, 1000.
    ASSERT_TRUE(source.seek(1001));
    EXPECT_EQ(source.frame_position, 500u);
    sox_sample_t pair[2];
    ASSERT_EQ(source.read(pair, 2), 2u);
    EXPECT_EQ(pair[0], all[1000]);
    EXPECT_EQ(pair[1], all[1001]);
    ASSERT_TRUE(source.seek_time(0.25));
    // 0.25 s at 8000 Hz is frame 2000, and its first sample is interleaved index 4000.
    EXPECT_EQ(source.frame_position, 2000u);
    ASSERT_EQ(source.read(pair, 2), 2u);
    EXPECT_EQ(pair[0], all[4000]);
}

TEST(FileSource, AFileThatCannotSeekKeepsItsPosition) {
    libsox_ready();
    TempDir dir;
    std::string in = sox_make(dir / "a.voc", "-r 8000 -c 1 -b 16", "synth 1 sine 300");
    SingleFileSource source(*two_files(in));
    std::vector<sox_sample_t> buffer(100);
    ASSERT_EQ(source.read(buffer.data(), 100), 100u);
    // libsox cannot seek this VOC file, so seek() returns false and the position keeps the 100
    // mono frames already read.
    EXPECT_FALSE(source.seek(4000));
    EXPECT_EQ(source.frame_position, 100u);
}

TEST(FileSource, RefusesOtherThanOneInputAndAMissingFile) {
    libsox_ready();
    TempDir dir;
    std::string in = sox_make(dir / "a.wav", "-r 8000 -c 1", "synth 0.1 sine 300");
    auto three = two_files(in);
    // Putting a second input ahead of the pair gives three files, which the constructor refuses.
    three->files.insert(three->files.begin(), file(in));
    EXPECT_EQ(error_of([&] { SingleFileSource s(*three); }),
              L"SingleFileSource: TaskParameters include invalid information for input file.");
    std::string missing = dir / "missing.wav";
    EXPECT_EQ(error_of([&] { SingleFileSource s(*two_files(missing)); }),
              L"Can not open " + to_wide(missing) + L": No such file or directory.");
}

TEST(FileSource, BufferSizeFollowsRateAndChannels) {
    EXPECT_EQ(input_buffer_size(2, 44100), 8192u);
    EXPECT_EQ(input_buffer_size(1, 8000), 1024u);
    EXPECT_EQ(input_buffer_size(2, 48000), 8192u);
    EXPECT_EQ(input_buffer_size(2, 192000), 34816u);
    // Even an extreme rate gives a buffer no larger than 65536.
    EXPECT_EQ(input_buffer_size(2, 1e7), 65536u);
    // An input without a channel count still gets a buffer.
    EXPECT_EQ(input_buffer_size(0, 44100), 4096u);
}

TEST(FileSource, ChannelCountIsSetOnlyWhenUnknown) {
    libsox_ready();
    TempDir dir;
    std::string in = sox_make(dir / "a.wav", "-r 8000 -c 2", "synth 0.1 sine 300");
    SingleFileSource source(*two_files(in));
    // The file already declares two channels, so the call leaves them alone.
    source.set_channels(1);
    EXPECT_EQ(source.signal()->channels, 2u);
    // The null input opened without a channel count takes the one it is given.
    auto params = edit_params("", file("out.wav"));
    // The null type reads no file, so an empty name is enough. With no channel count given, it
    // opens with zero channels.
    params->files.front()->filetype = "null";
    params->files.front()->signal.rate = 8000;
    SingleFileSource null_source(*params);
    EXPECT_EQ(null_source.signal()->channels, 0u);
    EXPECT_GT(sox_get_globals()->bufsiz, 0u);
    null_source.set_channels(3);
    EXPECT_EQ(null_source.signal()->channels, 3u);
}
