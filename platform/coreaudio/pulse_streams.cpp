// The audio clients: a stream of the server behind each, with its render client, clock and
// session control. See platform/coreaudio/pulse.cpp.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/coreaudio/pulse_internal.h"
#include "platform/win32/clock.h"

namespace coreaudio::pulse {

namespace {

using wavefmt::SampleType;

// The state's `lock` is taken after the main loop lock, never before it.
struct Stream : StreamState {
    // Shared with the audio client; its main loop runs every callback below, and its lock guards
    // `s`, `closing` and the buffer attributes.
    std::shared_ptr<Connection> conn;
    EDataFlow flow = eCapture;
    std::string device;  // source or sink name

    // Guarded by the main loop lock.
    pa_stream* s = nullptr;
    // Set by the destructor under the main loop lock before it disconnects, so a FAILED or
    // TERMINATED state the disconnect produces is not reported as a lost device.
    bool closing = false;
    // The stream's buffer (a render stream's length, a capture stream's fragments), asked of the
    // server when it first starts: the server holds a device to the latency of every stream on
    // it, corked or not, and wakes as often as the shortest asks. A stream that is prepared and
    // never started (the capture's silent render stream, a level meter's audio client) connects
    // with the server's long default and costs it nothing.
    pa_buffer_attr playing_attr{};
    // Set before the request is sent, so a Start after a Stop does not send the attributes again,
    // whatever the first request returned.
    bool playing_attr_set = false;

    // Set only from state_changed, and never cleared; valid() then fails for the rest of the
    // stream's life. It is atomic because GetPosition and padding checks read it without the main
    // loop lock.
    std::atomic<bool> lost{false};
    // Capture, guarded by `lock`: frames the server has handed over, when it last did, and the
    // size of its fragments.
    std::uint64_t frames_seen = 0;
    // In sysclock ticks; captured_frames measures from here how far the position may run ahead of
    // the frames delivered.
    sysclock::ticks last_fragment = 0;
    // The limit on that run-ahead, in frames; Initialize sets it to the fragment size it asks of
    // the server.
    UINT32 fragment_frames = 0;
    // Render.
    std::uint64_t written_frames = 0;
    // A high-water mark of the stream time read while started, so padding never grows because the
    // server's time was read lower.
    std::uint64_t played_frames = 0;

    // Callbacks are detached and the stream disconnected under the main loop lock, so the loop
    // thread cannot call into this object once it is freed.
    ~Stream() override {
        if (s) {
            pa_threaded_mainloop_lock(conn->loop());
            closing = true;
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_set_read_callback(s, nullptr, nullptr);
            pa_stream_set_overflow_callback(s, nullptr, nullptr);
            pa_stream_disconnect(s);
            pa_stream_unref(s);
            s = nullptr;
            pa_threaded_mainloop_unlock(conn->loop());
        }
    }

    // Callers turn false into AUDCLNT_E_DEVICE_INVALIDATED; either a lost stream or a dead
    // connection makes it false.
    bool valid() const override { return !lost.load() && conn->alive(); }

    // Main loop thread.
    static void state_changed(pa_stream* ps, void* ud) {
        auto* self = static_cast<Stream*>(ud);
        auto st = pa_stream_get_state(ps);
        // Only the first failure outside close is reported; `lost` silences later ones. The
        // disconnect notice is queued through the connection's post instead of being called here.
        if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && !self->closing && !self->lost.load()) {
            self->lost.store(true);
            Connection* conn = self->conn.get();
            post_session_disconnected([conn](std::function<void()> call) { conn->post(std::move(call)); },
                                      {self->weak_from_this()}, DisconnectReasonDeviceRemoval);
        }
        // Wakes Initialize, which waits on the loop until the stream is ready or has failed.
        pa_threaded_mainloop_signal(self->conn->loop(), 0);
    }
    static void overflowed(pa_stream*, void* ud) {
        auto* self = static_cast<Stream*>(ud);
        std::lock_guard<std::mutex> lk(self->lock);
        // The next packet that take queues carries the discontinuity flag.
        self->discontinuity = true;
    }
    static void readable(pa_stream* ps, size_t, void* ud) {
        auto* self = static_cast<Stream*>(ud);
        // take accepts a null data pointer and turns that stretch into silent packets.
        drain_readable(ps, [self](const void* data, size_t n) { self->take(data, n); });
    }

    // Cuts what the server delivered into packets of at most one period.
    void take(const void* data, size_t bytes) {
        std::lock_guard<std::mutex> lk(lock);
        // A trailing partial frame is dropped by this division.
        auto frames = static_cast<UINT32>(bytes / block);
        const BYTE* p = static_cast<const BYTE*>(data);
        // Every packet cut from one delivery gets this same timestamp.
        UINT64 now = static_cast<UINT64>(sysclock::now());
        while (frames > 0) {
            // At 48 kHz the period is 480 frames, so a delivery of 1200 frames becomes packets of
            // 480, 480 and 240.
            UINT32 n = std::min(frames, period_frames);
            // A packet that would overfill the buffer is dropped whole and marks the next packet
            // kept as a discontinuity.
            if (queued_frames + n > buffer_frames) {
                discontinuity = true;
            } else {
                Packet pk;
                pk.frames = n;
                pk.position = frames_seen;
                pk.qpc = now;
                pk.data.resize(std::size_t(n) * block);
                if (p) {
                    std::memcpy(pk.data.data(), p, pk.data.size());
                } else {
                    pk.flags |= AUDCLNT_BUFFERFLAGS_SILENT;  // a hole in the stream
                }
                if (discontinuity) pk.flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
                // Only the first packet after a gap carries the flag.
                discontinuity = false;
                queued_frames += n;
                queue.push_back(std::move(pk));
            }
            // Dropped frames still count, so positions keep step with what the server delivered.
            frames_seen += n;
            frames -= n;
            if (p) p += std::size_t(n) * block;
        }
        // Updated even when every packet was dropped, since the frames were still seen.
        last_fragment = static_cast<sysclock::ticks>(now);
    }

    // A capture stream's position: the frames handed over, moving on at the stream's rate until
    // the next fragment is due, and standing still when none comes (the device delivers nothing,
    // as a loopback may while nothing plays). The server's own stream time runs on through
    // such a gap, which would count the gap as lag. Caller holds `lock`.
    std::uint64_t captured_frames(sysclock::ticks now) const {
        // Before Start, or before the first delivery, there is nothing to extrapolate from.
        if (!started || frames_seen == 0) return frames_seen;
        const auto since = static_cast<std::uint64_t>(std::max<sysclock::ticks>(now - last_fragment, 0));
        // At 48 kHz with 2400-frame fragments, 20 ms after the last one adds 960 frames; from 50
        // ms on the addition stays at 2400, so a silent device freezes the position one fragment
        // ahead.
        return frames_seen + std::min<std::uint64_t>(since * rate / sysclock::ticks_per_second, fragment_frames);
    }

    // Stream time in frames; the main loop lock is held.
    std::uint64_t stream_frames() {
        pa_usec_t usec = 0;
        // No timing data yet, or no stream, counts as zero frames.
        if (!s || pa_stream_get_time(s, &usec) < 0) return 0;
        // Microseconds to frames: 250000 µs at 48000 Hz gives 12000 frames.
        return static_cast<std::uint64_t>(usec) * rate / 1'000'000;
    }
};

// GetBuffer hands out the Stream's render buffer sized by the free room; ReleaseBuffer sends the
// committed frames to the server in one write.
class PulseRenderClient : public StreamService<IAudioRenderClient, Stream> {
public:
    using StreamService::StreamService;
    HRESULT GetBuffer(UINT32 frames, BYTE** data) override {
        if (!data) return E_POINTER;
        *data = nullptr;
        UINT32 padding = 0;
        // padding_of takes the main loop lock, which must come before `lock`, so it runs and
        // releases both before `lock` is taken here.
        HRESULT hr = padding_of(*s_, &padding);
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> lk(s_->lock);
        return s_->begin_render(frames, padding, data);
    }
    HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) override {
        // pa_stream_write needs the main loop lock, taken first as the lock order requires.
        Lock ml(*s_->conn);
        std::lock_guard<std::mutex> lk(s_->lock);
        HRESULT hr = s_->end_render(frames);
        // An end_render refusal, or a release of zero frames, writes nothing.
        if (hr != S_OK || frames == 0) return hr;
        // Zero bytes are silence for every sample type here, so the SILENT flag replaces whatever
        // the caller wrote.
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) std::fill(s_->render_buffer.begin(), s_->render_buffer.end(), 0);
        // A refused write reports an invalidated device and leaves written_frames as it was.
        if (!s_->s || pa_stream_write(s_->s, s_->render_buffer.data(), std::size_t(frames) * s_->block, nullptr, 0,
                                      PA_SEEK_RELATIVE) < 0)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // The total that padding subtracts the played frames from.
        s_->written_frames += frames;
        return S_OK;
    }

    // Frames written and not yet played; a stream that has not been started plays nothing.
    static HRESULT padding_of(Stream& s, UINT32* padding) {
        Lock ml(*s.conn);
        std::lock_guard<std::mutex> lk(s.lock);
        if (!s.valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
        // Stream time is read only while started; a corked stream adds nothing to played_frames,
        // which only rises.
        if (s.started) s.played_frames = std::max(s.played_frames, s.stream_frames());
        std::uint64_t played = s.played_frames;
        *padding = static_cast<UINT32>(s.written_frames - std::min(s.written_frames, played));
        return S_OK;
    }
};

// Positions are in bytes: frames times the block align.
class PulseClock : public StreamClock<Stream> {
public:
    using StreamClock::StreamClock;
    HRESULT GetPosition(UINT64* position, UINT64* qpc) override {
        if (!position) return E_POINTER;
        const sysclock::ticks now = sysclock::now();
        // Capture positions come from the frames delivered, needing only `lock`; render positions
        // come from the server's stream time and need the main loop lock.
        if (s_->capture) {
            std::lock_guard<std::mutex> lk(s_->lock);
            if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
            *position = s_->captured_frames(now) * s_->block;
        } else {
            Lock ml(*s_->conn);
            if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
            *position = s_->stream_frames() * s_->block;
        }
        // The same sysclock reading the capture position was extrapolated to.
        if (qpc) *qpc = static_cast<UINT64>(now);
        return S_OK;
    }
};

// Has no names: it answers empty ones and ignores new ones.
class PulseSessionControl : public SessionControlBase {
public:
    using SessionControlBase::SessionControlBase;
    HRESULT GetDisplayName(LPWSTR* name) override {
        if (!name) return E_POINTER;
        *name = task_copy(L"");
        return S_OK;
    }
    HRESULT SetDisplayName(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT GetIconPath(LPWSTR* path) override {
        if (!path) return E_POINTER;
        *path = task_copy(L"");
        return S_OK;
    }
    HRESULT SetIconPath(LPCWSTR, LPCGUID) override { return S_OK; }
};

// Each sample type maps to the little-endian PulseAudio format of the same width.
pa_sample_format_t pa_format_of(SampleType t) {
    switch (t) {
        case SampleType::pcm16: return PA_SAMPLE_S16LE;
        case SampleType::pcm24: return PA_SAMPLE_S24LE;
        case SampleType::pcm32: return PA_SAMPLE_S32LE;
        case SampleType::float32: return PA_SAMPLE_FLOAT32LE;
    }
    // Reached only by a value outside the four listed types.
    return PA_SAMPLE_FLOAT32LE;
}

// Initialize creates and connects the server stream, Start and Stop uncork and cork it, and the
// render client and clock work on the same Stream.
class PulseAudioClient : public StreamAudioClient<Stream, PulseRenderClient, PulseClock, PulseSessionControl> {
public:
    // Only records the device; nothing reaches the server until Initialize.
    PulseAudioClient(std::shared_ptr<Connection> conn, EDataFlow flow, std::string device, std::wstring id)
        : StreamAudioClient(std::make_shared<Stream>()) {
        s_->conn = std::move(conn);
        s_->flow = flow;
        s_->device = std::move(device);
        s_->id = std::move(id);
    }

    HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration, REFERENCE_TIME,
                       const WAVEFORMATEX* format, LPCGUID) override {
        if (!format) return E_POINTER;
        if (mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        if (flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) return E_NOTIMPL;  // the program polls
        bool loopback = (flags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
        // Loopback captures what a render device plays, so it needs a render endpoint.
        if (loopback && s_->flow != eRender) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        Connection& c = *s_->conn;
        // Held for the whole setup; pa_threaded_mainloop_wait releases it while waiting for the
        // stream.
        Lock ml(c);
        {
            std::lock_guard<std::mutex> lk(s_->lock);
            if (s_->initialized) return AUDCLNT_E_ALREADY_INITIALIZED;
        }
        DeviceInfo info = s_->flow == eCapture ? c.source(s_->device) : c.sink(s_->device);
        if (!info.found) return AUDCLNT_E_DEVICE_INVALIDATED;
        SampleType type;
        // A format whose rate or channel count differs from the device's is refused rather than
        // converted.
        if (!wavefmt::sample_type_of(format, &type) || format->nSamplesPerSec != info.rate ||
            format->nChannels != info.channels)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        pa_sample_spec spec{pa_format_of(type), format->nSamplesPerSec, static_cast<uint8_t>(format->nChannels)};
        pa_channel_map map;
        pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
        unsigned block = format->nBlockAlign;
        // A 10 ms period: 480 frames at 48 kHz, and never less than one frame.
        UINT32 period = std::max(1u, format->nSamplesPerSec / 100);
        UINT32 buffer_frames = buffer_frames_for(duration, format->nSamplesPerSec, period);
        // The server wakes for every fragment, and so does our main loop: a client that asks for a
        // long buffer polls it rarely (the recorder's capture reads its one-second buffer every
        // 50 ms), so fragments of a twentieth of the buffer, at most 50 ms, come about once per
        // read and keep the delay small. The packets handed out stay one period long.
        UINT32 fragment = std::clamp(buffer_frames / 20, period, format->nSamplesPerSec / 20);
        // A loopback stream records the render device's monitor source.
        bool capture = s_->flow == eCapture || loopback;
        std::string target = s_->flow == eCapture ? info.name : (loopback ? info.monitor_source : info.name);

        pa_stream* ps = pa_stream_new(c.context(), "Dorvex", &spec, &map);
        if (!ps) return E_OUTOFMEMORY;
        {
            std::lock_guard<std::mutex> lk(s_->lock);
            // Set under `lock` because the capture callbacks and the clock read these under it.
            s_->set_format(format, type);
            s_->period_frames = period;
            s_->buffer_frames = buffer_frames;
            s_->fragment_frames = fragment;
            s_->capture = capture;
        }
        // Stored before connecting, so on any failure below the destructor still disconnects and
        // releases the stream.
        s_->s = ps;
        pa_stream_set_state_callback(ps, &Stream::state_changed, s_.get());
        pa_buffer_attr attr;
        // -1 leaves each size to the server; prebuf 0 lets a render stream play as soon as it is
        // uncorked instead of waiting for a full buffer.
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = capture ? static_cast<uint32_t>(-1) : 0;
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        // The connect uses these server defaults; the client's own sizes go only into
        // playing_attr, which Start sends.
        s_->playing_attr = attr;
        if (capture)
            s_->playing_attr.fragsize = fragment * block;
        else
            s_->playing_attr.tlength = buffer_frames * block;
        // START_CORKED keeps the stream paused until Start, ADJUST_LATENCY makes tlength and
        // fragsize the overall latency, the timing flags let pa_stream_get_time answer between
        // updates, and DONT_MOVE keeps the server from moving the stream to another device.
        auto sflags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                     PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                     PA_STREAM_DONT_MOVE);
        int r;
        if (capture) {
            // Set before connecting, so no delivery or overflow is missed.
            pa_stream_set_read_callback(ps, &Stream::readable, s_.get());
            pa_stream_set_overflow_callback(ps, &Stream::overflowed, s_.get());
            r = pa_stream_connect_record(ps, target.c_str(), &attr, sflags);
        } else {
            r = pa_stream_connect_playback(ps, target.c_str(), &attr, sflags, nullptr, nullptr);
        }
        if (r < 0) return AUDCLNT_E_DEVICE_INVALIDATED;
        // state_changed signals the loop on each change; any state that is not good ends the wait
        // with an invalidated device.
        for (;;) {
            auto st = pa_stream_get_state(ps);
            if (st == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(st)) return AUDCLNT_E_DEVICE_INVALIDATED;
            pa_threaded_mainloop_wait(c.loop());
        }
        std::lock_guard<std::mutex> lk(s_->lock);
        s_->initialized = true;
        return S_OK;
    }
    // Microseconds times 10 gives 100 ns units: 20000 µs becomes 200000. Without timing data it
    // reports zero and still succeeds.
    HRESULT GetStreamLatency(REFERENCE_TIME* latency) override {
        if (!latency) return E_POINTER;
        Lock ml(*s_->conn);
        pa_usec_t usec = 0;
        int negative = 0;
        if (!s_->s || pa_stream_get_latency(s_->s, &usec, &negative) < 0) usec = 0;
        *latency = static_cast<REFERENCE_TIME>(usec) * 10;
        return S_OK;
    }
    HRESULT GetCurrentPadding(UINT32* padding) override {
        if (!padding) return E_POINTER;
        {
            std::lock_guard<std::mutex> lk(s_->lock);
            if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
            // Capture padding is the frames queued and not yet read.
            if (s_->capture) {
                if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
                *padding = s_->queued_frames;
                return S_OK;
            }
        }
        // `lock` is released first, because padding_of takes the main loop lock and that must come
        // before `lock`.
        return PulseRenderClient::padding_of(*s_, padding);
    }
    HRESULT IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) override {
        if (closest) *closest = nullptr;
        if (!format) return E_POINTER;
        // In shared mode the caller must give a place for the closest format.
        if (mode == AUDCLNT_SHAREMODE_SHARED && !closest) return E_POINTER;
        if (mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        DeviceInfo info = device_info();
        if (!info.found) return AUDCLNT_E_DEVICE_INVALIDATED;
        SampleType type;
        if (!wavefmt::sample_type_of(format, &type)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        // Any readable sample type passes when the rate and channel count match the device's;
        // otherwise the float mix format is offered with S_FALSE.
        if (format->nSamplesPerSec == info.rate && format->nChannels == info.channels) return S_OK;
        auto mix = wavefmt::make_extensible(SampleType::float32, info.rate, info.channels);
        *closest = wavefmt::clone(&mix.Format);
        return S_FALSE;
    }
    HRESULT GetMixFormat(WAVEFORMATEX** format) override {
        if (!format) return E_POINTER;
        *format = nullptr;
        DeviceInfo info = device_info();
        if (!info.found) return AUDCLNT_E_DEVICE_INVALIDATED;
        // The mix format is 32-bit float at the device's rate and channel count.
        auto mix = wavefmt::make_extensible(SampleType::float32, info.rate, info.channels);
        *format = wavefmt::clone(&mix.Format);
        return *format ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetDevicePeriod(REFERENCE_TIME* default_period, REFERENCE_TIME* minimum_period) override {
        // 100000 units of 100 ns is 10 ms, the period Initialize picks.
        if (default_period) *default_period = 100'000;
        if (minimum_period) *minimum_period = 100'000;
        return S_OK;
    }
    HRESULT Start() override {
        {
            std::lock_guard<std::mutex> lk(s_->lock);
            if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
            if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
            if (s_->started) return AUDCLNT_E_NOT_STOPPED;
        }
        // `lock` is released before these, since both take the main loop lock; the client's buffer
        // sizes reach the server only now, before the stream is uncorked.
        if (!apply_playing_attr() || !cork(false)) return AUDCLNT_E_DEVICE_INVALIDATED;
        std::lock_guard<std::mutex> lk(s_->lock);
        s_->started = true;
        return S_OK;
    }
    HRESULT Stop() override {
        {
            std::lock_guard<std::mutex> lk(s_->lock);
            if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
            if (!s_->started) return S_FALSE;
            // Cleared first, so padding and the capture position stop advancing at once; a lost
            // stream is not corked.
            s_->started = false;
            if (!s_->valid()) return S_OK;
        }
        cork(true);
        return S_OK;
    }
    HRESULT Reset() override {
        {
            std::lock_guard<std::mutex> lk(s_->lock);
            // reset_queue decides under `lock` whether a reset is allowed and empties the packets.
            HRESULT hr = s_->reset_queue();
            if (hr != S_OK) return hr;
        }
        Lock ml(*s_->conn);
        // done signals the loop when the flush completes.
        if (s_->s) s_->conn->wait(pa_stream_flush(s_->s, &PulseAudioClient::done, s_->conn.get()));
        return S_OK;
    }
private:
    // Completion callback shared by flush, cork and the buffer-attribute change.
    static void done(pa_stream*, int, void* ud) { pa_threaded_mainloop_signal(static_cast<Connection*>(ud)->loop(), 0); }

    bool cork(bool on) {
        Lock ml(*s_->conn);
        // Without a server stream there is nothing to cork, which Start reports as an invalidated
        // device.
        if (!s_->s) return false;
        return s_->conn->wait(pa_stream_cork(s_->s, on ? 1 : 0, &PulseAudioClient::done, s_->conn.get()));
    }
    bool apply_playing_attr() {
        Lock ml(*s_->conn);
        if (!s_->s) return false;
        if (s_->playing_attr_set) return true;
        s_->playing_attr_set = true;
        return s_->conn->wait(
            pa_stream_set_buffer_attr(s_->s, &s_->playing_attr, &PulseAudioClient::done, s_->conn.get()));
    }
    DeviceInfo device_info() {
        Lock ml(*s_->conn);
        // Looked up on each call, so a device that has gone reports not found.
        return s_->flow == eCapture ? s_->conn->source(s_->device) : s_->conn->sink(s_->device);
    }
};

}  // namespace

IAudioClient* new_audio_client(std::shared_ptr<Connection> conn, EDataFlow flow, std::string device, std::wstring id) {
    // Each call makes a separate client with its own Stream.
    return new PulseAudioClient(std::move(conn), flow, std::move(device), std::move(id));
}

}  // namespace coreaudio::pulse
