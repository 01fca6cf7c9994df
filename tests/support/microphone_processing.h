// A bare webrtc audio processor set up like the microphone's: 32 kHz, adaptive digital gain
// control with 18 dB, high-pass filter, moderate noise suppression, voice detection with high
// likelihood. For checks and measurements that must see the same processing without the
// capture chain around it.
//
// Header only: include it from the test programs and benchmarks that need it.
#pragma once

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <memory>

namespace testing_support {

// The same for one capture stream as the recorder sets it up: the microphone's (with high-pass
// filter and noise suppression) or the speakers' (gain control and voice detection only).
// `initialized` gets what Initialize answered (0 when it succeeded).
inline std::unique_ptr<webrtc::AudioProcessing> stream_processing(webrtc::AudioProcessing::ChannelLayout layout,
                                                                  bool microphone, int* initialized = nullptr) {
    webrtc::Config config;
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    int result = apm->Initialize(32000, 32000, 32000, layout, layout, layout);
    if (initialized) *initialized = result;
    apm->gain_control()->Enable(true);
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    apm->gain_control()->set_compression_gain_db(18);
    if (microphone) {
        apm->high_pass_filter()->Enable(true);
        apm->noise_suppression()->Enable(true);
        apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    }
    apm->voice_detection()->Enable(true);
    apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kHighLikelihood);
    return apm;
}

inline std::unique_ptr<webrtc::AudioProcessing> microphone_processing(webrtc::AudioProcessing::ChannelLayout layout,
                                                                      int* initialized = nullptr) {
    return stream_processing(layout, true, initialized);
}

}  // namespace testing_support
