// Writing through the libav handler: ffprobe reads what was written, the audio survives, the last
// partial frame is kept, and the handler's 16-bit conversion and quality mapping hold.
#include <cmath>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/libav_encode.h"
#include "engine/libav_format.h"
#include "tests/engine/libav_support.h"

namespace {

using namespace libav_test;

// Copies `in` to `out` through libsox in pieces of `piece` samples; the output's compression is
// `compression` (HUGE_VAL: none given).
bool sox_copy(const std::string& in, const std::string& out, double compression = HUGE_VAL,
              const char* out_type = nullptr, std::size_t piece = 4000) {
    sox_format_t* input = sox_open_read(in.c_str(), nullptr, nullptr, nullptr);
    if (input == nullptr) return false;
    sox_encodinginfo_t encoding{};  // the initialiser sets only some fields
    sox_init_encodinginfo(&encoding);
    encoding.compression = compression;
    sox_format_t* output = sox_open_write(out.c_str(), &input->signal, &encoding, out_type, nullptr, nullptr);
    if (output == nullptr) {
        sox_close(input);
        return false;
    }
    std::vector<sox_sample_t> buf(piece);
    bool ok = true;
    while (std::size_t n = sox_read(input, buf.data(), buf.size())) ok = ok && sox_write(output, buf.data(), n) == n;
    sox_close(output);
    sox_close(input);
    return ok;
}

// Signal-to-noise ratio of `decoded` against `original` in dB, at the best alignment within +-2048
// sample frames (the codec's delay, when the container does not hide it).
double snr_db(const std::vector<std::int16_t>& original, const std::vector<std::int16_t>& decoded, unsigned channels) {
    const long ch = static_cast<long>(channels);
    const long from = 8192 * ch, count = 16384 * ch;
    double best = -1e9;
    for (long lag = -2048; lag <= 2048; ++lag) {
        long shift = lag * ch;
        if (from + shift < 0 || from + shift + count > static_cast<long>(decoded.size())) continue;
        double signal = 0, noise = 0;
        for (long i = from; i < from + count; ++i) {
            double s = original[i], d = decoded[i + shift];
            signal += s * s;
            noise += (s - d) * (s - d);
        }
        best = std::max(best, 10 * std::log10(signal / std::max(noise, 1.0)));
    }
    return best;
}

struct Target {
    const char* file;
    const char* codec;  // ffprobe's codec_name
    int rate;
    int channels;
    int frame_size;  // sample frames per codec frame: the duration's tolerance
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.file; }

class LibavEncodeTargets : public testing::TestWithParam<Target> {
protected:
    void SetUp() override { setup_libsox(); }
    TempDir dir;
};

TEST_P(LibavEncodeTargets, FfprobeReadsCodecRateChannelsAndDuration) {
    const Target& t = GetParam();
    const std::string in = dir.file("in.wav"), out = dir.file(t.file);
    // 2.5 s: the last codec frame is a partial one.
    sox_make_wav(in, 2.5, t.rate, t.channels);
    ASSERT_TRUE(sox_copy(in, out));
    EXPECT_EQ(ffprobe(out, "stream=codec_name"), t.codec);
    EXPECT_EQ(ffprobe(out, "stream=sample_rate"), std::to_string(t.rate));
    EXPECT_EQ(ffprobe(out, "stream=channels"), std::to_string(t.channels));
    double duration = std::stod(ffprobe(out, "format=duration"));
    EXPECT_NEAR(duration, 2.5, double(t.frame_size) / t.rate);
    // The audio itself survives the codec.
    std::vector<std::int16_t> original = ffmpeg_s16(in), decoded = ffmpeg_s16(out);
    EXPECT_NEAR(double(decoded.size()), double(original.size()), 2.0 * t.frame_size * t.channels);
    EXPECT_GT(snr_db(original, decoded, t.channels), 20.0);
}

INSTANTIATE_TEST_SUITE_P(Containers, LibavEncodeTargets,
                         // AVI keeps no priming information: its MP3 carries the encoder's delay.
                         testing::Values(Target{"out.m4a", "aac", 44100, 2, 1024}, Target{"out.mp4", "aac", 48000, 1, 1024},
                                         Target{"out.mkv", "vorbis", 44100, 2, 1024},
                                         Target{"out.mpg", "mp2", 44100, 2, 1152},
                                         Target{"out.avi", "mp3", 44100, 2, 2 * 1152}),
                         [](const testing::TestParamInfo<Target>& info) {
                             std::string name = info.param.file;
                             return name.substr(name.find('.') + 1);
                         });

class LibavEncodeCases : public testing::Test {
protected:
    void SetUp() override {
        setup_libsox();
        log = dir.file("log.txt");
        init_logging(to_wide(log));
    }
    TempDir dir;
    std::string log;
};

TEST_F(LibavEncodeCases, SixteenBitConversionRoundsAndCountsClips) {
    // WAV through the handler (file type "ffmpeg"): a PCM codec, so the 16-bit values come back exactly.
    const std::string out = dir.file("exact.wav");
    sox_signalinfo_t signal{44100, 1, 16, 0, nullptr};
    sox_encodinginfo_t encoding{};  // the initialiser sets only some fields
    sox_init_encodinginfo(&encoding);
    sox_format_t* ft = sox_open_write(out.c_str(), &signal, &encoding, "ffmpeg", nullptr, nullptr);
    ASSERT_NE(ft, nullptr);
    const sox_sample_t cases[] = {0x7fff8000, 0x7fff7fff, INT32_MIN, 0x00008000, 0x00007fff, -0x8000, -0x8001, 0x12345678};
    const std::int16_t expected[] = {32767, 32767, -32768, 1, 0, 0, -1, 0x1234};
    EXPECT_EQ(sox_write(ft, cases, 8), 8u);
    // Then a ramp in odd pieces, more than one PCM packet and not a multiple of one.
    std::vector<sox_sample_t> ramp(20001);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<sox_sample_t>((i % 65536) - 32768) * 65536;
    for (std::size_t at = 0; at < ramp.size(); at += 777) {
        std::size_t n = std::min<std::size_t>(777, ramp.size() - at);
        ASSERT_EQ(sox_write(ft, ramp.data() + at, n), n);
    }
    EXPECT_EQ(ft->clips, 1u);
    sox_close(ft);

    Read back = sox_read_all(out);  // libsox's own WAV reader
    ASSERT_EQ(back.samples.size(), 8 + ramp.size());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(back.samples[i], expected[i]) << "case " << i;
    for (std::size_t i = 0; i < ramp.size(); ++i) ASSERT_EQ(back.samples[8 + i], ramp[i] >> 16) << i;
}

TEST_F(LibavEncodeCases, PartialFramesStayInTheFifoAndTheLastIsKept) {
    const std::string out = dir.file("short.m4a");
    {
        LibavEncode encoder(boost::filesystem::path(out), 44100, 2, 0);
        EXPECT_EQ(encoder.frame_bytes, 4096u);
        std::vector<std::int16_t> samples(5000);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.05));
        ASSERT_TRUE(encoder.write(samples.data(), 10000));
        // Two frames went to the codec; 1,808 bytes wait for the next write or the end.
        EXPECT_EQ(encoder.fifo.size() - encoder.fifo_start, 1808u);
        EXPECT_EQ(encoder.next_pts, 2048);
    }
    // The partial last frame is in the file: four packets (the priming one, two full ones and the
    // short last one), and a duration of the 2,500 sample frames that were written, not of 2,048.
    EXPECT_EQ(ffprobe(out, "stream=nb_frames"), "4");
    EXPECT_NEAR(std::stod(ffprobe(out, "stream=duration")), 2500.0 / 44100, 100.0 / 44100);
}

TEST_F(LibavEncodeCases, BitRateWithoutCompressionQualityScaleWithIt) {
    const std::string in = dir.file("in.wav");
    sox_make_wav(in, 3);
    const std::string plain = dir.file("plain.m4a"), low = dir.file("low.m4a"), high = dir.file("high.m4a");
    ASSERT_TRUE(sox_copy(in, plain));
    ASSERT_TRUE(sox_copy(in, low, 10));
    ASSERT_TRUE(sox_copy(in, high, 500));
    // 98,000 per channel.
    double rate = std::stod(ffprobe(plain, "stream=bit_rate"));
    EXPECT_NEAR(rate, 196000, 30000);
    // The quality scale: more is larger.
    EXPECT_LT(std::filesystem::file_size(low), std::filesystem::file_size(plain));
    EXPECT_LT(std::filesystem::file_size(plain), std::filesystem::file_size(high));
}

TEST(LibavQuality, CompressionMapsToTheEncodersQuality) {
    EXPECT_EQ(libav_quality_of(HUGE_VAL), 0);
    EXPECT_EQ(libav_quality_of(0), 0);
    EXPECT_EQ(libav_quality_of(600), 500);
    EXPECT_EQ(libav_quality_of(3.7), 10);
    EXPECT_EQ(libav_quality_of(250.9), 250);
    EXPECT_EQ(libav_quality_of(100), 100);
}

TEST_F(LibavEncodeCases, UnknownExtensionFailsWithoutTouchingTheDisk) {
    const std::string out = dir.file("out.nosuchformat");
    sox_signalinfo_t signal{44100, 2, 16, 0, nullptr};
    EXPECT_EQ(sox_open_write(out.c_str(), &signal, nullptr, "ffmpeg", nullptr, nullptr), nullptr);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(count_of(read_text(log), "Encoder: Can't determine format description for file '" + out + "'."), 1u);
    try {
        LibavEncode encoder(boost::filesystem::path(out), 44100, 2, 0);
        FAIL() << "an unknown format opened";
    } catch (const kv_error& e) {
        EXPECT_EQ(e.message(), L"Can not open " + to_wide(out) + L".");
    }
}

TEST_F(LibavEncodeCases, UnwritablePathFailsWithTheCode) {
    const std::string out = dir.file("missing/folder/out.m4a");
    sox_signalinfo_t signal{44100, 2, 16, 0, nullptr};
    EXPECT_EQ(sox_open_write(out.c_str(), &signal, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(count_of(read_text(log), "Encoder: Can't open output file '" + out + "' to write. Error code is " +
                                           std::to_string(AVERROR(ENOENT)) + "."),
              1u);
}

}  // namespace
