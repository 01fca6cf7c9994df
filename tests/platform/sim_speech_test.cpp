// The simulated speech must pass the voice detection that the microphone chain uses.
#include <gtest/gtest.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/coreaudio/sim_signal.h"
#include "tests/support/microphone_processing.h"

using namespace coreaudio::sim;

namespace {

// Fraction of 10 ms frames of `seconds` of the signal (32 kHz mono) that voice detection
// (likelihood high) takes for voice, in a processor set up like the microphone's: adaptive
// digital gain control with 18 dB, high-pass filter, moderate noise suppression.
struct Voice {
    double fraction;
    int longest_gap;  // frames in the longest run without voice
};

Voice detect_voice(const Signal& signal, double seconds) {
    int initialized = -1;
    std::unique_ptr<webrtc::AudioProcessing> apm =
        testing_support::microphone_processing(webrtc::AudioProcessing::kMono, &initialized);
    EXPECT_EQ(initialized, 0);
    auto gen = detail::make_generator(signal, 32000);
    std::vector<float> buf(320);
    int frames = static_cast<int>(seconds * 100), voiced = 0, gap = 0, longest = 0;
    for (int i = 0; i < frames; ++i) {
        gen->render(static_cast<std::uint64_t>(i) * 320, 320, 1, buf.data());
        webrtc::AudioFrame f;
        f.sample_rate_hz_ = 32000;
        f.num_channels_ = 1;
        f.samples_per_channel_ = 320;
        for (int k = 0; k < 320; ++k)
            f.data_[k] = static_cast<int16_t>(std::lround(std::clamp(buf[k], -1.0f, 1.0f) * 32767.0f));
        apm->gain_control()->set_stream_analog_level(127);
        int r = apm->ProcessStream(&f);
        EXPECT_TRUE(r == 0 || r == -13) << r;
        if (apm->voice_detection()->stream_has_voice()) {
            ++voiced;
            gap = 0;
        } else {
            longest = std::max(longest, ++gap);
        }
    }
    return {static_cast<double>(voiced) / frames, longest};
}

}  // namespace

TEST(SimSpeech, VoiceDetectionTakesItForSpeech) {
    // The voice gate silences a stream after 2 s (200 frames) without voice: the simulated
    // speech must never pause that long. (This library's detector also takes a steady tone or
    // noise for voice; silence it does not.)
    for (auto signal : {Signal::speech(1), Signal::speech(7, 0.3), Signal::speech(3, 0.05)}) {
        Voice v = detect_voice(signal, 20.0);
        EXPECT_GT(v.fraction, 0.6);
        EXPECT_LT(v.longest_gap, 60);
    }
    Voice quiet = detect_voice(Signal::silence(), 3.0);
    EXPECT_LT(quiet.fraction, 0.05);
}

TEST(SimSpeech, IsLoudEnoughAndNeverClips) {
    auto gen = detail::make_generator(Signal::speech(1, 0.5), 48000);
    std::vector<float> buf(48000 * 4);
    gen->render(0, 48000 * 4, 1, buf.data());
    float peak = 0;
    double energy = 0;
    for (float v : buf) {
        peak = std::max(peak, std::fabs(v));
        energy += double(v) * v;
    }
    EXPECT_LE(peak, 0.52f);
    EXPECT_GT(peak, 0.2f);
    EXPECT_GT(std::sqrt(energy / buf.size()), 0.03);
    // Random access gives the same samples as a straight run.
    std::vector<float> again(480);
    gen->render(96000, 480, 1, again.data());
    EXPECT_TRUE(std::equal(again.begin(), again.end(), buf.begin() + 96000));
}
