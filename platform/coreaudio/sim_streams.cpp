// The simulated devices' streams: what a capture stream hears and a render stream plays, in device
// time, with the audio client, render client, clock and session control over them. See
// platform/coreaudio/sim.h.
#include <algorithm>
#include <cstring>

#include "platform/coreaudio/sim_internal.h"
#include "platform/coreaudio/sim_signal.h"

namespace coreaudio::sim {

namespace {

// Clamps to [-1, 1] before scaling so the rounded value fits the integer type; -1.0 becomes -32767
// in pcm16, not -32768. Float and 16- and 32-bit PCM are copied in host byte order, while 24-bit
// PCM is written low byte first.
void convert(const float* in, std::size_t samples, SampleType type, BYTE* out) {
    for (std::size_t i = 0; i < samples; ++i) {
        double x = std::clamp(static_cast<double>(in[i]), -1.0, 1.0);
        switch (type) {
            case SampleType::float32: {
                float f = static_cast<float>(x);
                std::memcpy(out + 4 * i, &f, 4);
                break;
            }
            case SampleType::pcm32: {
                auto v = static_cast<std::int32_t>(std::lround(x * 2147483647.0));
                std::memcpy(out + 4 * i, &v, 4);
                break;
            }
            case SampleType::pcm16: {
                auto v = static_cast<std::int16_t>(std::lround(x * 32767.0));
                std::memcpy(out + 2 * i, &v, 2);
                break;
            }
            case SampleType::pcm24: {
                auto v = static_cast<std::int32_t>(std::lround(x * 8388607.0));
                out[3 * i] = static_cast<BYTE>(v & 0xFF);
                out[3 * i + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
                out[3 * i + 2] = static_cast<BYTE>((v >> 16) & 0xFF);
                break;
            }
        }
    }
}


}  // namespace

// pump and position_frames run under the stream's lock and take device->lock inside it, and every
// method in this file that holds both takes them in that order.
struct Stream : StreamState {
    std::shared_ptr<World::Core> world;
    std::shared_ptr<Device> device;

    std::unique_ptr<detail::Generator> generator;
    // Device version the generator was built for. -1 matches no version, so the first capture pump
    // builds one, and a later version change rebuilds it.
    int generator_version = -1;

    // Capture.
    std::uint64_t next_frame = 0;
    // Device frame at which the current run started; packet and clock positions count from here.
    std::uint64_t run_start = 0;
    // Frames skipped while the device was idle under Idle::no_packets; they are left out of packet
    // and clock positions.
    std::uint64_t idle_skipped = 0;

    // Render.
    UINT32 padding = 0;
    // Device frame up to which playback has been accounted; Start sets it to the current frame.
    std::uint64_t render_seen = 0;
    // Frames consumed from the render buffer since the last Reset; this is the render stream's
    // clock.
    std::uint64_t played = 0;

    // Clock.
    std::uint64_t position_base = 0;
    // Highest position reported so far, which keeps the clock from going backwards.
    std::uint64_t last_position = 0;

    bool valid() const override { return device->present.load(); }
    // Injected results are looked up by method name and this stream's id.
    std::optional<HRESULT> injected(const char* method) override { return world->injected(method, id); }
    void refill() override { pump(sysclock::now()); }
    bool withheld() override {
        std::lock_guard<std::mutex> dl(device->lock);
        // Reports whether the device is inside a late span at this moment.
        return device->late_at(sysclock::now()) != nullptr;
    }
    void delivered(const Packet& p) override {
        std::lock_guard<std::mutex> dl(device->lock);
        // Counts each delivered packet and its frames, and separately the packets flagged silent.
        device->counters.frames_delivered += p.frames;
        ++device->counters.packets_delivered;
        if (p.flags & AUDCLNT_BUFFERFLAGS_SILENT) ++device->counters.silent_packets;
    }

    // Makes the packets that the device has delivered by now. Caller holds `lock`.
    void pump(ticks now) {
        // Nothing is produced before Initialize and Start, or once the device is gone.
        if (!initialized || !started || !valid()) return;
        std::unique_lock<std::mutex> dl(device->lock);
        std::uint64_t target = device->frames_at(now);
        if (!capture) {
            // The device consumes written frames as its clock moves. With padding 480 and 1000
            // frames elapsed since render_seen, used = 480, padding drops to 0 and played grows by
            // 480; the other 520 frames are an underrun and count for nothing.
            std::uint64_t elapsed = target > render_seen ? target - render_seen : 0;
            std::uint64_t used = std::min<std::uint64_t>(elapsed, padding);
            padding -= static_cast<UINT32>(used);
            played += used;
            render_seen = std::max(render_seen, target);
            return;
        }
        if (device->version != generator_version) {
            generator = detail::make_generator(device->cfg.signal, rate);
            generator_version = device->version;
        }
        std::vector<float> scratch;
        // Only periods that have fully elapsed become packets; a partial period waits for a later
        // pump.
        while (next_frame + period_frames <= target) {
            ticks end = device->time_of_frame(next_frame + period_frames);
            // Activity is judged at the period's first frame, while the packet's qpc is the time
            // of its last frame's end.
            bool active = device->active_at(device->time_of_frame(next_frame));
            if (!active && device->cfg.idle == Idle::no_packets) {
                idle_skipped += period_frames;
                next_frame += period_frames;
                continue;
            }
            device->counters.frames_produced += period_frames;
            // A full buffer drops the whole period and sets discontinuity, which the next packet
            // that is queued then carries.
            if (queued_frames + period_frames > buffer_frames) {
                device->counters.frames_dropped += period_frames;
                discontinuity = true;
                next_frame += period_frames;
                continue;
            }
            Packet p;
            p.frames = period_frames;
            // Run started at device frame 1000, period 480, base 0 and nothing skipped: packets
            // get positions 0, 480, 960.
            p.position = next_frame - run_start - idle_skipped + position_base;
            p.qpc = static_cast<UINT64>(end);
            // resize zero-fills, so an inactive period with neither idle mode is plain zeros with
            // no flag.
            p.data.resize(std::size_t(period_frames) * block);
            if (discontinuity) {
                p.flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
                ++device->counters.discontinuities;
                discontinuity = false;
            }
            if (active) {
                scratch.resize(std::size_t(period_frames) * channels);
                generator->render(next_frame, period_frames, channels, scratch.data());
                convert(scratch.data(), scratch.size(), type, p.data.data());
            } else if (device->cfg.idle == Idle::silent_flag) {
                // Whatever happens to be in the buffer: a reader must go by the flag.
                std::uint32_t x = static_cast<std::uint32_t>(next_frame * 2654435761u) | 1u;
                // The byte pattern is seeded from the frame index, so the same frames always get
                // the same bytes.
                for (auto& b : p.data) {
                    x ^= x << 13;
                    x ^= x >> 17;
                    x ^= x << 5;
                    b = static_cast<BYTE>(x | 0x11);
                }
                p.flags |= AUDCLNT_BUFFERFLAGS_SILENT;
            }
            queued_frames += p.frames;
            queue.push_back(std::move(p));
            next_frame += period_frames;
        }
    }

    // Capture counts every period processed in this run, dropped ones included, plus the partial
    // period in progress while the device is active. Run start 1000, next_frame 1960, target 2100
    // and active give 960 + 140 = 1100, added to position_base.
    std::uint64_t position_frames(ticks now) {
        std::uint64_t pos = position_base;
        if (started && valid()) {
            pump(now);
            if (capture) {
                std::unique_lock<std::mutex> dl(device->lock);
                std::uint64_t target = device->frames_at(now);
                pos += next_frame - run_start - idle_skipped;
                if (target > next_frame && device->active_at(now)) pos += target - next_frame;
                // What the device made since a late span began has not been handed out yet.
                const Span* late = device->cfg.clock_counts_handed_out ? device->late_at(now) : nullptr;
                if (late) {
                    // since is the number of frames from the start of the late span to now, or 0
                    // when the span begins later; the position is never pushed below 0.
                    const std::uint64_t since = target - std::min(target, device->frames_at(device->at_scenario(late->start)));
                    pos -= std::min(pos, since);
                }
            } else {
                // Render reports frames played and ignores position_base.
                pos = played;
            }
        } else if (!capture) {
            pos = played;
        }
        last_position = std::max(last_position, pos);
        return last_position;
    }
};

void World::Core::disconnect_sessions(std::shared_ptr<Device> device, AudioSessionDisconnectReason reason) {
    std::vector<std::weak_ptr<StreamState>> streams;
    {
        // The stream list is copied under the device lock, and notifications go out only after it
        // is released; the posting lambda holds self, so the core outlives it.
        std::lock_guard<std::mutex> dl(device->lock);
        streams.assign(device->streams.begin(), device->streams.end());
    }
    auto self = shared_from_this();
    post_session_disconnected([self](std::function<void()> call) { self->post(std::move(call)); },
                              std::move(streams), reason);
}

std::size_t World::session_listeners(const std::wstring& id) const {
    auto d = core_->find(id);
    if (!d) return 0;
    std::vector<std::shared_ptr<Stream>> streams;
    {
        // Expired streams are skipped.
        std::lock_guard<std::mutex> dl(d->lock);
        for (auto& w : d->streams)
            if (auto s = w.lock()) streams.push_back(std::move(s));
    }
    // The device lock is released before any stream lock is taken, because elsewhere a stream's
    // lock comes before its device's lock and the reverse order here could deadlock.
    std::size_t n = 0;
    for (auto& s : streams) {
        std::lock_guard<std::mutex> sl(s->lock);
        n += s->listeners.size();
    }
    return n;
}

// When a result is injected for the named method, it is returned before any later check; where the
// macro sits decides which argument checks still run first.
#define SIM_INJECT(name)                                                \
    do {                                                                \
        if (auto injected_hr = s_->injected(name)) return *injected_hr; \
    } while (0)

class SimRenderClient : public StreamService<IAudioRenderClient, Stream> {
public:
    using StreamService::StreamService;
    HRESULT GetBuffer(UINT32 frames, BYTE** data) override {
        if (!data) return E_POINTER;
        *data = nullptr;
        SIM_INJECT("IAudioRenderClient::GetBuffer");
        std::lock_guard<std::mutex> lk(s_->lock);
        if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
        // A second GetBuffer before ReleaseBuffer fails.
        if (s_->render_pending) return AUDCLNT_E_OUT_OF_ORDER;
        // Pumping first makes the padding handed to begin_render reflect what the device has
        // consumed up to now.
        s_->pump(sysclock::now());
        return s_->begin_render(frames, s_->padding, data);
    }
    HRESULT ReleaseBuffer(UINT32 frames, DWORD) override {
        SIM_INJECT("IAudioRenderClient::ReleaseBuffer");
        std::lock_guard<std::mutex> lk(s_->lock);
        HRESULT hr = s_->end_render(frames);
        // padding grows only when end_render accepts the release.
        if (hr != S_OK) return hr;
        s_->padding += frames;  // what is played is not heard anywhere
        return S_OK;
    }
};

class SimClock : public StreamClock<Stream> {
public:
    using StreamClock::StreamClock;
    HRESULT GetPosition(UINT64* position, UINT64* qpc) override {
        if (!position) return E_POINTER;
        SIM_INJECT("IAudioClock::GetPosition");
        std::lock_guard<std::mutex> lk(s_->lock);
        if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
        ticks now = sysclock::now();
        *position = s_->position_frames(now) * s_->block;
        if (qpc) *qpc = static_cast<UINT64>(now);
        return S_OK;
    }
};

// Keeps the names it is given.
class SimSessionControl : public SessionControlBase {
public:
    using SessionControlBase::SessionControlBase;
    HRESULT GetDisplayName(LPWSTR* name) override { return copy_text(display_name_, name); }
    HRESULT SetDisplayName(LPCWSTR name, LPCGUID) override {
        // A null name is stored as empty.
        display_name_ = name ? name : L"";
        return S_OK;
    }
    HRESULT GetIconPath(LPWSTR* path) override { return copy_text(icon_path_, path); }
    HRESULT SetIconPath(LPCWSTR path, LPCGUID) override {
        icon_path_ = path ? path : L"";
        return S_OK;
    }

private:
    static HRESULT copy_text(const std::wstring& text, LPWSTR* out) {
        if (!out) return E_POINTER;
        *out = task_copy(text);
        // task_copy returning null is reported as out of memory.
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    std::wstring display_name_, icon_path_;
};

class SimAudioClient : public StreamAudioClient<Stream, SimRenderClient, SimClock, SimSessionControl> {
public:
    SimAudioClient(std::shared_ptr<World::Core> world, std::shared_ptr<Device> device, std::wstring id)
        : StreamAudioClient(std::make_shared<Stream>()) {
        // The Stream is created empty and gets its world, device and id before any method can use
        // it.
        s_->world = std::move(world);
        s_->device = std::move(device);
        s_->id = std::move(id);
    }

    HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration, REFERENCE_TIME,
                       const WAVEFORMATEX* format, LPCGUID) override {
        SIM_INJECT("IAudioClient::Initialize");
        if (!format) return E_POINTER;
        std::lock_guard<std::mutex> lk(s_->lock);
        if (s_->initialized) return AUDCLNT_E_ALREADY_INITIALIZED;
        if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        if (flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) return E_NOTIMPL;  // the program polls
        Device& d = *s_->device;
        std::lock_guard<std::mutex> dl(d.lock);
        bool loopback = (flags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
        // Loopback is accepted only on a render endpoint, and it makes the stream capture from
        // that endpoint.
        if (loopback && d.cfg.flow != eRender) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        if (d.supports(format, nullptr) != S_OK) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        SampleType type;
        wavefmt::sample_type_of(format, &type);
        s_->set_format(format, type);
        s_->capture = d.cfg.flow == eCapture || loopback;
        // One device period in frames, at least 1: 10 ms at 48000 Hz gives 480, while 0.01 ms at
        // 8000 Hz rounds to 0 and becomes 1.
        s_->period_frames = std::max<UINT32>(1, static_cast<UINT32>(std::llround(d.cfg.period_ms * s_->rate / 1000.0)));
        s_->buffer_frames = buffer_frames_for(duration, s_->rate, s_->period_frames);
        s_->initialized = true;
        // Expired entries are pruned so the device's list does not keep growing with clients that
        // have gone.
        d.streams.erase(std::remove_if(d.streams.begin(), d.streams.end(), [](auto& w) { return w.expired(); }),
                        d.streams.end());
        d.streams.push_back(s_);
        return S_OK;
    }
    HRESULT GetStreamLatency(REFERENCE_TIME* latency) override {
        if (!latency) return E_POINTER;
        SIM_INJECT("IAudioClient::GetStreamLatency");
        std::lock_guard<std::mutex> lk(s_->lock);
        if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
        *latency = static_cast<REFERENCE_TIME>(s_->period_frames) * sysclock::ticks_per_second / s_->rate;
        return S_OK;
    }
    HRESULT GetCurrentPadding(UINT32* padding) override {
        if (!padding) return E_POINTER;
        SIM_INJECT("IAudioClient::GetCurrentPadding");
        std::lock_guard<std::mutex> lk(s_->lock);
        if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
        if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
        s_->pump(sysclock::now());
        *padding = s_->capture ? s_->queued_frames : s_->padding;
        return S_OK;
    }
    HRESULT IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) override {
        if (closest) *closest = nullptr;
        SIM_INJECT("IAudioClient::IsFormatSupported");
        if (!format) return E_POINTER;
        // Shared mode requires a closest pointer.
        if (mode == AUDCLNT_SHAREMODE_SHARED && !closest) return E_POINTER;
        if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        std::lock_guard<std::mutex> dl(s_->device->lock);
        return s_->device->supports(format, closest);
    }
    HRESULT GetMixFormat(WAVEFORMATEX** format) override {
        if (!format) return E_POINTER;
        *format = nullptr;
        SIM_INJECT("IAudioClient::GetMixFormat");
        if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
        std::lock_guard<std::mutex> dl(s_->device->lock);
        WAVEFORMATEXTENSIBLE mix = s_->device->mix_format();
        *format = wavefmt::clone(&mix.Format);
        return *format ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetDevicePeriod(REFERENCE_TIME* default_period, REFERENCE_TIME* minimum_period) override {
        SIM_INJECT("IAudioClient::GetDevicePeriod");
        std::lock_guard<std::mutex> dl(s_->device->lock);
        // period_ms in 100 ns units, so 10 ms becomes 100000; the default and the minimum are the
        // same.
        auto p = static_cast<REFERENCE_TIME>(s_->device->cfg.period_ms * 10'000);
        if (default_period) *default_period = p;
        if (minimum_period) *minimum_period = p;
        return S_OK;
    }
    HRESULT Start() override {
        SIM_INJECT("IAudioClient::Start");
        std::lock_guard<std::mutex> lk(s_->lock);
        if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
        if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (s_->started) return AUDCLNT_E_NOT_STOPPED;
        std::lock_guard<std::mutex> dl(s_->device->lock);
        std::uint64_t f = s_->device->frames_at(sysclock::now());
        // Every counter is anchored at the current device frame, so nothing from before Start is
        // captured or counted as played. position_base is kept, so the clock continues from its
        // value at Stop.
        s_->next_frame = s_->run_start = s_->render_seen = f;
        s_->idle_skipped = 0;
        s_->started = true;
        return S_OK;
    }
    HRESULT Stop() override {
        SIM_INJECT("IAudioClient::Stop");
        std::lock_guard<std::mutex> lk(s_->lock);
        if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
        // Stopping a stopped stream returns S_FALSE rather than an error.
        if (!s_->started) return S_FALSE;
        // Takes a snapshot so the position continues from here on the next Start; an invalidated
        // device leaves the old base in place.
        if (s_->valid()) s_->position_base = s_->position_frames(sysclock::now());
        s_->started = false;
        return S_OK;
    }
    HRESULT Reset() override {
        SIM_INJECT("IAudioClient::Reset");
        std::lock_guard<std::mutex> lk(s_->lock);
        // The rest is cleared only when reset_queue succeeds; the clock then restarts from 0.
        HRESULT hr = s_->reset_queue();
        if (hr != S_OK) return hr;
        s_->padding = 0;
        s_->played = 0;
        s_->position_base = 0;
        s_->last_position = 0;
        return S_OK;
    }
};

#undef SIM_INJECT

IAudioClient* new_audio_client(std::shared_ptr<World::Core> world, std::shared_ptr<Device> device, std::wstring id) {
    // Each call makes a new Stream, which joins the device's list only on Initialize.
    return new SimAudioClient(std::move(world), std::move(device), std::move(id));
}

}  // namespace coreaudio::sim
