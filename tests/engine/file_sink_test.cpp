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
    return FileSink(*edit_params("in.wav", std::move(out)));
}

}  // namespace

TEST(FileSink, CopiesTheOutputParameters) {
    libsox_ready();
    auto params = edit_params("in.wav", file("out.wav"));
    params->files.back()->volume = 3;
    params->files.back()->signal.rate = 22050;
    params->files.back()->encoding.bits_per_sample = 8;
    char comment[] = "Title=x";
    sox_append_comment(&params->files.back()->oob.comments, comment);
    FileSink sink(*params);
    EXPECT_EQ(sink.filename, "out.wav");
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
        EXPECT_EQ(e.message(), L"FileSink: TaskParameters do not inclue any information for output file.");
    }
}

TEST(FileSink, WritesAFileThatReadsBack) {
    libsox_ready();
    TempDir dir;
    FileSink sink = pcm16_sink(dir / "out.wav", 2);
    sink.open();
    std::vector<sox_sample_t> samples = {1 << 16, -(1 << 16), 5 << 16, -(5 << 16)};
    EXPECT_EQ(sink.output->write(samples.data(), 0), 0u);
    EXPECT_EQ(sink.output->format->olength, 0u);
    EXPECT_EQ(sink.output->write(samples.data(), samples.size()), 4u);
    EXPECT_EQ(sink.output->format->olength, 4u);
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
    EXPECT_FALSE(sink.output);
}

TEST(FileSink, AFullDiskShowsAsAShortWriteWithItsError) {
    libsox_ready();
    FileSink sink = pcm16_sink("/dev/full", 1, "wav");
    sink.open();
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
    EXPECT_EQ(sink.output->write(samples.data(), samples.size()), samples.size());
    EXPECT_EQ(sink.output->failure(), L"");
    std::wstring closed = sink.output->close();
    EXPECT_NE(closed.find(L"/dev/full"), std::wstring::npos) << to_ansi(closed);
}
