// Reading through the libav handler: files that ffmpeg made decode to ffmpeg's own 16-bit samples,
// seeking lands on the right samples, and the stream ends where it should.
#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/libav_decode.h"
#include "tests/engine/libav_support.h"

namespace {

using namespace libav_test;

struct Fixture {
    const char* name;
    const char* file;
    const char* options;  // ffmpeg's output options
    bool through_pipe;    // written to a pipe: the muxer cannot go back for the duration
    int seek_slack;       // sample frames by which a seek may miss: Matroska keeps milliseconds,
                          // and Vorbis frames vary in size, so nothing puts them back on a grid
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

const Fixture fixtures[] = {
    {"aac_m4a", "aac.m4a", "-c:a aac -b:a 128k", false, 0},
    {"mp3_mkv", "mp3.mkv", "-c:a libmp3lame -b:a 128k", false, 0},
    {"vorbis_mkv", "vorbis.mkv", "-c:a libvorbis -q:a 4", false, 23},
    {"aac_mkv_pipe", "pipe.mkv", "-c:a aac -b:a 128k -f matroska", true, 0},
};

class LibavDecodeFiles : public testing::TestWithParam<Fixture> {
public:
    static void SetUpTestSuite() {
        setup_libsox();
        dir = new TempDir();
        sox_make_wav(dir->file("in.wav"), 3);
        for (const Fixture& f : fixtures) {
            if (f.through_pipe) {
                int status = 0;
                run("ffmpeg -hide_banner -loglevel error -i " + quote(dir->file("in.wav")) + " " + f.options +
                        " - | cat > " + quote(dir->file(f.file)),
                    &status);
                ASSERT_EQ(status, 0);
            } else {
                ffmpeg_make(dir->file("in.wav"), f.options, dir->file(f.file));
            }
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static TempDir* dir;
};
TempDir* LibavDecodeFiles::dir = nullptr;

TEST_P(LibavDecodeFiles, SamplesEqualFfmpegsOwnDecode) {
    const Fixture& f = GetParam();
    const std::string path = dir->file(f.file);
    Read ours = sox_read_all(path);
    ASSERT_EQ(ours.channels, 2u);
    EXPECT_EQ(ours.rate, 44100u);
    std::vector<std::int16_t> ref = ffmpeg_s16(path);
    ASSERT_GT(ref.size(), 44100u * 2);

    long lag = find_lag(ours.samples, ref, 2);
    ASSERT_NE(lag, INT32_MIN) << "no alignment within 1 LSB";
    std::size_t overlap = 0;
    EXPECT_LE(max_difference(ours.samples, ref, lag, &overlap), 1);
    // Nothing of the three seconds of input is lost, the codec's tail included.
    EXPECT_GE(ours.samples.size(), 3u * 44100 * 2);
    EXPECT_EQ(overlap, ours.samples.size());

    if (f.through_pipe) {
        // No duration in the file: no length is declared, and reading ends with the stream, where
        // ffmpeg's decode ends too.
        EXPECT_EQ(ffprobe(path, "format=duration"), "N/A");
        EXPECT_EQ(ours.length, 0u);
        EXPECT_EQ(long(ours.samples.size()) + lag, long(ref.size()));
    } else {
        // A declared length is delivered exactly (ffmpeg's decode may go on into the codec's padding).
        EXPECT_EQ(ours.length, ours.samples.size());
    }
}

TEST_P(LibavDecodeFiles, SeekThenReadGivesTheSamplesAtTheNewPosition) {
    const Fixture& f = GetParam();
    const std::string path = dir->file(f.file);
    Read whole = sox_read_all(path);
    ASSERT_GT(whole.samples.size(), 2u * 44100 * 2);

    // Read a little, then jump backwards and forwards: each time the samples at the new position
    // come, with nothing left over from before. Vorbis in Matroska (milliseconds, frames of varying
    // size) lets the position miss by up to half a millisecond.
    sox_format_t* ft = sox_open_read(path.c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(ft, nullptr);
    ASSERT_TRUE(ft->seekable);
    std::vector<sox_sample_t> buf(3000);
    ASSERT_EQ(sox_read(ft, buf.data(), buf.size()), buf.size());
    long miss = 0;
    for (long frame : {61733L, 777L, 0L, 88200L}) {
        ASSERT_EQ(sox_seek(ft, frame * 2, SOX_SEEK_SET), SOX_SUCCESS) << frame;
        EXPECT_EQ(ft->olength, sox_uint64_t(frame) * 2);
        std::size_t n = sox_read(ft, buf.data(), buf.size());
        ASSERT_EQ(n, buf.size()) << frame;
        bool found = false;
        for (long d = 0; d <= f.seek_slack && !found; d = d > 0 ? -d : 1 - d) {
            if (frame + d < 0) continue;
            bool same = true;
            for (std::size_t i = 0; i < n && same; ++i) {
                same = std::abs((buf[i] >> 16) - whole.samples[(frame + d) * 2 + i]) <= 1;
            }
            if (same) {
                found = true;
                miss = d;
            }
        }
        EXPECT_TRUE(found) << "after a seek to frame " << frame;
    }
    // Reading on after the last seek runs to the same end as reading straight through.
    std::size_t rest = buf.size();
    while (std::size_t n = sox_read(ft, buf.data(), buf.size())) rest += n;
    EXPECT_NEAR(double(88200 * 2 + rest), double(whole.samples.size()), 2.0 * std::abs(miss));
    sox_close(ft);
}

TEST_P(LibavDecodeFiles, SeekPastTheEndEndsTheStream) {
    const Fixture& f = GetParam();
    const std::string path = dir->file(f.file);
    sox_format_t* ft = sox_open_read(path.c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(ft, nullptr);
    // Ten seconds on in a three-second file: either the seek fails or reading ends at once.
    if (sox_seek(ft, 441000 * 2, SOX_SEEK_SET) == SOX_SUCCESS) {
        std::vector<sox_sample_t> buf(4096);
        std::size_t total = 0;
        for (int i = 0; i < 100; ++i) total += sox_read(ft, buf.data(), buf.size());
        EXPECT_EQ(total, 0u);
    }
    sox_close(ft);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, LibavDecodeFiles, testing::ValuesIn(fixtures),
                         [](const testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

class LibavDecodeCases : public testing::Test {
protected:
    void SetUp() override {
        setup_libsox();
        log = dir.file("log.txt");
        init_logging(to_wide(log));
        sox_make_wav(dir.file("in.wav"), 2);
    }
    TempDir dir;
    std::string log;
};

TEST_F(LibavDecodeCases, VideoFirstOpensTheAudioStream) {
    const std::string path = dir.file("video.mp4");
    int status = 0;
    run("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=64x64:rate=10:duration=2 -i " +
            quote(dir.file("in.wav")) + " -map 0:v -map 1:a -c:v mpeg4 -c:a aac " + quote(path),
        &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(ffprobe(path, "stream=index"), "1");
    Read ours = sox_read_all(path);
    ASSERT_EQ(ours.channels, 2u);
    std::vector<std::int16_t> ref = ffmpeg_s16(path);
    long lag = find_lag(ours.samples, ref, 2);
    ASSERT_NE(lag, INT32_MIN);
    std::size_t overlap = 0;
    EXPECT_LE(max_difference(ours.samples, ref, lag, &overlap), 1);
    EXPECT_GE(overlap + 4096, ref.size());
}

TEST_F(LibavDecodeCases, NoAudioStreamFailsWithTheDecodersText) {
    const std::string path = dir.file("silent.mp4");
    int status = 0;
    run("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=64x64:rate=10:duration=1 -c:v mpeg4 " +
            quote(path),
        &status);
    ASSERT_EQ(status, 0);
    try {
        LibavDecode decoder{boost::filesystem::path(path)};
        FAIL() << "a file without audio opened";
    } catch (const kv_error& e) {
        EXPECT_EQ(e.message(), L"Can not open " + to_wide(path) + L".");
    }
    EXPECT_EQ(sox_open_read(path.c_str(), nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(count_of(read_text(log), "Decoder::FindDecoder()"), 0u);
}

TEST_F(LibavDecodeCases, UnrecognisedFileFailsAfterTheProbe) {
    const std::string path = dir.file("noise.m4a");
    {
        std::ofstream out(path, std::ios::binary);
        std::uint32_t x = 12345;
        for (int i = 0; i < 300000; ++i) {
            x = x * 1664525u + 1013904223u;
            out.put(static_cast<char>(x >> 24));
        }
    }
    EXPECT_EQ(sox_open_read(path.c_str(), nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(count_of(read_text(log), "Decoder::OpenFile() failed for file " + path), 1u);
}

TEST_F(LibavDecodeCases, ReadsOfAnySizeGiveTheSameBytes) {
    const std::string path = dir.file("a.m4a");
    ffmpeg_make(dir.file("in.wav"), "-c:a aac", path);
    std::vector<std::uint8_t> one(100001), two(100001);
    {
        LibavDecode decoder{boost::filesystem::path(path)};
        EXPECT_EQ(decoder.channels, 2);
        EXPECT_EQ(decoder.rate, 44100.0);
        EXPECT_EQ(decoder.frames, 88200u);
        ASSERT_EQ(decoder.read(one.data(), 100001), 100001u);
    }
    {
        LibavDecode decoder{boost::filesystem::path(path)};
        ASSERT_EQ(decoder.read(two.data(), 1), 1u);
        ASSERT_EQ(decoder.read(two.data() + 1, 100000), 100000u);
    }
    EXPECT_EQ(one, two);
}

TEST_F(LibavDecodeCases, LosslessSamplesArriveShiftedToThirtyTwoBits) {
    // WAV through the handler (file type "ffmpeg"): PCM comes out unchanged, times 65,536.
    Read ours = sox_read_all(dir.file("in.wav"), "ffmpeg");
    Read stock = sox_read_all(dir.file("in.wav"));
    EXPECT_EQ(ours.length, 2u * 88200);
    EXPECT_EQ(ours.samples, stock.samples);
}

}  // namespace
