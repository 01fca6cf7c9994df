// Cleans one live capture stream 10 ms at a time with webrtc audio processing (gain control,
// optionally high-pass filter and noise suppression, voice detection) and silences it once no
// voice has been heard for two seconds. The libsox effect "rtc_processor" puts one into a chain.
#pragma once

#include <sox.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "engine/samples.h"

namespace webrtc {
class AudioFrame;
class AudioProcessing;
}  // namespace webrtc

class rtc_processor {
public:
    // rate 8000, 16000 or 32000; channels 1 or 2; agc non-zero switches gain control on;
    // noise_level 0 for none, 1 to 3 for the noise-suppression strength. Throws kv_error.
    rtc_processor(int rate, int channels, int agc, int noise_level);
    ~rtc_processor();
    rtc_processor(const rtc_processor&) = delete;
    rtc_processor& operator=(const rtc_processor&) = delete;

    // Processes one 10 ms frame of count interleaved samples in place. False, with the samples
    // untouched, when count is not one frame or the library refuses the frame.
    bool process(std::size_t count, std::int16_t* samples);

    // Frames without voice since the last voiced one (kept at most 401).
    int no_voice_count() const { return no_voice_count_; }
    int analog_level() const { return analog_level_; }
    // The processing object, for reading its settings back.
    webrtc::AudioProcessing* library() const { return processor_.get(); }
    // The number this processor got from the process-wide instance counter (the first is 1).
    int instance() const { return instance_; }
    // The gain control's target level (dB below full scale) for the frame of that number: lower
    // during the first second, then the library's own. Only with gain control on.
    int start_up_target(int frame) const;

    // An exception caught inside the effect's callbacks, which must not let it cross libsox's
    // C code; the chain's owner rethrows it once the flow has returned.
    std::exception_ptr effect_failure;

private:
    int no_voice_count_ = 0;
    int analog_level_ = 127;
    std::unique_ptr<webrtc::AudioFrame> frame_;
    std::unique_ptr<webrtc::AudioProcessing> processor_;
    int instance_ = 0;
    // Frames processed since the start, counted until the start-up is over.
    int frames_started_ = 0;
    int steady_target_dbfs_ = 3;
};

// Samples of one 10 ms frame at most: 60 ms of 32 kHz stereo, the library frame's capacity.
constexpr std::uint32_t rtc_frame_capacity = 3840;

// The private record of an "rtc_processor" effect.
struct rtc_effect_state {
    std::uint32_t frame_length;  // samples in one 10 ms frame, all channels together
    std::uint32_t fill;          // input samples of the current frame collected so far
    std::uint32_t out_position;  // next processed sample to hand on; out_end when none is pending
    std::uint32_t out_end;       // end of the processed samples: frame_length, less for the stream's last frame
    std::int16_t buffer[rtc_frame_capacity];
    rtc_processor* processor;  // set before the effect is added; not owned
};

// The handler of the "rtc_processor" effect (a sox_effect_fn_t).
const sox_effect_handler_t* rtc_processor_effect_fn();
