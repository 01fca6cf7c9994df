#include "capture/wasapi_capture.h"

#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <vector>

#include "common/logging.h"

namespace {

void log_text(const wchar_t* format, ...) {
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    std::vswprintf(buffer, 1024, format, args);
    va_end(args);
    write_log(buffer);
}

void close_handle(HANDLE& h) {
    if (h) {
        CloseHandle(h);
        h = nullptr;
    }
}

unsigned hex(HRESULT hr) { return static_cast<unsigned>(hr); }

// True for a successful result; else logs failure_text with the result in hexadecimal.
bool succeeded(HRESULT hr, const wchar_t* failure_text) {
    if (SUCCEEDED(hr)) return true;
    log_text(failure_text, hex(hr));
    return false;
}

// The mix format that the audio client answers, or null (then `hr` tells why).
TaskMemFormat get_mix_format(IAudioClient* client, HRESULT* hr) {
    WAVEFORMATEX* format = nullptr;
    *hr = client->GetMixFormat(&format);
    return TaskMemFormat(SUCCEEDED(*hr) ? format : nullptr);
}

constexpr REFERENCE_TIME one_second = 10000000;
constexpr REFERENCE_TIME silence_buffer = 200000;
constexpr DWORD switch_wait_ms = 500;

}  // namespace

bool derive_int32_format(WAVEFORMATEX* format) {
    if (format == nullptr || format->wFormatTag != WAVE_FORMAT_EXTENSIBLE || format->cbSize != 22) return false;
    auto* x = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format);
    x->Format.wBitsPerSample = 32;
    x->Samples.wValidBitsPerSample = 32;
    x->Format.nBlockAlign = static_cast<WORD>(4 * x->Format.nChannels);
    x->Format.nAvgBytesPerSec = x->Format.nBlockAlign * x->Format.nSamplesPerSec;
    x->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return true;
}

CWASAPICapture::CWASAPICapture(IMMDevice* endpoint, ERole role, EDataFlow flow)
    : endpoint_(endpoint, true), role_(role), flow_(flow) {}

CWASAPICapture::~CWASAPICapture() {
    Close();
    resampler_.reset();
    endpoint_.reset();
}

HRESULT CWASAPICapture::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == __uuidof(IAudioSessionEvents)) {
        *object = static_cast<IAudioSessionEvents*>(this);
    } else if (riid == __uuidof(IMMNotificationClient)) {
        *object = static_cast<IMMNotificationClient*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CWASAPICapture::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG CWASAPICapture::Release() {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

void CWASAPICapture::prepare_silence_stream() {
    coreaudio::ComPtr<IAudioClient> client;
    TaskMemFormat format;
    HRESULT hr = endpoint_->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, client.put_void());
    if (SUCCEEDED(hr)) format = get_mix_format(client.get(), &hr);
    if (SUCCEEDED(hr)) hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, silence_buffer, 0, format.get(), nullptr);
    UINT32 frames = 0;
    if (SUCCEEDED(hr)) hr = client->GetBufferSize(&frames);
    if (SUCCEEDED(hr)) hr = client->GetService(__uuidof(IAudioRenderClient), render_client_.put_void());
    BYTE* data = nullptr;
    if (SUCCEEDED(hr)) hr = render_client_->GetBuffer(frames, &data);
    if (SUCCEEDED(hr)) hr = render_client_->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
    if (FAILED(hr)) write_log(L"failed in creating a silence stream.");
}

bool CWASAPICapture::Initialize(double target_rate) {
    target_rate_ = target_rate;
    target_channels_ = 2;
    if (flow_ == eRender) prepare_silence_stream();
    auto fail = [this] {
        Close();
        return false;
    };
    shutdown_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!shutdown_event_) {
        log_text(L"Unable to create shutdown event: %d.", static_cast<int>(GetLastError()));
        return fail();
    }
    switch_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!switch_event_) {
        log_text(L"Unable to create stream swtich event: %d.", static_cast<int>(GetLastError()));
        return fail();
    }
    if (!succeeded(endpoint_->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, audio_client_.put_void()),
                   L"Unable to activate audio client: %x."))
        return fail();
    if (!succeeded(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                    __uuidof(IMMDeviceEnumerator), device_enumerator_.put_void()),
                   L"Unable to instantiate device enumerator: %x"))
        return fail();
    if (!NegotiateFormat()) return fail();
    try {
        const unsigned channels = mix_format_->nChannels;
        resampler_.start(channels, target_channels_, flow_ == eCapture, mix_format_->nSamplesPerSec, target_rate_);
    } catch (...) {
        write_log(L"Unable to instantiate resampler.");
        return fail();
    }
    if (!OpenAudioClient()) return fail();
    if (switching_enabled && !RegisterSwitchNotifications()) return fail();
    return true;
}

bool CWASAPICapture::NegotiateFormat() {
    HRESULT hr = S_OK;
    TaskMemFormat format = get_mix_format(audio_client_.get(), &hr);
    // A format that is not extensible is refused with the (successful) result of the query.
    if (!succeeded(hr, L"Unable to get mix format on audio client: %x.")) return false;
    if (!derive_int32_format(format.get())) {
        log_text(L"Unable to get mix format on audio client: %x.", hex(hr));
        return false;
    }
    WAVEFORMATEX* closest = nullptr;
    HRESULT supported = audio_client_->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, format.get(), &closest);
    if (closest) CoTaskMemFree(closest);
    if (supported != S_OK) {
        log_text(L"32Bit INT audio data is not supported: %x.", hex(supported));
        return false;
    }
    mix_format_ = std::move(format);
    frame_bytes_ = 4u * mix_format_->nChannels;
    device_rate_ = mix_format_->nSamplesPerSec;
    log_text(L"%ls:\t%dHz %d channels.", flow_ == eCapture ? L"Microphone" : L"Speaker",
             static_cast<int>(mix_format_->nSamplesPerSec), static_cast<int>(mix_format_->nChannels));
    return true;
}

bool CWASAPICapture::OpenAudioClient() {
    DWORD flags = AUDCLNT_STREAMFLAGS_NOPERSIST;
    if (flow_ == eRender) flags |= AUDCLNT_STREAMFLAGS_LOOPBACK;
    return succeeded(
               audio_client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, one_second, 0, mix_format_.get(), nullptr),
               L"Unable to initialize audio client: %x.") &&
           succeeded(audio_client_->GetBufferSize(&buffer_frames_), L"Unable to get audio client buffer: %x.") &&
           succeeded(audio_client_->GetService(__uuidof(IAudioClock), clock_.put_void()),
                     L"Unable to activate audio client: %x.") &&
           succeeded(audio_client_->GetService(__uuidof(IAudioCaptureClient), capture_client_.put_void()),
                     L"Unable to get new capture client: %x.");
}

bool CWASAPICapture::Start() {
    shutdown_asked_ = false;
    // The stream runs before its thread does: a capture whose thread is running (stopped() false)
    // has begun capturing, so the recording's two streams begin where their Start calls were made,
    // however late the thread is scheduled.
    if (!succeeded(audio_client_ ? audio_client_->Start() : E_POINTER, L"Unable to start capture client: %x."))
        return false;
    capture_thread_ = CreateThread(nullptr, 0, CaptureThreadProc, this, 0, nullptr);
    if (!capture_thread_) {
        log_text(L"Unable to create transport thread: %x.", static_cast<unsigned>(GetLastError()));
        return false;
    }
    return true;
}

void CWASAPICapture::request_stop() {
    if (shutdown_asked_) return;
    {
        // A switch on the capture thread replaces the stream under this lock.
        std::lock_guard<std::mutex> lock(client_lock_);
        stop_frame_ = device_position();
    }
    stop_deadline_ = sysclock::now() + static_cast<sysclock::ticks>(stop_wait * sysclock::ticks_per_second);
    shutdown_asked_ = true;
    if (shutdown_event_) SetEvent(shutdown_event_);
    stop_signalled_ = true;
}

void CWASAPICapture::Stop() {
    request_stop();
    // The stream runs until the thread has read what its device captured before the request: the
    // server hands over what it holds only while the stream runs. The thread's wait is bounded.
    if (capture_thread_) {
        WaitForSingleObject(capture_thread_, INFINITE);
        close_handle(capture_thread_);
    }
    std::lock_guard<std::mutex> lock(client_lock_);
    if (audio_client_) succeeded(audio_client_->Stop(), L"Unable to stop audio client: %x");
}

void CWASAPICapture::Close() {
    if (capture_thread_) {
        request_stop();
        WaitForSingleObject(capture_thread_, INFINITE);
        close_handle(capture_thread_);
    }
    // The notifications set the switch events: no callback may find them closed.
    if (registered_) UnregisterSwitchNotifications();
    close_handle(shutdown_event_);
    close_handle(switch_event_);
    close_handle(switch_complete_event_);
    std::lock_guard<std::mutex> lock(client_lock_);
    clock_.reset();
    capture_client_.reset();
    render_client_.reset();
    audio_client_.reset();
    mix_format_.reset();
    session_control_.reset();
    device_enumerator_.reset();
}

std::int64_t CWASAPICapture::ClockLagMs() {
    std::lock_guard<std::mutex> lock(client_lock_);
    if (stop_ || !clock_) return 0;
    UINT64 frequency = 0;
    if (FAILED(clock_->GetFrequency(&frequency))) {
        write_log(L"GetFrequency() failed.");
        return 0;
    }
    UINT64 position = 0, qpc = 0;
    if (FAILED(clock_->GetPosition(&position, &qpc))) {
        write_log(L"GetPosition() failed.");
        return 0;
    }
    const std::int64_t stream = content_time(position, frequency);
    const auto now = static_cast<std::int64_t>(qpc);
    if (!baseline_taken_) {
        clock_baseline_ = now - stream - carried_lag_;
        baseline_taken_ = true;
    }
    last_lag_ = now - clock_baseline_ - stream;
    return last_lag_ / 10000;
}

void CWASAPICapture::InsertSilence(double seconds) {
    if (mix_format_ == nullptr) return;
    auto bytes = static_cast<std::uint32_t>(seconds * mix_format_->nAvgBytesPerSec);
    if (bytes == 0) return;
    resampler_.write_input(nullptr, bytes / 4);
    if (frame_bytes_ != 0) frames_inserted_ += bytes / frame_bytes_;
}

CWASAPICapture::Position CWASAPICapture::content_now() {
    // The poll's figures first, the clock after them: frames read in between are then counted
    // once, by the clock.
    Pace pace;
    {
        std::lock_guard<std::mutex> lock(pace_lock_);
        pace = pace_;
    }
    const double rate = device_rate_;
    if (rate <= 0) return Position{};
    return Position{(static_cast<double>(pace.handed) + clock_lead(pace)) / rate, pace.delivering};
}

double CWASAPICapture::clock_lead(const Pace& pace) {
    std::lock_guard<std::mutex> lock(client_lock_);
    if (stop_) return 0.0;
    const std::uint64_t captured = device_position();
    return captured > pace.stream_read ? static_cast<double>(captured - pace.stream_read) : 0.0;
}

// ---------------------------------------------------------------------------------------------
// The capture thread

DWORD CWASAPICapture::CaptureThreadProc(LPVOID context) { return static_cast<CWASAPICapture*>(context)->DoCaptureThread(); }

bool CWASAPICapture::drain_packets(HRESULT* result, std::uint64_t reconcile, std::uint64_t last_frame) {
    if (!capture_client_) return true;
    UINT32 next = 0;
    do {
        if (stream_read_ >= last_frame) return true;
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        HRESULT hr = capture_client_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
        if (SUCCEEDED(hr) && frames != 0) {
            // Late sound for which silence already stands in the stream: its first frames go.
            const auto dropped = static_cast<UINT32>(std::min<std::uint64_t>(reconcile, frames));
            reconcile -= dropped;
            const std::size_t channels = frame_bytes_ / 4;
            const std::size_t samples = static_cast<std::size_t>(frames - dropped) * channels;
            if (samples != 0 && (flags & AUDCLNT_BUFFERFLAGS_SILENT))
                resampler_.write_input(nullptr, samples);
            else if (samples != 0)
                resampler_.write_input(reinterpret_cast<const sox_sample_t*>(data) + dropped * channels, samples);
            frames_captured_ += frames - dropped;
            frames_reconciled_ += dropped;
            stream_read_ += frames;
        }
        if (SUCCEEDED(hr)) hr = capture_client_->ReleaseBuffer(frames);
        if (SUCCEEDED(hr)) hr = capture_client_->GetNextPacketSize(&next);
        if (FAILED(hr)) {
            *result = hr;
            return false;
        }
    } while (next != 0);
    return true;
}

void CWASAPICapture::end_stream() {
    // The owner hears of a stream that ended by itself before its reads start answering 0.
    if (!shutdown_asked_ && on_stream_ended) on_stream_ended();
    // What the stream delivered is kept: the resampler hands it on, then its reads answer 0.
    resampler_.end_input();
}

void CWASAPICapture::fill_gaps_beside(CWASAPICapture* partner) { partner_ = partner; }

CWASAPICapture::PartnerSound CWASAPICapture::partner_sound(sysclock::ticks now) const {
    Pace pace;
    {
        std::lock_guard<std::mutex> lock(partner_->pace_lock_);
        pace = partner_->pace_;
    }
    // What its device's clock shows captured since that poll is on its way (a device that hands
    // its sound over in large blocks); else, until its next poll, which comes within a poll
    // interval unless its thread is held up.
    double since = 0.0;
    if (pace.delivering) since = std::min(static_cast<double>(now - pace.at) / sysclock::ticks_per_second, gap_fill_after);
    const double rate = partner_->device_rate_;
    if (rate > 0) since = std::max(since, partner_->clock_lead(pace) / rate);
    return PartnerSound{pace.seconds + since, pace.delivering};
}

double CWASAPICapture::partner_due(sysclock::ticks now, double partner_now) const {
    const double since = static_cast<double>(now - episode_start_) / sysclock::ticks_per_second;
    return std::max(0.0, std::min(partner_now - episode_partner_, since)) * mix_format_->nSamplesPerSec;
}

bool CWASAPICapture::partner_late(sysclock::ticks now, const PartnerSound& partner) const {
    if (partner.delivering) return false;
    const double since = static_cast<double>(now - episode_start_) / sysclock::ticks_per_second;
    return since - (partner.seconds - episode_partner_) >= gap_fill_after;
}

void CWASAPICapture::begin_episode(sysclock::ticks now, double partner_now) {
    episode_start_ = now;
    episode_partner_ = partner_now;
    episode_frames_ = 0;
    gap_frames_ = 0;
}

std::uint64_t CWASAPICapture::device_position() {
    const auto rate = static_cast<std::uint64_t>(device_rate_.load());
    UINT64 frequency = 0, position = 0;
    if (!clock_ || rate == 0 || FAILED(clock_->GetFrequency(&frequency)) || frequency == 0 ||
        FAILED(clock_->GetPosition(&position, nullptr)))
        return 0;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(position) * rate / frequency);
}

std::uint64_t CWASAPICapture::device_held_frames() {
    const std::uint64_t captured = device_position();
    const std::uint64_t read = stream_read_;
    // What does not fit in the stream's buffer is lost, not late.
    return captured > read ? std::min<std::uint64_t>(captured - read, buffer_frames_) : 0;
}

std::uint64_t CWASAPICapture::late_overlap() {
    if (partner_ == nullptr || gap_frames_ == 0 || !mix_format_) return 0;
    const sysclock::ticks now = sysclock::now();
    const PartnerSound partner = partner_sound(now);
    if (partner_late(now, partner)) return 0;
    const double due = partner_due(now, partner.seconds);
    // The stream with what its device now holds for it, against the partner's sound: what runs
    // ahead came late, where silence was filled in the meantime.
    const double ahead = static_cast<double>(episode_frames_ + device_held_frames()) - due;
    if (ahead <= reconcile_after * mix_format_->nSamplesPerSec) return 0;
    return std::min(gap_frames_, static_cast<std::uint64_t>(ahead));
}

void CWASAPICapture::keep_pace(std::uint64_t delivered, std::uint64_t reconciled) {
    if (!mix_format_) return;
    const sysclock::ticks now = sysclock::now();
    const double rate = mix_format_->nSamplesPerSec;
    const wchar_t* label = flow_ == eCapture ? L"Microphone" : L"Speaker";
    if (partner_ != nullptr) {
        const PartnerSound partner = partner_sound(now);
        const double partner_now = partner.seconds;
        const double due = partner_due(now, partner_now);
        episode_frames_ += delivered;
        // Frames the device has captured and not handed out yet will come: they are no gap.
        const double behind = due - static_cast<double>(episode_frames_ + device_held_frames());
        const double threshold = gap_fill_after * rate;
        if (delivered == 0) {
            if (filling_ || behind >= threshold) {
                if (!filling_)
                    log_text(L"%ls: no sound while the other stream delivers; silence fills in until it delivers again.",
                             label);
                filling_ = true;
                if (behind >= 1.0) fill_silence(static_cast<std::uint64_t>(behind));
            }
        } else {
            // Sound again (also after a switch that took a while): the silence reaches up to where
            // the new packets begin.
            bool filled = filling_;
            if ((filling_ || behind >= threshold) && behind >= 1.0) {
                fill_silence(static_cast<std::uint64_t>(behind));
                filled = true;
            }
            if (reconciled != 0)
                log_text(L"%ls: %.3f s of late sound dropped where silence had been filled in for it.", label,
                         static_cast<double>(reconciled) / rate);
            if (filled)
                log_text(L"%ls: delivers again after %.3f s of silence.", label, static_cast<double>(gap_frames_) / rate);
            filling_ = false;
            // Current with the partner again. A device that hands out sound ahead of time keeps its
            // lead counted until the partner has caught up, so that no silence goes in meanwhile;
            // beside a late partner the silence filled so far may be too short, which the
            // partner's next delivery shows: the rest then goes in.
            if (static_cast<double>(episode_frames_) <= due + reconcile_after * rate && !partner_late(now, partner))
                begin_episode(now, partner_now);
        }
    }
    std::lock_guard<std::mutex> lock(pace_lock_);
    pace_ = Pace{static_cast<double>(frames_captured_ + frames_filled_) / rate, now, delivered != 0,
                 frames_captured_ + frames_filled_ + frames_inserted_, stream_read_};
}

void CWASAPICapture::fill_silence(std::uint64_t frames) {
    resampler_.write_input(nullptr, static_cast<std::size_t>(frames) * (frame_bytes_ / 4));
    gap_frames_ += frames;
    episode_frames_ += frames;
    frames_filled_ += frames;
}

bool CWASAPICapture::stop_reached() const {
    return stream_read_ >= stop_frame_ || sysclock::now() >= stop_deadline_;
}

DWORD CWASAPICapture::stop_poll_timeout() const {
    const sysclock::ticks left = stop_deadline_ - sysclock::now();
    const sysclock::ticks tick_ms = sysclock::ticks_per_second / 1000;
    // Rounded up: a wait that ends before the deadline would only look once more for nothing.
    const sysclock::ticks ms = std::max<sysclock::ticks>(0, (left + tick_ms - 1) / tick_ms);
    return static_cast<DWORD>(std::min<sysclock::ticks>({ms, stop_poll_ms, poll_interval}));
}

DWORD CWASAPICapture::DoCaptureThread() {
    // Named for the debugger and for per-thread CPU figures.
    pthread_setname_np(pthread_self(), flow_ == eCapture ? "capture-mic" : "capture-spk");
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        log_text(L"Unable to initialize COM in render thread: %x", hex(hr));
        return static_cast<DWORD>(hr);
    }
    try {
        stop_ = false;
        const sysclock::ticks started = sysclock::now();
        begin_episode(started, partner_ ? partner_sound(started).seconds : 0.0);
        HANDLE events[2] = {shutdown_event_, switch_event_};
        // Once a stop is asked the stream runs on until it has read what its device had captured
        // by then (polled more often meanwhile), or until the stop's wait is over.
        bool stopping = false;
        while (!stop_) {
            DWORD wait = WaitForMultipleObjects(2, events, FALSE, stopping ? stop_poll_timeout() : poll_interval);
            if (wait == WAIT_OBJECT_0) {
                stopping = true;
            } else if (wait == WAIT_OBJECT_0 + 1) {
                // A stopping stream does not follow its device: what the old one held goes with it.
                if (stopping)
                    stop_ = true;
                else
                    follow_switch();
                continue;
            } else if (wait != WAIT_TIMEOUT) {
                continue;
            }
            HRESULT failed = S_OK;
            const std::uint64_t before = frames_captured_, reconciled_before = frames_reconciled_;
            if (drain_packets(&failed, late_overlap(), stopping ? stop_frame_.load() : UINT64_MAX)) {
                keep_pace(frames_captured_ - before, frames_reconciled_ - reconciled_before);
                if (stopping && stop_reached()) stop_ = true;
            } else {
                // A lost device fails the packet calls before its notification arrives:
                // give the switch its chance before ending the stream.
                DWORD next = WAIT_TIMEOUT;
                if (failed == AUDCLNT_E_DEVICE_INVALIDATED && switching_enabled && !stopping)
                    next = WaitForMultipleObjects(2, events, FALSE, switch_wait_ms);
                if (next == WAIT_OBJECT_0) {
                    stop_ = true;
                } else if (next == WAIT_OBJECT_0 + 1) {
                    follow_switch();
                } else {
                    log_text(L"COM error in render thread: %x", hex(failed));
                    stop_ = true;
                }
            }
        }
        if (shutdown_asked_) {
            // What the device delivered up to the stop's frame belongs to the recording.
            HRESULT ignored = S_OK;
            drain_packets(&ignored, 0, stop_frame_);
        }
        {
            // No clock reading is still in progress once this is taken.
            std::lock_guard<std::mutex> lock(client_lock_);
        }
        end_stream();
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(client_lock_);
            stop_ = true;
        }
        try {
            end_stream();
        } catch (...) {
        }
        write_log(L"Unknown error in CWASAPICapture::DoCaptureThread().");
    }
    CoUninitialize();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Following the device

bool CWASAPICapture::RegisterSwitchNotifications() {
    if (!succeeded(audio_client_->GetService(__uuidof(IAudioSessionControl), session_control_.put_void()),
                   L"Unable to retrieve session control: %x"))
        return false;
    switch_complete_event_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!switch_complete_event_) {
        log_text(L"Unable to create stream switch event: %d.", static_cast<int>(GetLastError()));
        return false;
    }
    if (!succeeded(session_control_->RegisterAudioSessionNotification(this),
                   L"Unable to register for stream switch notifications: %x"))
        return false;
    registered_ = true;
    return succeeded(device_enumerator_->RegisterEndpointNotificationCallback(this),
                     L"Unable to register for stream switch notifications: %x");
}

void CWASAPICapture::UnregisterSwitchNotifications() {
    if (session_control_)
        succeeded(session_control_->UnregisterAudioSessionNotification(this),
                  L"Unable to unregister for session notifications: %x");
    if (device_enumerator_)
        succeeded(device_enumerator_->UnregisterEndpointNotificationCallback(this),
                  L"Unable to unregister for endpoint notifications: %x");
    registered_ = false;
    close_handle(switch_complete_event_);
    session_control_.reset();
    device_enumerator_.reset();
}

HRESULT CWASAPICapture::OnSessionDisconnected(AudioSessionDisconnectReason reason) {
    // One change may bring two notifications (removal and default change, in either order): only
    // the first starts a switch, so that no second switch follows the first one.
    if (reason == DisconnectReasonDeviceRemoval) {
        // Unless a default-device change already started this switch, the new default is not
        // known yet: the switch waits for its notification.
        if (!in_switch_.exchange(true)) {
            if (switch_complete_event_) ResetEvent(switch_complete_event_);
            SetEvent(switch_event_);
        }
    } else if (reason == DisconnectReasonFormatChanged) {
        if (!in_switch_.exchange(true)) SetEvent(switch_event_);
        SetEvent(switch_complete_event_);
    }
    return S_OK;
}

HRESULT CWASAPICapture::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) {
    if (flow == flow_ && role == role_) {
        if (!in_switch_.exchange(true)) SetEvent(switch_event_);
        SetEvent(switch_complete_event_);
    }
    return S_OK;
}

void CWASAPICapture::follow_switch() {
    {
        std::lock_guard<std::mutex> lock(client_lock_);
        // Set under the lock: a clock reading must not find a half-replaced stream.
        if (!SwitchStream()) stop_ = true;
    }
    // The new stream's clock starts again at 0: content_now counts what its device holds from
    // there, not from the old stream's reads, which would hide it until the next poll.
    std::lock_guard<std::mutex> lock(pace_lock_);
    pace_.stream_read = stream_read_;
}

bool CWASAPICapture::SwitchStream() {
    struct EndSwitch {
        std::atomic<bool>& flag;
        ~EndSwitch() { flag = false; }
    } end_switch{in_switch_};

    if (audio_client_ && !succeeded(audio_client_->Stop(), L"Unable to stop audio client during stream switch: %x"))
        return false;
    if (session_control_ && !succeeded(session_control_->UnregisterAudioSessionNotification(this),
                                       L"Unable to stop audio client during stream switch: %x"))
        return false;
    session_control_.reset();
    capture_client_.reset();
    audio_client_.reset();
    clock_.reset();
    endpoint_.reset();
    // The next stream's position starts again at 0: the lag goes on from here.
    const bool had_baseline = baseline_taken_;
    carried_lag_ = last_lag_;
    baseline_taken_ = false;

    if (WaitForSingleObject(switch_complete_event_, switch_wait_ms) != WAIT_OBJECT_0) {
        write_log(L"Stream switch timeout - aborting...");
        return false;
    }
    if (!succeeded(device_enumerator_->GetDefaultAudioEndpoint(flow_, role_, endpoint_.put()),
                   L"Unable to retrieve new default device during stream switch: %x"))
        return false;
    if (!succeeded(endpoint_->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, audio_client_.put_void()),
                   L"Unable to activate audio client on the new endpoint: %x."))
        return false;
    HRESULT hr = S_OK;
    TaskMemFormat format = get_mix_format(audio_client_.get(), &hr);
    if (!succeeded(hr, L"Unable to retrieve mix format for new audio client: %x.")) return false;
    // The kept format is the 32-bit integer form of the first device's mix format: compare it
    // with the same form of the new one, so that only a different rate, channel count or
    // channel layout ends the stream.
    if (!derive_int32_format(format.get()) || !wavefmt::same_bytes(mix_format_.get(), format.get())) {
        write_log(L"New mix format doesn't match old mix format.  Aborting.");
        return false;
    }
    if (!OpenAudioClient()) return false;
    hr = audio_client_->GetService(__uuidof(IAudioSessionControl), session_control_.put_void());
    if (SUCCEEDED(hr)) hr = session_control_->RegisterAudioSessionNotification(this);
    if (!succeeded(hr, L"Unable to retrieve session control on new audio client: %x")) return false;
    ResetEvent(switch_complete_event_);
    // The new stream's clock starts again at 0.
    stream_read_ = 0;
    if (!succeeded(audio_client_->Start(), L"Unable to start the new audio client: %x")) return false;
    if (had_baseline) take_baseline();
    return true;
}

void CWASAPICapture::take_baseline() {
    UINT64 frequency = 0, position = 0, qpc = 0;
    if (FAILED(clock_->GetFrequency(&frequency)) || FAILED(clock_->GetPosition(&position, &qpc))) return;
    clock_baseline_ = static_cast<std::int64_t>(qpc) - content_time(position, frequency) - carried_lag_;
    baseline_taken_ = true;
}

std::int64_t CWASAPICapture::content_time(UINT64 position, UINT64 frequency) const {
    const double rate = mix_format_ ? mix_format_->nSamplesPerSec : 0.0;
    // Late sound dropped where silence stood for it is on the device's clock already.
    const double counted = static_cast<double>(frames_filled_) - static_cast<double>(frames_reconciled_);
    const auto filled = rate > 0 ? static_cast<std::int64_t>(counted * sysclock::ticks_per_second / rate) : 0;
    return static_cast<std::int64_t>(stream_time(position, frequency)) + filled;
}

std::uint64_t CWASAPICapture::stream_time(UINT64 position, UINT64 frequency) {
    if (frequency == 0) return 0;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(position) * 10000000u / frequency);
}
