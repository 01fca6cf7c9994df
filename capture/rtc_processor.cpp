#include "capture/rtc_processor.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "common/kv_error.h"
#include "engine/effect_chain.h"

namespace {

// Both capture streams build their processors at about the same time.
std::atomic<int> instance_counter{0};

// Frames without voice after which the stream is silenced: two seconds of 10 ms frames.
constexpr int silence_after = 200;
constexpr int no_voice_ceiling = 400;

// The gain control's start: both streams are brought towards the same target level and mixed at
// 0.9 each, and while the microphone's noise suppression is still learning what is noise (a
// steady tone passes at the full target for its first few hundred milliseconds), two loud streams
// would add up above full scale. So the target starts this many dB lower and reaches the
// library's own level step by step over the first second; from then on nothing differs.
constexpr int start_up_headroom_db = 6;
constexpr int start_up_frames = 100;

[[noreturn]] void fail_init() { KV_THROW(L"failed in initializing audio processor."); }

void check(int result) {
    if (result != webrtc::AudioProcessing::kNoError) fail_init();
}

}  // namespace

rtc_processor::rtc_processor(int rate, int channels, int agc, int noise_level)
    : frame_(std::make_unique<webrtc::AudioFrame>()), instance_(++instance_counter) {
    // The library initialises at any rate and then fails every frame: refuse up front.
    if ((rate != 8000 && rate != 16000 && rate != 32000) || (channels != 1 && channels != 2)) fail_init();

    // Without this the library switches its experimental gain control on, which quietly
    // replaces the adaptive digital mode and its 18 dB after a few frames.
    webrtc::Config config;
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    processor_.reset(webrtc::AudioProcessing::Create(config));
    if (!processor_) fail_init();

    auto layout = channels == 2 ? webrtc::AudioProcessing::kStereo : webrtc::AudioProcessing::kMono;
    check(processor_->Initialize(rate, rate, rate, layout, layout, layout));

    if (agc != 0) {
        webrtc::GainControl* gain = processor_->gain_control();
        check(gain->Enable(true));
        check(gain->set_mode(webrtc::GainControl::kAdaptiveDigital));
        check(gain->set_compression_gain_db(18));
        steady_target_dbfs_ = gain->target_level_dbfs();
        check(gain->set_target_level_dbfs(start_up_target(0)));
    }
    if (noise_level != 0) {
        check(processor_->high_pass_filter()->Enable(true));
        webrtc::NoiseSuppression* noise = processor_->noise_suppression();
        check(noise->Enable(true));
        webrtc::NoiseSuppression::Level level = noise_level == 3   ? webrtc::NoiseSuppression::kVeryHigh
                                                : noise_level == 2 ? webrtc::NoiseSuppression::kHigh
                                                                   : webrtc::NoiseSuppression::kModerate;
        check(noise->set_level(level));
    }
    webrtc::VoiceDetection* voice = processor_->voice_detection();
    check(voice->set_likelihood(webrtc::VoiceDetection::kHighLikelihood));
    check(voice->Enable(true));

    frame_->samples_per_channel_ = static_cast<std::size_t>(rate / 100);
    frame_->sample_rate_hz_ = rate;
    frame_->num_channels_ = channels;
}

rtc_processor::~rtc_processor() = default;

int rtc_processor::start_up_target(int frame) const {
    if (frame >= start_up_frames) return steady_target_dbfs_;
    // dB below full scale: the headroom shrinks by whole dB, evenly over the start.
    return steady_target_dbfs_ + start_up_headroom_db - start_up_headroom_db * frame / start_up_frames;
}

bool rtc_processor::process(std::size_t count, std::int16_t* samples) {
    std::size_t frame_samples = static_cast<std::size_t>(frame_->num_channels_) * frame_->samples_per_channel_;
    if (count != frame_samples) return false;
    std::memcpy(frame_->data_, samples, count * sizeof(std::int16_t));

    if (frames_started_ <= start_up_frames && processor_->gain_control()->is_enabled()) {
        const int target = start_up_target(frames_started_);
        if (target != processor_->gain_control()->target_level_dbfs() &&
            processor_->gain_control()->set_target_level_dbfs(target) != 0)
            return false;
    }
    if (processor_->gain_control()->set_stream_analog_level(analog_level_) != 0) return false;
    int r = processor_->ProcessStream(frame_.get());
    if (r != webrtc::AudioProcessing::kNoError && r != webrtc::AudioProcessing::kBadStreamParameterWarning) {
        return false;
    }
    analog_level_ = processor_->gain_control()->stream_analog_level();
    if (frames_started_ <= start_up_frames) ++frames_started_;

    if (processor_->voice_detection()->stream_has_voice()) {
        no_voice_count_ = 0;
        std::memcpy(samples, frame_->data_, count * sizeof(std::int16_t));
        return true;
    }
    if (no_voice_count_ > no_voice_ceiling) {
        no_voice_count_ = no_voice_ceiling;
    } else {
        ++no_voice_count_;
    }
    if (no_voice_count_ >= silence_after) {
        std::memset(samples, 0, count * sizeof(std::int16_t));
    } else {
        std::memcpy(samples, frame_->data_, count * sizeof(std::int16_t));
    }
    return true;
}

namespace {

int rtc_effect_start(sox_effect_t* effp) {
    auto* state = static_cast<rtc_effect_state*>(effp->priv);
    state->frame_length =
        static_cast<std::uint32_t>(static_cast<unsigned>(effp->in_signal.rate) * effp->in_signal.channels) / 100;
    state->fill = 0;
    state->out_position = state->frame_length;
    state->out_end = state->frame_length;
    // A frame that the buffer cannot hold would overrun it; an empty one would never complete.
    if (state->frame_length == 0 || state->frame_length > rtc_frame_capacity || state->processor == nullptr) {
        lsx_fail("cannot process %g Hz with %u channels", effp->in_signal.rate, effp->in_signal.channels);
        return SOX_EOF;
    }
    return SOX_SUCCESS;
}

int rtc_effect_flow(sox_effect_t* effp, const sox_sample_t* ibuf, sox_sample_t* obuf, size_t* isamp,
                    size_t* osamp) {
    auto* state = static_cast<rtc_effect_state*>(effp->priv);
    std::size_t done_in = 0;
    std::size_t done_out = 0;
    try {
        for (;;) {
            std::size_t give = std::min<std::size_t>(*osamp - done_out, state->out_end - state->out_position);
            for (std::size_t i = 0; i < give; ++i) obuf[done_out++] = widen_sample(state->buffer[state->out_position++]);
            if (state->out_position < state->out_end) break;

            std::size_t take = std::min<std::size_t>(*isamp - done_in, state->frame_length - state->fill);
            for (std::size_t i = 0; i < take; ++i) {
                bool clipped = false;
                state->buffer[state->fill++] = narrow_sample(ibuf[done_in++], clipped);
                effp->clips += clipped;
            }
            if (state->fill < state->frame_length) break;

            // A frame that fails passes on as it was collected.
            state->processor->process(state->frame_length, state->buffer);
            state->fill = 0;
            state->out_position = 0;
            state->out_end = state->frame_length;
        }
    } catch (...) {
        state->processor->effect_failure = std::current_exception();
        *isamp = done_in;
        *osamp = done_out;
        return SOX_EOF;
    }
    *isamp = done_in;
    *osamp = done_out;
    return SOX_SUCCESS;
}

// The stream's end: a partial frame left over is processed padded with silence and handed on
// without the padding, so that the stream keeps every sample it was given.
int rtc_effect_drain(sox_effect_t* effp, sox_sample_t* obuf, size_t* osamp) {
    auto* state = static_cast<rtc_effect_state*>(effp->priv);
    try {
        if (state->out_position >= state->out_end && state->fill != 0) {
            std::fill(state->buffer + state->fill, state->buffer + state->frame_length, std::int16_t{0});
            state->processor->process(state->frame_length, state->buffer);
            state->out_end = state->fill;
            state->out_position = 0;
            state->fill = 0;
        }
        std::size_t give = std::min<std::size_t>(*osamp, state->out_end - state->out_position);
        for (std::size_t i = 0; i < give; ++i) obuf[i] = widen_sample(state->buffer[state->out_position++]);
        *osamp = give;
        return give != 0 ? SOX_SUCCESS : SOX_EOF;
    } catch (...) {
        state->processor->effect_failure = std::current_exception();
        *osamp = 0;
        return SOX_EOF;
    }
}

}  // namespace

const sox_effect_handler_t* rtc_processor_effect_fn() {
    static const sox_effect_handler_t handler = own_effect_handler(
        "rtc_processor", SOX_EFF_MCHAN | SOX_EFF_GAIN, rtc_effect_start, rtc_effect_flow, rtc_effect_drain, nullptr,
        sizeof(rtc_effect_state));
    return &handler;
}
