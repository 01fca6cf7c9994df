#include "capture/win7_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/live_source.h"

namespace {

constexpr double target_rate = 32000.0;
constexpr double gain = 0.9;

std::wstring hex_text(HRESULT hr) {
    wchar_t buffer[16];
    std::swprintf(buffer, 16, L"%x", static_cast<unsigned>(hr));
    return buffer;
}

// What one stream brought to the recording, for the log.
void log_totals(const CWASAPICapture& capture, const wchar_t* label) {
    const WAVEFORMATEX* format = capture.mix_format();
    if (format == nullptr || format->nSamplesPerSec == 0) return;
    const double rate = format->nSamplesPerSec;
    wchar_t text[160];
    std::swprintf(text, 160, L"%ls: %.3f s from the device, %.3f s of silence filled in.", label,
                  static_cast<double>(capture.frames_captured()) / rate, static_cast<double>(capture.frames_filled()) / rate);
    write_log(text);
}

}  // namespace

void register_live_recorder() {
    register_live_source(
        [](const TaskParameters&) -> std::shared_ptr<BaseSource> { return std::make_shared<Win7Recorder>(); });
}

sox_sample_t mix_sample(sox_sample_t speaker, sox_sample_t microphone) {
    sox_sample_t s = round_saturate(gain * speaker);
    return round_saturate(gain * microphone + s);
}

bool find_default_endpoint(bool* is_default, ERole* role, IMMDevice** device, EDataFlow flow) {
    *is_default = false;
    coreaudio::ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IMMDeviceEnumerator), enumerator.put_void());
    if (FAILED(hr)) {
        write_log(kv_format(L"Unable to instantiate device enumerator: {1}", hex_text(hr)));
        return false;
    }
    IMMDevice* endpoint = nullptr;
    hr = enumerator->GetDefaultAudioEndpoint(flow, eConsole, &endpoint);
    if (FAILED(hr)) {
        write_log(kv_format(L"Unable to get default device for role {1}: {2}", static_cast<int>(eConsole), hex_text(hr)));
        return false;
    }
    *device = endpoint;
    *is_default = true;
    *role = eConsole;
    return true;
}

bool interval_elapsed(__timeb64& stopwatch, double seconds) {
    __timeb64 now;
    _ftime64(&now);
    double whole = static_cast<double>(now.time - stopwatch.time);
    if (whole > std::ceil(seconds)) {
        stopwatch = now;
        return true;
    }
    double elapsed = whole * 1000 + (static_cast<int>(now.millitm) - static_cast<int>(stopwatch.millitm));
    if (elapsed >= seconds * 1000) {
        stopwatch = now;
        return true;
    }
    return false;
}

Win7Recorder::Win7Recorder() { build(Options{}); }

Win7Recorder::Win7Recorder(const Options& options) { build(options); }

void Win7Recorder::build(const Options& options) {
    sync_target_ = options.sync_target;
    clock_lag_ = options.clock_lag;
    auto prepare = [&](EDataFlow flow, coreaudio::ComPtr<IMMDevice>& endpoint,
                       coreaudio::ComPtr<CWASAPICapture>& capture) {
        bool is_default = false;
        ERole role = eConsole;
        if (!find_default_endpoint(&is_default, &role, endpoint.put(), flow)) return false;
        auto* made = new (std::nothrow) CWASAPICapture(endpoint.get(), role, flow);
        capture = coreaudio::ComPtr<CWASAPICapture>(made, false);
        if (!capture) return false;
        capture->poll_interval = options.poll_interval;
        if (options.processor_factory) capture->resampler().set_processor_factory(options.processor_factory);
        // A stream that ends by itself ends the recording: the other one stops taking input too,
        // so that a read waiting on it ends once both have handed on what they hold.
        capture->on_stream_ended = [this] {
            stream_ended_ = true;
            end_inputs();
        };
        return capture->Initialize(target_rate);
    };
    bool ok = prepare(eCapture, microphone_endpoint_, microphone_capture_) &&
              prepare(eRender, speaker_endpoint_, speaker_capture_);
    if (!ok) {
        release_all();
        KV_THROW(kv_text(L"Device is not available"));
    }
    // A stream that falls silent while the other delivers is filled with silence.
    microphone_capture_->fill_gaps_beside(speaker_capture_.get());
    speaker_capture_->fill_gaps_beside(microphone_capture_.get());
    const WAVEFORMATEX* format = microphone_capture_->mix_format();
    signal_.rate = microphone_capture_->target_rate() != 0 ? microphone_capture_->target_rate() : format->nSamplesPerSec;
    signal_.channels = microphone_capture_->target_channels() != 0 ? microphone_capture_->target_channels()
                                                                   : format->nChannels;
    signal_.precision = 32;
    signal_.length = 0;
    signal_.mult = nullptr;
    sox_init_encodinginfo(&encoding_);
    encoding_.encoding = SOX_ENCODING_SIGN2;
    encoding_.bits_per_sample = 32;
    _ftime64(&stopwatch_);
}

void Win7Recorder::stop_captures() {
    // Both at the frame their devices are capturing at this one moment; then each is waited for.
    for (CWASAPICapture* capture : {microphone_capture_.get(), speaker_capture_.get()})
        if (capture) capture->request_stop();
    for (CWASAPICapture* capture : {microphone_capture_.get(), speaker_capture_.get()})
        if (capture) capture->Stop();
}

void Win7Recorder::release_all() {
    std::lock_guard<std::mutex> lock(run_lock_);
    stop_captures();
    // Closing unregisters the notifications, which hold references of their own.
    for (CWASAPICapture* capture : {microphone_capture_.get(), speaker_capture_.get()})
        if (capture) capture->Close();
    microphone_capture_.reset();
    microphone_endpoint_.reset();
    speaker_capture_.reset();
    speaker_endpoint_.reset();
}

Win7Recorder::~Win7Recorder() { release_all(); }

bool Win7Recorder::start() {
    std::lock_guard<std::mutex> lock(run_lock_);
    sync_checks_ = 0;
    sync_enabled_ = false;
    sync_offset_ = 0;
    // Stopped before it started: nothing to capture, and the reads answer 0.
    if (interrupted_) return true;
    if (!microphone_capture_->Start()) return false;
    if (!speaker_capture_->Start()) {
        microphone_capture_->Stop();
        return false;
    }
    return true;
}

void Win7Recorder::sync_step() {
    auto lag = [this](const coreaudio::ComPtr<CWASAPICapture>& capture) {
        return clock_lag_ ? clock_lag_(capture->flow()) : capture->ClockLagMs();
    };
    if (sync_checks_ < 20) {
        if (interval_elapsed(stopwatch_, 1.0)) {
            std::int64_t gap = lag(speaker_capture_) - lag(microphone_capture_);
            if (gap > 500) {
                sync_checks_ = 20;
                write_log(L"Auto Sync Function: Disabled");
            }
            if (sync_checks_ == 19) {
                sync_enabled_ = true;
                write_log(L"Auto Sync Function: Enabled");
            }
            sync_checks_ += 1;
        }
    } else if (sync_enabled_ && interval_elapsed(stopwatch_, 60.0)) {
        std::int64_t gap = lag(speaker_capture_) - sync_offset_ - lag(microphone_capture_);
        if (gap > 1000) {
            // Both streams are read in equal counts, so a speaker whose clock lags has kept the
            // microphone's samples waiting: the speaker is the stream that is short of samples.
            CWASAPICapture* target =
                (sync_target_ == SyncTarget::microphone ? microphone_capture_ : speaker_capture_).get();
            target->InsertSilence(1.0);
            sync_offset_ += 1000;
            write_log(L"Auto Sync Function: Adjusted + 1000.0");
        }
    }
}

std::size_t Win7Recorder::end_of_stream() {
    // Only a stream that ended by itself is a failure: stop and interrupt end reads on purpose.
    if (!interrupted_ && !stopping_ && !error_reported_.exchange(true))
        write_log(L"A recording device stopped delivering sound: the recording ends.");
    return 0;
}

std::wstring Win7Recorder::failure() {
    return error_reported_ ? kv_text(L"The recording device stopped delivering sound.") : std::wstring();
}

void Win7Recorder::end_inputs() {
    if (speaker_capture_) speaker_capture_->resampler().end_input();
    if (microphone_capture_) microphone_capture_->resampler().end_input();
}

std::size_t Win7Recorder::read(sox_sample_t* out, std::size_t n) {
    if (!interrupted_) sync_step();
    const auto bytes = static_cast<unsigned>(4 * n);
    if (speaker_buffer_.size < bytes) speaker_buffer_.resize(bytes);
    if (microphone_buffer_.size < bytes) microphone_buffer_.resize(bytes);
    auto* speaker = reinterpret_cast<sox_sample_t*>(speaker_buffer_.data);
    auto* microphone = reinterpret_cast<sox_sample_t*>(microphone_buffer_.data);
    // n from each, or at the end of the recording what each has left: the shorter is padded with
    // silence, so that nothing either stream delivered is lost.
    const std::size_t from_speaker = speaker_capture_->resampler().read_output(speaker, n);
    const std::size_t from_microphone = microphone_capture_->resampler().read_output(microphone, n);
    // A stream that came to its end (or whose chain failed) ends the other one's input as well;
    // not while a stop is under way, where one stream ends first and the other is still reading
    // what its device captured before the stop (the stop ends both inputs once it has).
    if ((from_speaker < n || from_microphone < n) && !interrupted_) end_inputs();
    const std::size_t channels = signal_.channels;
    std::size_t got = std::max(from_speaker, from_microphone);
    if (channels != 0) got -= got % channels;
    if (got == 0) return end_of_stream();
    std::fill(speaker + std::min(from_speaker, got), speaker + got, 0);
    std::fill(microphone + std::min(from_microphone, got), microphone + got, 0);
    if (mute_) microphone_buffer_.resize(bytes);

    const std::size_t frames = channels ? got / channels : 0;
    std::lock_guard<std::mutex> lock(levels_lock_);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
            std::size_t k = f * channels + c;
            sox_sample_t y = mix_sample(speaker[k], microphone[k]);
            out[k] = y;
            if (y > peak_high_) peak_high_ = y;
            if (y < peak_low_) peak_low_ = y;
        }
    }
    if (frames != 0) new_peak_ = true;
    return got;
}

void Win7Recorder::stop() {
    std::lock_guard<std::mutex> lock(run_lock_);
    stopping_ = true;
    try {
        stop_captures();
        log_totals(*microphone_capture_.get(), L"Microphone");
        log_totals(*speaker_capture_.get(), L"Speaker");
        microphone_capture_->Close();
        speaker_capture_->Close();
    } catch (...) {
        write_log(L"unknown error in Win7Recorder::stop().");
    }
}

void Win7Recorder::interrupt() {
    std::lock_guard<std::mutex> lock(run_lock_);
    interrupted_ = true;
    // The captures stop first, each taking what its device had captured until now (bounded: a
    // stalled device is not waited for long); then neither stream waits for more, so a read that
    // waits for a stalled device ends once the rest is out.
    try {
        stop_captures();
        end_inputs();
    } catch (...) {
        write_log(L"unknown error in Win7Recorder::interrupt().");
        // Whatever went wrong, no read may go on waiting.
        try {
            if (speaker_capture_) speaker_capture_->resampler().reset();
            if (microphone_capture_) microphone_capture_->resampler().reset();
        } catch (...) {
        }
    }
}

bool Win7Recorder::frame_now(std::uint64_t* frame) {
    const CWASAPICapture::Position streams[] = {microphone_capture_->content_now(), speaker_capture_->content_now()};
    double delivering = -1, any = 0;
    for (const CWASAPICapture::Position& now : streams) {
        any = std::max(any, now.seconds);
        if (now.delivering) delivering = delivering < 0 ? now.seconds : std::min(delivering, now.seconds);
    }
    *frame = static_cast<std::uint64_t>(std::llround((delivering >= 0 ? delivering : any) * signal_.rate));
    return true;
}

void Win7Recorder::set_channels(unsigned channels) {
    if (signal_.channels == 0) signal_.channels = channels;
}

void Win7Recorder::set_volume(int, double value) { mute_ = (value == 0.0); }

bool Win7Recorder::levels(double* high, double* low) {
    if (!new_peak_) return false;
    std::lock_guard<std::mutex> lock(levels_lock_);
    *high = peak_high_ / 2147483647.0;
    *low = peak_low_ * -(1.0 / 2147483648.0);
    peak_high_ = 0;
    peak_low_ = 0;
    new_peak_ = false;
    return true;
}
