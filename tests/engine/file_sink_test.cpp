/*
 * Tests the output end of an engine job: a FileSink is built from a parsed parameter set, copies
 * the output file's settings, opens that file through libsox on open() and writes interleaved
 * samples through its output object. Each test builds parameters with the shared fixtures, then
 * opens, writes, flushes or closes. Failures come back in two ways: as a kv_error from the
 * constructor or open(), or as a wide-string message from the output's write failure or close. The
 * last test checks that a recording's WAV header stays current while the file is still open,
 * unlike an edit's.
 */
#include "engine/file_sink.h"

#include <gtest/gtest.h>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "job_fixtures.h"

using namespace job_fixtures;

namespace {

// A sink of 8000 Hz 16-bit signed samples into `path`, the rest as the parser leaves it.
FileSink pcm16_sink(const std::string& path, unsigned channels, const std::string& type = std::string()) {
    auto out = file(path, type);
    out->signal.rate = 8000;
    out->signal.channels = channels;
    out->encoding.encoding = SOX_ENCODING_SIGN2;
    out->encoding.bits_per_sample = 16;
    // The sink reads its settings from the output, the last of the two files that edit_params
    // builds.
    return FileSink(*edit_params("in.wav", std::move(out)));
}

// The byte count of a WAV file's data chunk as its header on the disk says.
std::uint32_t wav_data_bytes(const std::string& path) {
    std::vector<char> bytes = file_bytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find("data");
    // The returned all-ones value marks a header with no data tag, or one cut off before its four
    // count bytes.
    if (at == std::string::npos || at + 8 > text.size()) return 0xFFFFFFFFu;
    std::uint32_t value = 0;
    // The count is little-endian: the byte at at+7 ends up most significant. For example, bytes 00
    // 7D 00 00 give 0x7D00, which is 32000.
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(text[at + 4 + i]);
    return value;
}

}  // namespace

TEST(FileSink, CopiesTheOutputParameters) {
    libsox_ready();
    auto params = edit_params("in.wav", file("out.wav"));
    // The output's volume of 3 is set but not taken: the sink still reports HUGE_VAL below.
    params->files.back()->volume = 3;
    params->files.back()->signal.rate = 22050;
    params->files.back()->encoding.bits_per_sample = 8;
    char comment[] = "Title=x";
    sox_append_comment(&params->files.back()->oob.comments, comment);
    FileSink sink(*params);
    EXPECT_EQ(sink.filename, "out.wav");
    // No type was given to file(), so the type is left for the file name to decide.
    EXPECT_EQ(sink.filetype, "");
    EXPECT_EQ(sink.volume, HUGE_VAL);
    EXPECT_EQ(sink.signal.rate, 22050);
    EXPECT_EQ(sink.encoding.bits_per_sample, 8u);
    EXPECT_TRUE(sink.writing);
    EXPECT_EQ(sink.frames_written, 0u);
    // The comments are the sink's own copy.
    ASSERT_NE(sink.oob.comments, nullptr);
    EXPECT_NE(sink.oob.comments, params->files.back()->oob.comments);
    EXPECT_STREQ(sink.oob.comments[0], "Title=x");
}

TEST(FileSink, NoFileIsRefused) {
    TaskParameters empty;
    try {
        FileSink sink(empty);
        FAIL();
    } catch (const kv_error& e) {
        // The message is compared word for word, so it must match the sink's text exactly.
        EXPECT_EQ(e.message(), L"FileSink: TaskParameters do not inclue any information for output file.");
    }
}

TEST(FileSink, WritesAFileThatReadsBack) {
    libsox_ready();
    TempDir dir;
    FileSink sink = pcm16_sink(dir / "out.wav", 2);
    sink.open();
    // Each value is a multiple of 1 << 16, so it survives the 16-bit file unchanged and reads back
    // equal.
    std::vector<sox_sample_t> samples = {1 << 16, -(1 << 16), 5 << 16, -(5 << 16)};
    EXPECT_EQ(sink.output->write(samples.data(), 0), 0u);
    EXPECT_EQ(sink.output->format->olength, 0u);
    EXPECT_EQ(sink.output->write(samples.data(), samples.size()), 4u);
    // olength counts samples, not frames: these 4 samples are 2 stereo frames.
    EXPECT_EQ(sink.output->format->olength, 4u);
    // An empty string from close() means success.
    EXPECT_EQ(sink.output->close(), L"");
    sink.output.reset();
    EXPECT_EQ(samples_of(dir / "out.wav"), samples);
}

TEST(FileSink, AFolderThatDoesNotExistCannotBeOpened) {
    libsox_ready();
    TempDir dir;
    std::string target = dir / "no/such/folder/out.wav";
    FileSink sink = pcm16_sink(target, 1);
    try {
        sink.open();
        FAIL();
    } catch (const kv_error& e) {
        // libsox's reason comes along.
        EXPECT_EQ(e.message(), L"Can not open " + to_wide(target) + L": No such file or directory.");
    }
    // A failed open() leaves no output object behind.
    EXPECT_FALSE(sink.output);
}

TEST(FileSink, AFullDiskShowsAsAShortWriteWithItsError) {
    libsox_ready();
    // /dev/full opens but every write to it fails with ENOSPC. The type is given because the path
    // has no extension.
    FileSink sink = pcm16_sink("/dev/full", 1, "wav");
    sink.open();
    // This is 200000 bytes at 16 bits, more than the buffer holds, so part of the write reaches
    // the device and fails.
    std::vector<sox_sample_t> samples(100000, 1 << 20);
    std::size_t written = sink.output->write(samples.data(), samples.size());
    EXPECT_LT(written, samples.size());
    std::wstring failure = sink.output->failure();
    EXPECT_NE(failure.find(L"/dev/full"), std::wstring::npos) << to_ansi(failure);
    EXPECT_NE(failure.find(to_wide(std::strerror(ENOSPC))), std::wstring::npos) << to_ansi(failure);
    EXPECT_FALSE(sink.output->close().empty());
}

TEST(FileSink, AFullDiskIsFoundAtCloseWhenEverythingFitInTheBuffer) {
    libsox_ready();
    FileSink sink = pcm16_sink("/dev/full", 1, "wav");
    sink.open();
    std::vector<sox_sample_t> samples(10, 1 << 20);
    // Ten 16-bit samples (20 bytes) stay in the buffer, so the write reports them all and records
    // no failure yet.
    EXPECT_EQ(sink.output->write(samples.data(), samples.size()), samples.size());
    EXPECT_EQ(sink.output->failure(), L"");
    // Closing flushes the buffer, and only then does the device refuse the bytes.
    std::wstring closed = sink.output->close();
    EXPECT_NE(closed.find(L"/dev/full"), std::wstring::npos) << to_ansi(closed);
}

TEST(FileSink, ARecordingsWavHeaderCountsWhatWasWrittenWhileItRuns) {
    libsox_ready();
    TempDir dir;
    const std::string path = dir / "rec.wav";
    FileSink sink = pcm16_sink(path, 2);
    sink.use = OutputUse::recording;
    sink.open();
    // 2.5 s at 8000 Hz stereo, in blocks of 0.1 s; the file is read while it is still open, as a
    // player would read it after the process was killed.
    std::vector<sox_sample_t> block(1600, 1 << 24);
    std::vector<std::size_t> seen;
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(sink.output->write(block.data(), block.size()), block.size());
        seen.push_back(wav_data_bytes(path));
    }
    // Brought up to date after each second of audio (32000 bytes): nothing counted before, then
    // 1 s, then 2 s.
    const std::uint32_t unknown = seen[0];
    // After 9 blocks (0.9 s) the header still holds whatever value it had at the start.
    EXPECT_EQ(seen[8], unknown);
    // After the 10th block, 1 s is counted: 8000 frames × 2 channels × 2 bytes = 32000 bytes.
    EXPECT_EQ(seen[9], 32000u);
    EXPECT_EQ(seen[18], 32000u);
    EXPECT_EQ(seen[19], 64000u);
    EXPECT_EQ(seen[24], 64000u);
    // A reader trusts the header, so it sees 64000 bytes, which is 32000 samples, even though 2.5
    // s are written.
    EXPECT_EQ(samples_of(path).size(), 32000u);
    sink.output->flush();
    // flush() brings the header up to all 2.5 s: 20000 frames × 4 bytes = 80000.
    EXPECT_EQ(wav_data_bytes(path), 80000u);
    EXPECT_EQ(sink.output->close(), L"");
    EXPECT_EQ(samples_of(path).size(), 40000u);
    // An edit's file gets its header at the end only.
    FileSink edited = pcm16_sink(dir / "edit.wav", 2);
    edited.open();
    for (int i = 0; i < 15; ++i) ASSERT_EQ(edited.output->write(block.data(), block.size()), block.size());
    // 1.5 s of an edit leaves the header at its starting value.
    EXPECT_EQ(wav_data_bytes(dir / "edit.wav"), unknown);
}
