#include "capture/resampler.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include <boost/locale/format.hpp>

#include "capture/rtc_processor.h"
#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/effect_chain.h"
#include "platform/win32/text.h"

// ---------------------------------------------------------------------------------------------
// SampleRing

SampleRing::SampleRing(const wchar_t* name, const std::atomic<bool>& stopped) : name_(name), stopped_(stopped) {}

void SampleRing::put(const sox_sample_t* samples, std::size_t count) {
    std::wstring note;
    bool wake = true;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!stopped_ && !closed_) {
            std::uint32_t fill = ring.bytes_written - ring.bytes_read;
            if (fill < ceiling) {
                // Below the ceiling the fill plus any delivery that the ring could ever hold fits
                // in 32 bits; a larger one cannot be allocated at all.
                if (count > (UINT32_MAX - fill) / sizeof(sox_sample_t)) throw std::bad_alloc();
                std::uint32_t bytes = static_cast<std::uint32_t>(count * sizeof(sox_sample_t));
                ring.reserve(fill + bytes);
                ring.write(samples, bytes);
                in_episode_ = false;
            } else {
                // Audio is lost here: leave one trace per run of drops, not one per packet.
                ++dropped_;
                if (!in_episode_) {
                    in_episode_ = true;
                    ++episodes_;
                    note = std::wstring(L"Resampler: the ") + name_ +
                           L" ring holds 2 MiB or more; deliveries are dropped until it has room again.";
                }
            }
            wake = waiters_ != 0 && std::uint32_t(ring.bytes_written - ring.bytes_read) > smallest_wait_;
        }
    }
    if (wake) condition.notify_all();
    if (!note.empty()) write_log(note);
}

std::size_t SampleRing::take(sox_sample_t* dst, std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    std::uint64_t wanted = std::uint64_t(count) * sizeof(sox_sample_t);
    // Strictly more than asked for: a ring that holds exactly the request keeps the reader waiting.
    auto ready = [&] {
        return stopped_ || closed_ || std::uint32_t(ring.bytes_written - ring.bytes_read) > wanted;
    };
    if (!ready()) {
        ++waiters_;
        smallest_wait_ = std::min(smallest_wait_, wanted);
        condition.wait(lock, ready);
        if (--waiters_ == 0) smallest_wait_ = UINT64_MAX;
    }
    if (stopped_) return 0;
    const std::uint32_t fill = ring.bytes_written - ring.bytes_read;
    if (fill <= wanted) {
        // Closed: the rest, in whole frames; a stray partial frame is never handed out.
        const std::uint32_t frame_bytes = static_cast<std::uint32_t>(frame_samples_ * sizeof(sox_sample_t));
        const std::uint32_t rest = fill - fill % frame_bytes;
        if (rest == 0) return 0;
        ring.read(dst, rest);
        return rest / sizeof(sox_sample_t);
    }
    ring.read(dst, static_cast<std::uint32_t>(wanted));
    return count;
}

void SampleRing::close() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        close_locked();
    }
    condition.notify_all();
}

void SampleRing::reopen(std::size_t frame_samples) {
    clear();
    closed_ = false;
    frame_samples_ = frame_samples != 0 ? frame_samples : 1;
}

void SampleRing::clear() {
    ring.clear();
    in_episode_ = false;
}

std::uint32_t SampleRing::fill_bytes() {
    std::lock_guard<std::mutex> guard(mutex);
    return ring.bytes_written - ring.bytes_read;
}

std::uint64_t SampleRing::dropped_deliveries() {
    std::lock_guard<std::mutex> guard(mutex);
    return dropped_;
}

std::uint64_t SampleRing::drop_episodes() {
    std::lock_guard<std::mutex> guard(mutex);
    return episodes_;
}

// ---------------------------------------------------------------------------------------------
// Chain plan

namespace {

bool usable_rate(double rate) { return std::isfinite(rate) && rate > 0; }

}  // namespace

std::vector<ChainStep> plan_chain(double in_rate, unsigned in_channels, double out_rate, unsigned out_channels) {
    // libsox's channel and rate effects divide by these: a zero would end the process.
    if (!usable_rate(in_rate) || !usable_rate(out_rate) || in_channels == 0 || out_channels == 0) {
        KV_THROW((boost::locale::wformat(L"resampler: cannot convert {1} Hz {2} channels to {3} Hz {4} channels") %
                  in_rate % in_channels % out_rate % out_channels)
                     .str());
    }
    std::vector<ChainStep> steps;
    double rate = in_rate;
    unsigned channels = in_channels;
    const std::string rate_option = out_rate >= 40000 ? "-v" : "-vI";

    // The processor takes at most two channels.
    if (channels > 2 && out_channels > 2) {
        channels = 2;
        steps.push_back({"channels", "", rate, channels});
    } else if (out_channels < channels && out_channels <= 2) {
        channels = out_channels;
        steps.push_back({"channels", "", rate, channels});
    }

    double processing = rate <= 8000 ? 8000 : rate <= 16000 ? 16000 : 32000;
    if (out_rate == 8000 || out_rate == 16000 || out_rate == 32000) processing = out_rate;
    if (rate != processing) {
        rate = processing;
        steps.push_back({"rate", rate_option, rate, channels});
    }

    steps.push_back({"rtc_processor", "", rate, channels});

    if (out_rate != rate) {
        rate = out_rate;
        steps.push_back({"rate", rate_option, rate, channels});
    }
    if (out_channels != channels) {
        channels = out_channels;
        steps.push_back({"channels", "", rate, channels});
    }
    return steps;
}

// ---------------------------------------------------------------------------------------------
// The chain's own effects

namespace {

Resampler* owner(sox_effect_t* effp) { return *static_cast<Resampler**>(effp->priv); }

int resampler_input_drain(sox_effect_t* effp, sox_sample_t* obuf, size_t* osamp) {
    Resampler* resampler = owner(effp);
    try {
        // Whole frames only: libsox ends the chain on a drain that returns a partial frame, and
        // its buffer size need not be a multiple of the channel count.
        std::size_t room = std::min(*osamp, resampler->chain_block());
        std::size_t wanted = room - room % effp->out_signal.channels;
        std::size_t n = wanted == 0 ? 0 : resampler->read_input(obuf, wanted);
        *osamp = n;
        return n != 0 ? SOX_SUCCESS : SOX_EOF;
    } catch (...) {
        resampler->effect_failure = std::current_exception();
        *osamp = 0;
        return SOX_EOF;
    }
}

int resampler_output_flow(sox_effect_t* effp, const sox_sample_t* ibuf, sox_sample_t*, size_t* isamp,
                          size_t* osamp) {
    Resampler* resampler = owner(effp);
    *osamp = 0;
    try {
        return resampler->write_output(ibuf, *isamp) == *isamp ? SOX_SUCCESS : SOX_EOF;
    } catch (...) {
        resampler->effect_failure = std::current_exception();
        return SOX_EOF;
    }
}

const sox_effect_handler_t resampler_input_handler =
    own_effect_handler("resampler_input", SOX_EFF_MCHAN | SOX_EFF_MODIFY, nullptr, nullptr, resampler_input_drain,
                       nullptr, sizeof(Resampler*));
const sox_effect_handler_t resampler_output_handler =
    own_effect_handler("resampler_output", SOX_EFF_PREC | SOX_EFF_MCHAN | SOX_EFF_MODIFY, nullptr,
                       resampler_output_flow, nullptr, nullptr, sizeof(Resampler*));

int resampler_flow_callback(sox_bool all_done, void* client) {
    auto* resampler = static_cast<Resampler*>(client);
    // A caught failure ends the flow as surely as a stop.
    if (all_done || resampler->is_stopped() || resampler->effect_failure) return SOX_EOF;
    return SOX_SUCCESS;
}

// One "channels" or "rate" step of the chain, towards out.
void auto_effect(sox_effects_chain_t* chain, const std::string& name, const std::string& argument,
                 sox_signalinfo_t* in, const sox_signalinfo_t* out, EffectOptions& options) {
    const char* argv[] = {argument.c_str()};
    bool refused = false;
    sox_effect_t* effect = make_effect(name.c_str(), argument.empty() ? 0 : 1, argv, options, refused);
    if (effect == nullptr)
        KV_THROW((boost::locale::wformat(L"failed in creating effect: {1}") % win32::from_utf8(name)).str());
    if (!add_to_chain(chain, effect, in, out))
        KV_THROW((boost::locale::wformat(L"failed in adding effect: {1}") % win32::from_utf8(name)).str());
}

void clear_signal(sox_signalinfo_t& signal) {
    signal = sox_signalinfo_t{};
    signal.precision = 32;
    signal.length = 0;
    signal.mult = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Resampler

Resampler::Resampler()
    : input_(L"input", stopped_), output_(L"output", stopped_), make_processor_(default_processor_factory()) {
    clear_signal(input_signal_);
    clear_signal(output_signal_);
    sox_init_encodinginfo(&in_encoding_);
    in_encoding_.encoding = SOX_ENCODING_SIGN2;
    in_encoding_.bits_per_sample = 32;
    out_encoding_ = in_encoding_;
}

Resampler::~Resampler() {
    try {
        reset();
    } catch (...) {
    }
}

Resampler::ProcessorFactory Resampler::default_processor_factory() {
    return [](int rate, int channels, bool noise) {
        return std::make_shared<rtc_processor>(rate, channels, 1, noise ? 1 : 0);
    };
}

void Resampler::set_processor_factory(ProcessorFactory factory) {
    std::lock_guard<std::mutex> guard(worker_mutex_);
    make_processor_ = std::move(factory);
}

void Resampler::start(unsigned in_channels, unsigned out_channels, bool noise, double in_rate, double out_rate) {
    std::lock_guard<std::mutex> guard(worker_mutex_);
    reset_locked();
    input_signal_.rate = in_rate;
    input_signal_.channels = in_channels;
    output_signal_.rate = out_rate;
    output_signal_.channels = out_channels;
    noise_ = noise;
    effect_failure = nullptr;
    chain_block_ = sox_get_globals()->bufsiz;
    {
        std::scoped_lock both(input_.mutex, output_.mutex);
        input_.reopen(in_channels);
        output_.reopen(out_channels);
        stopped_ = false;
    }
    try {
        worker_ = std::thread([this] { core_process(); });
    } catch (...) {
        // Without a worker, readers would wait for ever: back to stopped.
        {
            std::scoped_lock both(input_.mutex, output_.mutex);
            stopped_ = true;
        }
        input_.condition.notify_all();
        output_.condition.notify_all();
        throw;
    }
}

void Resampler::reset() {
    try {
        std::lock_guard<std::mutex> guard(worker_mutex_);
        reset_locked();
    } catch (...) {
        write_log(L"Something wrong within Resampler::reset()");
        throw;
    }
}

void Resampler::reset_locked() {
    {
        std::lock_guard<std::mutex> in(input_.mutex);
        std::lock_guard<std::mutex> out(output_.mutex);
        stopped_ = true;
    }
    input_.condition.notify_all();
    output_.condition.notify_all();
    if (worker_.joinable()) worker_.join();
}

void Resampler::end_input() { input_.close(); }

void Resampler::write_input(const sox_sample_t* samples, std::size_t count) { input_.put(samples, count); }

std::size_t Resampler::read_output(sox_sample_t* dst, std::size_t count) { return output_.take(dst, count); }

std::size_t Resampler::read_input(sox_sample_t* dst, std::size_t count) { return input_.take(dst, count); }

std::size_t Resampler::write_output(const sox_sample_t* samples, std::size_t count) {
    output_.put(samples, count);
    return count;
}

void Resampler::finish(bool failed) {
    {
        std::lock_guard<std::mutex> in(input_.mutex);
        std::lock_guard<std::mutex> out(output_.mutex);
        if (!failed && !stopped_ && input_.closed()) {
            // Drained: the readers take what the chain made, then get 0.
            output_.close_locked();
        } else {
            stopped_ = true;
            output_.clear();
        }
        input_.clear();
    }
    input_.condition.notify_all();
    output_.condition.notify_all();
    if (chain_ != nullptr) {
        sox_delete_effects_chain(chain_);
        chain_ = nullptr;
    }
    chain_options_ = EffectOptions();
    noise_ = false;
    clear_signal(input_signal_);
    clear_signal(output_signal_);
}

void Resampler::run_chain(std::shared_ptr<rtc_processor>& processor) {
    sox_signalinfo_t in = input_signal_;
    sox_signalinfo_t out = output_signal_;
    std::vector<ChainStep> plan = plan_chain(in.rate, in.channels, out.rate, out.channels);

    if (chain_ == nullptr) chain_ = sox_create_effects_chain(&in_encoding_, &out_encoding_);
    if (chain_ == nullptr) throw std::bad_alloc();

    if (!add_own_effect(chain_, &resampler_input_handler, this, &in, &out))
        KV_THROW(kv_text(L"resampler:input_resampler_fn fail."));
    for (const ChainStep& step : plan) {
        sox_signalinfo_t target = out;
        target.rate = step.rate;
        target.channels = step.channels;
        if (step.effect == "rtc_processor") {
            processor = make_processor_ ? make_processor_(static_cast<int>(in.rate), static_cast<int>(in.channels), noise_)
                                        : nullptr;
            if (!processor) continue;  // bypassed
            sox_effect_t* effect = sox_create_effect(rtc_processor_effect_fn());
            static_cast<rtc_effect_state*>(effect->priv)->processor = processor.get();
            if (!add_to_chain(chain_, effect, &in, &target)) KV_THROW(L"failed in creating audio processor.");
        } else {
            auto_effect(chain_, step.effect, step.argument, &in, &target, chain_options_);
        }
    }
    if (!add_own_effect(chain_, &resampler_output_handler, this, &in, &out))
        KV_THROW(kv_text(L"resampler:output_resampler_fn fail."));

    sox_flow_effects(chain_, resampler_flow_callback, this);
    if (effect_failure) std::rethrow_exception(std::exchange(effect_failure, nullptr));
    if (processor && processor->effect_failure) std::rethrow_exception(std::exchange(processor->effect_failure, nullptr));
}

void Resampler::core_process() {
    // Outlives the chain, whose processor effect points at it.
    std::shared_ptr<rtc_processor> processor;
    try {
        run_chain(processor);
        finish(false);
    } catch (...) {
        finish(true);
        log_current_exception(L"unknown error in Resampler::core_process()");
    }
}
