#include "capture/rtc_processor.h"

#include <gtest/gtest.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "capture/win7_recorder.h"
#include "common/kv_error.h"
#include "tests/support/microphone_processing.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Low-level hiss: too little energy for voice detection, yet not silence.
std::vector<std::int16_t> hiss_frame(std::mt19937& random, std::size_t count) {
    std::uniform_int_distribution<int> level(-6, 6);
    std::vector<std::int16_t> frame(count);
    for (auto& s : frame) s = static_cast<std::int16_t>(level(random));
    return frame;
}

// A voiced vowel: a 130 Hz pitch with falling harmonics and a slow syllable envelope.
std::vector<std::int16_t> vowel_frame(std::size_t index, int rate, int channels) {
    std::size_t per_channel = static_cast<std::size_t>(rate / 100);
    std::vector<std::int16_t> frame(per_channel * channels);
    for (std::size_t i = 0; i < per_channel; ++i) {
        double t = double(index * per_channel + i) / rate;
        double pitch = 130.0 + 10.0 * std::sin(2 * pi * 3 * t);
        double v = 0;
        for (int k = 1; k <= 25; ++k) v += std::sin(2 * pi * k * pitch * t) / k;
        double envelope = 0.6 + 0.4 * std::sin(2 * pi * 4 * t);
        auto s = static_cast<std::int16_t>(std::lround(4000.0 * envelope * v));
        for (int c = 0; c < channels; ++c) frame[i * channels + c] = s;
    }
    return frame;
}

bool all_zero(const std::vector<std::int16_t>& v) {
    return std::all_of(v.begin(), v.end(), [](std::int16_t s) { return s == 0; });
}

}  // namespace

// The microphone configuration: gain control, moderate noise suppression, voice detection.
TEST(RtcProcessor, SilencesAStreamWithoutVoiceAfterTwoSecondsAndReopensOnVoice) {
    const int rate = 32000, channels = 2;
    const std::size_t count = rate / 100 * channels;
    rtc_processor processor(rate, channels, 1, 1);
    std::mt19937 random(7);
    // The library's detector reports voice for its first frames while it adapts: frames are
    // counted from its last voice decision.
    int warm_up = 0;
    for (; warm_up < 50; ++warm_up) {
        std::vector<std::int16_t> frame = hiss_frame(random, count);
        ASSERT_TRUE(processor.process(count, frame.data()));
        if (processor.no_voice_count() != 0) break;
    }
    ASSERT_LT(warm_up, 50) << "the hiss is taken for voice";
    ASSERT_EQ(processor.no_voice_count(), 1);
    int max_count = 1;
    // Frame 0 of the stretch without voice is the one just processed.
    for (int f = 1; f < 450; ++f) {
        std::vector<std::int16_t> frame = hiss_frame(random, count);
        ASSERT_TRUE(processor.process(count, frame.data()));
        // Up to 400, then 401 and 400 in turn.
        int expected = f < 400 ? f + 1 : (f % 2 == 0 ? 401 : 400);
        ASSERT_EQ(processor.no_voice_count(), expected) << "frame " << f;
        max_count = std::max(max_count, processor.no_voice_count());
        if (f < 199) {
            EXPECT_FALSE(all_zero(frame)) << "frame " << f << " should pass";
        } else {
            ASSERT_TRUE(all_zero(frame)) << "frame " << f << " should be silent";
        }
    }
    EXPECT_EQ(max_count, 401);

    // Speech: silent until the first voiced frame, which passes and resets the count.
    int first_voiced = -1;
    for (int f = 0; f < 100 && first_voiced < 0; ++f) {
        std::vector<std::int16_t> frame = vowel_frame(f, rate, channels);
        ASSERT_TRUE(processor.process(count, frame.data()));
        if (processor.no_voice_count() == 0) {
            first_voiced = f;
            EXPECT_FALSE(all_zero(frame));
        } else {
            EXPECT_TRUE(all_zero(frame)) << "frame " << f;
        }
    }
    ASSERT_GE(first_voiced, 0) << "voice never detected";
    // Speech goes on passing.
    for (int f = first_voiced + 1; f < first_voiced + 20; ++f) {
        std::vector<std::int16_t> frame = vowel_frame(f, rate, channels);
        ASSERT_TRUE(processor.process(count, frame.data()));
        EXPECT_FALSE(all_zero(frame));
    }
}

// With plain default creation the library would switch to its experimental gain control after
// a few frames and read back another mode and gain.
TEST(RtcProcessor, GainControlStaysAdaptiveDigitalAt18Db) {
    for (int channels : {1, 2}) {
        rtc_processor processor(32000, channels, 1, 1);
        const std::size_t count = 320 * channels;
        for (int f = 0; f < 100; ++f) {
            std::vector<std::int16_t> frame = vowel_frame(f, 32000, channels);
            ASSERT_TRUE(processor.process(count, frame.data()));
        }
        webrtc::GainControl* gain = processor.library()->gain_control();
        EXPECT_TRUE(gain->is_enabled());
        EXPECT_EQ(gain->mode(), webrtc::GainControl::kAdaptiveDigital);
        EXPECT_EQ(gain->compression_gain_db(), 18);
    }
}

TEST(RtcProcessor, SettingsFollowTheArguments) {
    struct Case {
        int agc, noise_level;
        bool gain, filter, suppression;
        webrtc::NoiseSuppression::Level level;
    } cases[] = {
        {1, 0, true, false, false, webrtc::NoiseSuppression::kModerate},
        {1, 1, true, true, true, webrtc::NoiseSuppression::kModerate},
        {0, 2, false, true, true, webrtc::NoiseSuppression::kHigh},
        {1, 3, true, true, true, webrtc::NoiseSuppression::kVeryHigh},
        {1, 7, true, true, true, webrtc::NoiseSuppression::kModerate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noise_level);
        rtc_processor processor(16000, 1, c.agc, c.noise_level);
        webrtc::AudioProcessing* apm = processor.library();
        EXPECT_EQ(apm->gain_control()->is_enabled(), c.gain);
        EXPECT_EQ(apm->high_pass_filter()->is_enabled(), c.filter);
        EXPECT_EQ(apm->noise_suppression()->is_enabled(), c.suppression);
        if (c.suppression) {
            EXPECT_EQ(apm->noise_suppression()->level(), c.level);
        }
        EXPECT_TRUE(apm->voice_detection()->is_enabled());
        EXPECT_EQ(apm->voice_detection()->likelihood(), webrtc::VoiceDetection::kHighLikelihood);
        EXPECT_FALSE(apm->echo_cancellation()->is_enabled());
        EXPECT_FALSE(apm->level_estimator()->is_enabled());
    }
}

TEST(RtcProcessor, RefusesFormatsTheLibraryCannotProcess) {
    for (auto [rate, channels] : {std::pair{44100, 2}, std::pair{48000, 1}, std::pair{32000, 3}, std::pair{16000, 0}}) {
        EXPECT_THROW(rtc_processor(rate, channels, 1, 0), kv_error) << rate << " " << channels;
    }
    try {
        rtc_processor(11025, 1, 1, 0);
        FAIL();
    } catch (const kv_error& e) {
        EXPECT_EQ(e.message(), L"failed in initializing audio processor.");
    }
}

TEST(RtcProcessor, AFrameOfTheWrongSizeIsRefusedUntouched) {
    rtc_processor processor(8000, 1, 0, 0);
    std::vector<std::int16_t> frame(81, 1234);
    EXPECT_FALSE(processor.process(81, frame.data()));
    EXPECT_FALSE(processor.process(79, frame.data()));
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](std::int16_t s) { return s == 1234; }));
    EXPECT_EQ(processor.no_voice_count(), 0);
    // Gain control off: the analog level is still handed in and read back.
    EXPECT_TRUE(processor.process(80, frame.data()));
    EXPECT_EQ(processor.analog_level(), 127);
}

TEST(RtcProcessor, InstancesAreNumberedInOrder) {
    rtc_processor a(8000, 1, 1, 0);
    rtc_processor b(8000, 1, 1, 0);
    EXPECT_EQ(b.instance(), a.instance() + 1);
}

// The gain control's target starts 6 dB lower and reaches the library's own level in whole dB
// over the first 100 frames.
TEST(RtcProcessor, TheGainControlReachesItsOwnTargetLevelOverTheFirstSecond) {
    rtc_processor processor(32000, 1, 1, 0);
    webrtc::GainControl* gain = processor.library()->gain_control();
    const int steady = testing_support::stream_processing(webrtc::AudioProcessing::kMono, false)
                           ->gain_control()
                           ->target_level_dbfs();
    EXPECT_EQ(processor.start_up_target(0), steady + 6);
    EXPECT_EQ(gain->target_level_dbfs(), steady + 6);
    for (int f = 1; f <= 100; ++f) EXPECT_LE(processor.start_up_target(f), processor.start_up_target(f - 1)) << f;
    EXPECT_EQ(processor.start_up_target(100), steady);
    std::vector<std::int16_t> frame(320, 1000);
    for (int f = 0; f < 120; ++f) ASSERT_TRUE(processor.process(frame.size(), frame.data()));
    EXPECT_EQ(gain->target_level_dbfs(), steady);
    EXPECT_EQ(gain->compression_gain_db(), 18);
    EXPECT_TRUE(gain->is_limiter_enabled());
}

namespace {

// A tone of the given peak (full scale 1.0) over stereo frames, continuing from frame `index`.
std::vector<std::int16_t> tone_frame(double hz, double peak, std::size_t index) {
    std::vector<std::int16_t> frame(640);
    for (std::size_t i = 0; i < 320; ++i) {
        auto s = static_cast<std::int16_t>(std::lround(peak * 32767 * std::sin(2 * pi * hz * double(index * 320 + i) / 32000)));
        frame[2 * i] = frame[2 * i + 1] = s;
    }
    return frame;
}

double frame_peak(const std::vector<std::int16_t>& frame) {
    int peak = 0;
    for (std::int16_t s : frame) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak / 32768.0;
}

// What the recorder makes of one frame of each stream: 0.9 of each, saturated.
struct MixedFrame {
    double peak = 0;
    int clipped = 0;
};
MixedFrame mix(const std::vector<std::int16_t>& microphone, const std::vector<std::int16_t>& speaker) {
    MixedFrame m;
    for (std::size_t i = 0; i < microphone.size(); ++i) {
        sox_sample_t y = mix_sample(widen_sample(speaker[i]), widen_sample(microphone[i]));
        m.peak = std::max(m.peak, std::fabs(y / 2147483648.0));
        if (y == SOX_SAMPLE_MAX || y == SOX_SAMPLE_MIN) ++m.clipped;
    }
    return m;
}

}  // namespace

// Two tones at -6 dBFS, one in each stream: the library brings each towards 3 dB below full
// scale at once, and the microphone's noise suppression takes a few hundred milliseconds to treat
// a steady tone as noise, so with the library's own start the mix goes past full scale while it
// learns (for some tones: others it suppresses from the first frames). Our processors start
// lower: no sample of the mix reaches full scale, and after the start-up each stream is where the
// library's own processing puts it.
TEST(RtcProcessor, TwoStreamsOfMinus6DbfsTonesMixBelowFullScaleFromTheStart) {
    struct Case {
        double microphone_hz, speaker_hz;
        bool library_start_clips;
    } cases[] = {{600, 3000, true}, {300, 3000, true}, {1000, 440, false}, {440, 1000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.microphone_hz << " Hz and " << c.speaker_hz << " Hz");
        rtc_processor microphone(32000, 2, 1, 1), speaker(32000, 2, 1, 0);
        auto library_microphone = testing_support::stream_processing(webrtc::AudioProcessing::kStereo, true);
        auto library_speaker = testing_support::stream_processing(webrtc::AudioProcessing::kStereo, false);
        webrtc::AudioFrame frame;
        frame.samples_per_channel_ = 320;
        frame.sample_rate_hz_ = 32000;
        frame.num_channels_ = 2;
        auto library_process = [&](webrtc::AudioProcessing& apm, std::vector<std::int16_t> samples) {
            std::copy(samples.begin(), samples.end(), frame.data_);
            apm.gain_control()->set_stream_analog_level(127);
            EXPECT_EQ(apm.ProcessStream(&frame), 0);
            return std::vector<std::int16_t>(frame.data_, frame.data_ + samples.size());
        };
        double first_100ms_peak = 0, library_first_100ms_peak = 0;
        int clipped = 0;
        double steady_gap_db = 0;
        for (std::size_t f = 0; f < 300; ++f) {
            std::vector<std::int16_t> mic = tone_frame(c.microphone_hz, 0.5, f), spk = tone_frame(c.speaker_hz, 0.5, f);
            std::vector<std::int16_t> library_mic = library_process(*library_microphone, mic);
            std::vector<std::int16_t> library_spk = library_process(*library_speaker, spk);
            ASSERT_TRUE(microphone.process(mic.size(), mic.data()));
            ASSERT_TRUE(speaker.process(spk.size(), spk.data()));
            MixedFrame ours = mix(mic, spk), library = mix(library_mic, library_spk);
            clipped += ours.clipped;
            if (f < 10) {
                first_100ms_peak = std::max(first_100ms_peak, ours.peak);
                library_first_100ms_peak = std::max(library_first_100ms_peak, library.peak);
            }
            if (f >= 200) {
                for (auto [a, b] : {std::pair{&mic, &library_mic}, std::pair{&spk, &library_spk}})
                    steady_gap_db = std::max(steady_gap_db, std::fabs(20 * std::log10(frame_peak(*a) / frame_peak(*b))));
            }
        }
        EXPECT_LT(first_100ms_peak, 0.9);
        EXPECT_EQ(clipped, 0);
        EXPECT_EQ(library_first_100ms_peak >= 1.0, c.library_start_clips) << library_first_100ms_peak;
        EXPECT_LT(steady_gap_db, 0.1);
    }
}
