#include "platform/coreaudio/sim.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/coreaudio/backend.h"
#include "platform/coreaudio/com_common.h"
#include "platform/coreaudio/sim_signal.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"

namespace coreaudio::sim {

using sysclock::ticks;
using wavefmt::SampleType;

namespace {

constexpr double tps = static_cast<double>(sysclock::ticks_per_second);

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

// ---------------------------------------------------------------------------------------------
// Devices

struct Stream;

struct Device {
    std::mutex lock;
    DeviceConfig cfg;
    int version = 0;                  // bumped by every change of cfg
    std::atomic<bool> present{true};
    ticks origin = 0;                 // the World's origin
    ticks base_ticks = 0;             // device time is base_seconds at base_ticks
    double base_seconds = 0.0;
    Counters counters;
    std::vector<std::weak_ptr<Stream>> streams;

    double scenario(ticks t) const { return static_cast<double>(t - origin) / tps; }
    ticks at_scenario(double s) const {
        if (std::isinf(s)) return std::numeric_limits<ticks>::max();
        return origin + static_cast<ticks>(std::llround(s * tps));
    }

    // Ticks of [from, to) outside the stalls. Caller holds the lock.
    ticks running(ticks from, ticks to) const {
        if (to <= from) return 0;
        ticks run = to - from;
        for (const Span& s : cfg.stalls) {
            ticks a = std::max(from, at_scenario(s.start));
            ticks b = std::min(to, at_scenario(s.end));
            if (b > a) run -= b - a;
        }
        return std::max<ticks>(run, 0);
    }
    double device_seconds(ticks t) const {
        return base_seconds + cfg.clock_ratio * static_cast<double>(running(base_ticks, t)) / tps;
    }
    std::uint64_t frames_at(ticks t) const {
        double s = device_seconds(t);
        return s <= 0.0 ? 0 : static_cast<std::uint64_t>(std::floor(s * cfg.rate + 1e-7));
    }
    // The first clock time at which the device has made `frame` frames.
    ticks time_of_frame(std::uint64_t frame) const {
        double want = static_cast<double>(frame) / cfg.rate - base_seconds;
        if (want <= 0.0 || cfg.clock_ratio <= 0.0) return base_ticks;
        double remaining = want / cfg.clock_ratio * tps;  // running ticks needed
        std::vector<std::pair<ticks, ticks>> stalls;
        for (const Span& s : cfg.stalls) stalls.emplace_back(at_scenario(s.start), at_scenario(s.end));
        std::sort(stalls.begin(), stalls.end());
        ticks t = base_ticks;
        for (auto [a, b] : stalls) {
            if (b <= t) continue;
            if (a > t) {
                double gap = static_cast<double>(a - t);
                if (remaining <= gap) return t + static_cast<ticks>(std::ceil(remaining));
                remaining -= gap;
            }
            if (b == std::numeric_limits<ticks>::max()) return b;
            t = b;
        }
        return t + static_cast<ticks>(std::ceil(remaining));
    }
    // The late span that t lies in, if any.
    const Span* late_at(ticks t) const {
        double s = scenario(t);
        for (const Span& span : cfg.late)
            if (s >= span.start && s < span.end) return &span;
        return nullptr;
    }
    bool active_at(ticks t) const {
        if (cfg.active.empty()) return true;
        double s = scenario(t);
        for (const Span& a : cfg.active)
            if (s >= a.start && s < a.end) return true;
        return false;
    }
    WAVEFORMATEXTENSIBLE mix_format() const {
        if (cfg.extensible) return wavefmt::make_extensible(cfg.mix_type, cfg.rate, cfg.channels, cfg.channel_mask);
        WAVEFORMATEXTENSIBLE x{};
        x.Format = wavefmt::make_plain(cfg.mix_type, cfg.rate, cfg.channels);
        return x;
    }
    // IsFormatSupported in shared mode; closest gets a CoTaskMemAlloc'ed mix format on S_FALSE.
    HRESULT supports(const WAVEFORMATEX* f, WAVEFORMATEX** closest) const {
        SampleType type;
        if (!wavefmt::sample_type_of(f, &type)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        bool ok = f->nSamplesPerSec == cfg.rate && f->nChannels == cfg.channels &&
                  (type == cfg.mix_type || (type == SampleType::pcm32 && cfg.accepts_int32) ||
                   (type == SampleType::float32 && cfg.accepts_float32));
        if (ok) return S_OK;
        if (!cfg.offers_closest) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        if (closest) {
            WAVEFORMATEXTENSIBLE mix = mix_format();
            *closest = wavefmt::clone(&mix.Format);
        }
        return S_FALSE;
    }
};

// ---------------------------------------------------------------------------------------------
// The World's shared state

struct World::Core : std::enable_shared_from_this<World::Core> {
    mutable std::mutex lock;
    ticks origin = 0;
    std::map<std::wstring, std::shared_ptr<Device>> devices;
    std::map<std::pair<int, int>, std::wstring> defaults;
    NotificationClients clients;
    std::vector<Failure> failures;
    World* owner = nullptr;

    // The notification thread.
    std::deque<std::function<void()>> queue;
    std::multimap<ticks, std::function<void(World&)>> scheduled;
    bool delivering = false;
    bool stopping = false;
    std::condition_variable idle_cv;
    HANDLE wake = nullptr;
    HANDLE thread = nullptr;
    std::atomic<DWORD> thread_id{0};

    std::optional<HRESULT> injected(const char* method, const std::wstring& device) {
        std::lock_guard<std::mutex> lk(lock);
        for (Failure& f : failures) {
            if (f.method != method || (!f.device.empty() && f.device != device) || f.times == 0) continue;
            if (f.skip > 0) {
                --f.skip;
                continue;
            }
            if (f.times > 0) --f.times;
            return f.result;
        }
        return std::nullopt;
    }

    std::shared_ptr<Device> find(const std::wstring& id) const {
        std::lock_guard<std::mutex> lk(lock);
        auto it = devices.find(id);
        return it == devices.end() ? nullptr : it->second;
    }

    void post(std::function<void()> item) {
        {
            std::lock_guard<std::mutex> lk(lock);
            queue.push_back(std::move(item));
        }
        if (wake) SetEvent(wake);
    }

    void post_default_changed(EDataFlow flow, ERole role, const std::wstring& id) {
        post_to_clients([flow, role, id](IMMNotificationClient* c) {
            c->OnDefaultDeviceChanged(flow, role, id.empty() ? nullptr : id.c_str());
        });
    }

    // An event goes to the clients registered when it happened that are still registered when
    // it is delivered.
    void post_to_clients(NotificationClients::Call call) {
        auto targets = clients.snapshot();
        auto self = shared_from_this();
        post([self, targets, call] { self->clients.deliver(targets, call); });
    }

    void post_session_disconnected(std::shared_ptr<Device> device, AudioSessionDisconnectReason reason);

    // The thread holds the Core for as long as it runs, so that a World ended from one of its own
    // actions does not pull the state from under it.
    static DWORD thread_proc(LPVOID param) {
        std::unique_ptr<std::shared_ptr<Core>> self(static_cast<std::shared_ptr<Core>*>(param));
        (*self)->run();
        return 0;
    }

    void run() {
        thread_id.store(GetCurrentThreadId());
        std::unique_lock<std::mutex> lk(lock);
        for (;;) {
            if (stopping) break;
            ticks now = sysclock::now();
            if (!scheduled.empty() && scheduled.begin()->first <= now) {
                auto action = std::move(scheduled.begin()->second);
                scheduled.erase(scheduled.begin());
                delivering = true;
                World* world = owner;
                lk.unlock();
                if (world) action(*world);
                lk.lock();
                delivering = false;
                idle_cv.notify_all();
                continue;
            }
            if (!queue.empty()) {
                auto item = std::move(queue.front());
                queue.pop_front();
                delivering = true;
                lk.unlock();
                item();
                lk.lock();
                delivering = false;
                idle_cv.notify_all();
                continue;
            }
            idle_cv.notify_all();
            DWORD timeout = INFINITE;
            if (!scheduled.empty()) {
                ticks wait = scheduled.begin()->first - now;
                timeout = static_cast<DWORD>(std::min<ticks>((wait + 9'999) / 10'000, 0xFFFFFFF0));
            }
            lk.unlock();
            WaitForSingleObject(wake, timeout);
            lk.lock();
        }
    }
};

namespace {
std::mutex installed_lock;
std::weak_ptr<World::Core> installed_core;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Streams

struct Stream : StreamState {
    std::shared_ptr<World::Core> world;
    std::shared_ptr<Device> device;

    std::unique_ptr<detail::Generator> generator;
    int generator_version = -1;

    // Capture.
    std::uint64_t next_frame = 0;
    std::uint64_t run_start = 0;
    std::uint64_t idle_skipped = 0;

    // Render.
    UINT32 padding = 0;
    std::uint64_t render_seen = 0;
    std::uint64_t played = 0;

    // Clock.
    std::uint64_t position_base = 0;
    std::uint64_t last_position = 0;

    bool valid() const override { return device->present.load(); }
    std::optional<HRESULT> injected(const char* method) override { return world->injected(method, id); }
    void refill() override { pump(sysclock::now()); }
    bool withheld() override {
        std::lock_guard<std::mutex> dl(device->lock);
        return device->late_at(sysclock::now()) != nullptr;
    }
    void delivered(const Packet& p) override {
        std::lock_guard<std::mutex> dl(device->lock);
        device->counters.frames_delivered += p.frames;
        ++device->counters.packets_delivered;
        if (p.flags & AUDCLNT_BUFFERFLAGS_SILENT) ++device->counters.silent_packets;
    }

    // Makes the packets that the device has delivered by now. Caller holds `lock`.
    void pump(ticks now) {
        if (!initialized || !started || !valid()) return;
        std::unique_lock<std::mutex> dl(device->lock);
        std::uint64_t target = device->frames_at(now);
        if (!capture) {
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
        while (next_frame + period_frames <= target) {
            ticks end = device->time_of_frame(next_frame + period_frames);
            bool active = device->active_at(device->time_of_frame(next_frame));
            if (!active && device->cfg.idle == Idle::no_packets) {
                idle_skipped += period_frames;
                next_frame += period_frames;
                continue;
            }
            device->counters.frames_produced += period_frames;
            if (queued_frames + period_frames > buffer_frames) {
                device->counters.frames_dropped += period_frames;
                discontinuity = true;
                next_frame += period_frames;
                continue;
            }
            Packet p;
            p.frames = period_frames;
            p.position = next_frame - run_start - idle_skipped + position_base;
            p.qpc = static_cast<UINT64>(end);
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
                    const std::uint64_t since = target - std::min(target, device->frames_at(device->at_scenario(late->start)));
                    pos -= std::min(pos, since);
                }
            } else {
                pos = played;
            }
        } else if (!capture) {
            pos = played;
        }
        last_position = std::max(last_position, pos);
        return last_position;
    }
};

void World::Core::post_session_disconnected(std::shared_ptr<Device> device, AudioSessionDisconnectReason reason) {
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard<std::mutex> dl(device->lock);
        for (auto& w : device->streams)
            if (auto s = w.lock()) streams.push_back(std::move(s));
    }
    post([streams, reason] {
        std::vector<ComPtr<IAudioSessionEvents>> targets;
        for (auto& s : streams) {
            auto refs = s->listener_refs();
            targets.insert(targets.end(), refs.begin(), refs.end());
        }
        for (auto& t : targets) t->OnSessionDisconnected(reason);
    });
}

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
        if (s_->render_pending) return AUDCLNT_E_OUT_OF_ORDER;
        s_->pump(sysclock::now());
        return s_->begin_render(frames, s_->padding, data);
    }
    HRESULT ReleaseBuffer(UINT32 frames, DWORD) override {
        SIM_INJECT("IAudioRenderClient::ReleaseBuffer");
        std::lock_guard<std::mutex> lk(s_->lock);
        HRESULT hr = s_->end_render(frames);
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
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    std::wstring display_name_, icon_path_;
};

class SimAudioClient : public StreamAudioClient<Stream, SimRenderClient, SimClock, SimSessionControl> {
public:
    SimAudioClient(std::shared_ptr<World::Core> world, std::shared_ptr<Device> device, std::wstring id)
        : StreamAudioClient(std::make_shared<Stream>()) {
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
        if (loopback && d.cfg.flow != eRender) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        if (d.supports(format, nullptr) != S_OK) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        SampleType type;
        wavefmt::sample_type_of(format, &type);
        s_->set_format(format, type);
        s_->capture = d.cfg.flow == eCapture || loopback;
        s_->period_frames = std::max<UINT32>(1, static_cast<UINT32>(std::llround(d.cfg.period_ms * s_->rate / 1000.0)));
        s_->buffer_frames = buffer_frames_for(duration, s_->rate, s_->period_frames);
        s_->initialized = true;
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
        s_->next_frame = s_->run_start = s_->render_seen = f;
        s_->idle_skipped = 0;
        s_->started = true;
        return S_OK;
    }
    HRESULT Stop() override {
        SIM_INJECT("IAudioClient::Stop");
        std::lock_guard<std::mutex> lk(s_->lock);
        if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
        if (!s_->started) return S_FALSE;
        if (s_->valid()) s_->position_base = s_->position_frames(sysclock::now());
        s_->started = false;
        return S_OK;
    }
    HRESULT Reset() override {
        SIM_INJECT("IAudioClient::Reset");
        std::lock_guard<std::mutex> lk(s_->lock);
        HRESULT hr = s_->reset_queue();
        if (hr != S_OK) return hr;
        s_->padding = 0;
        s_->played = 0;
        s_->position_base = 0;
        s_->last_position = 0;
        return S_OK;
    }
};

class SimMeter : public PeakMeter {
public:
    SimMeter(std::shared_ptr<World::Core> world, std::shared_ptr<Device> device, std::wstring id)
        : world_(std::move(world)), device_(std::move(device)), id_(std::move(id)) {}
    HRESULT GetPeakValue(float* peak) override {
        if (!peak) return E_POINTER;
        std::vector<float> peaks;
        HRESULT hr = measure(&peaks);
        if (FAILED(hr)) return hr;
        *peak = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
        return S_OK;
    }
    HRESULT GetMeteringChannelCount(UINT* count) override {
        if (!count) return E_POINTER;
        std::lock_guard<std::mutex> dl(device_->lock);
        *count = device_->cfg.channels;
        return S_OK;
    }
    HRESULT GetChannelsPeakValues(UINT32 count, float* values) override {
        if (!values) return E_POINTER;
        std::vector<float> peaks;
        HRESULT hr = measure(&peaks);
        if (FAILED(hr)) return hr;
        if (count != peaks.size()) return E_INVALIDARG;
        std::copy(peaks.begin(), peaks.end(), values);
        return S_OK;
    }

private:
    // Peaks over the last 10 ms of what the device plays or hears.
    HRESULT measure(std::vector<float>* peaks) {
        if (auto hr = world_->injected("IAudioMeterInformation::GetPeakValue", id_)) return *hr;
        if (!device_->present.load()) return AUDCLNT_E_DEVICE_INVALIDATED;
        std::lock_guard<std::mutex> dl(device_->lock);
        const DeviceConfig& c = device_->cfg;
        peaks->assign(c.channels, 0.0f);
        ticks now = sysclock::now();
        if (!device_->active_at(now)) return S_OK;
        if (version_ != device_->version) {
            generator_ = detail::make_generator(c.signal, c.rate);
            version_ = device_->version;
        }
        std::uint64_t end = device_->frames_at(now);
        UINT32 window = std::max(1u, c.rate / 100);
        std::uint64_t start = end > window ? end - window : 0;
        std::vector<float> buf(std::size_t(end - start) * c.channels);
        if (buf.empty()) return S_OK;
        generator_->render(start, static_cast<UINT32>(end - start), c.channels, buf.data());
        for (std::size_t i = 0; i < buf.size(); ++i)
            (*peaks)[i % c.channels] = std::max((*peaks)[i % c.channels], std::min(1.0f, std::fabs(buf[i])));
        return S_OK;
    }
    std::shared_ptr<World::Core> world_;
    std::shared_ptr<Device> device_;
    std::wstring id_;
    std::unique_ptr<detail::Generator> generator_;
    int version_ = -1;
};

#undef SIM_INJECT
#define SIM_INJECT(name, device)                                              \
    do {                                                                      \
        if (auto injected_hr = world_->injected(name, device)) return *injected_hr; \
    } while (0)

class SimDevice : public Endpoint {
public:
    SimDevice(std::shared_ptr<World::Core> world, std::shared_ptr<Device> device, std::wstring id)
        : world_(std::move(world)), device_(std::move(device)), id_(std::move(id)) {}
    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        SIM_INJECT("IMMDevice::Activate", id_);
        if (!device_->present.load()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (iid == IID_IAudioClient) {
            *object = static_cast<IAudioClient*>(new SimAudioClient(world_, device_, id_));
        } else if (iid == IID_IAudioMeterInformation) {
            *object = static_cast<IAudioMeterInformation*>(new SimMeter(world_, device_, id_));
        } else {
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    HRESULT GetId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = nullptr;
        SIM_INJECT("IMMDevice::GetId", id_);
        *id = task_copy(id_);
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetState(DWORD* state) override {
        if (!state) return E_POINTER;
        SIM_INJECT("IMMDevice::GetState", id_);
        *state = device_->present.load() ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }

private:
    std::shared_ptr<World::Core> world_;
    std::shared_ptr<Device> device_;
    std::wstring id_;
};

class SimEnumerator : public ComObject<IMMDeviceEnumerator> {
public:
    explicit SimEnumerator(std::shared_ptr<World::Core> world) : world_(std::move(world)) {}
    ~SimEnumerator() override { world_->clients.remove_all(this); }
    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD mask, IMMDeviceCollection** devices) override {
        if (!devices) return E_POINTER;
        *devices = nullptr;
        SIM_INJECT("IMMDeviceEnumerator::EnumAudioEndpoints", L"");
        std::vector<ComPtr<IMMDevice>> items;
        std::lock_guard<std::mutex> lk(world_->lock);
        for (auto& [id, d] : world_->devices) {
            DWORD state = d->present.load() ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
            if ((flow == eAll || d->cfg.flow == flow) && (state & mask))
                items.emplace_back(new SimDevice(world_, d, id), false);
        }
        *devices = new DeviceCollection(std::move(items));
        return S_OK;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override {
        if (!endpoint) return E_POINTER;
        *endpoint = nullptr;
        SIM_INJECT("IMMDeviceEnumerator::GetDefaultAudioEndpoint", L"");
        if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
        std::lock_guard<std::mutex> lk(world_->lock);
        auto it = world_->defaults.find({flow, role});
        if (it == world_->defaults.end() || it->second.empty()) return E_NOTFOUND;
        auto d = world_->devices.find(it->second);
        if (d == world_->devices.end() || !d->second->present.load()) return E_NOTFOUND;
        *endpoint = new SimDevice(world_, d->second, d->first);
        return S_OK;
    }
    HRESULT GetDevice(LPCWSTR id, IMMDevice** device) override {
        if (!id || !device) return E_POINTER;
        *device = nullptr;
        SIM_INJECT("IMMDeviceEnumerator::GetDevice", id);
        auto d = world_->find(id);
        if (!d) return E_NOTFOUND;
        *device = new SimDevice(world_, d, id);
        return S_OK;
    }
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        SIM_INJECT("IMMDeviceEnumerator::RegisterEndpointNotificationCallback", L"");
        world_->clients.add(this, client);
        return S_OK;
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        SIM_INJECT("IMMDeviceEnumerator::UnregisterEndpointNotificationCallback", L"");
        return world_->clients.remove(this, client) ? S_OK : E_INVALIDARG;
    }

private:
    std::shared_ptr<World::Core> world_;
};

#undef SIM_INJECT

// ---------------------------------------------------------------------------------------------
// World

World::World() : core_(std::make_shared<Core>()) {
    core_->origin = sysclock::now();
    core_->owner = this;
    core_->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto* held = new std::shared_ptr<Core>(core_);
    core_->thread = CreateThread(nullptr, 0, &Core::thread_proc, held, 0, nullptr);
    if (!core_->thread) delete held;
    if (!core_->wake || !core_->thread) throw std::runtime_error("cannot start the simulated devices' thread");
}

std::unique_ptr<World> World::install() {
    std::lock_guard<std::mutex> lk(installed_lock);
    if (installed_core.lock()) throw std::logic_error("a simulated World is already installed");
    std::unique_ptr<World> w(new World);
    installed_core = w->core_;
    return w;
}

World::~World() {
    {
        std::lock_guard<std::mutex> lk(installed_lock);
        if (installed_core.lock() == core_) installed_core.reset();
    }
    {
        std::lock_guard<std::mutex> lk(core_->lock);
        core_->stopping = true;
        core_->owner = nullptr;
    }
    SetEvent(core_->wake);
    // An action that ends its own World cannot wait for its own thread; that thread sees
    // `stopping` when the action returns.
    if (GetCurrentThreadId() != core_->thread_id.load()) WaitForSingleObject(core_->thread, INFINITE);
    CloseHandle(core_->thread);
    CloseHandle(core_->wake);
    core_->wake = nullptr;
    // Nothing is delivered any more: let go of the clients still registered.
    {
        std::lock_guard<std::mutex> lk(core_->lock);
        core_->queue.clear();
        core_->scheduled.clear();
    }
    core_->clients.release_all();
}

void World::add_device(const DeviceConfig& config) {
    if (config.id.empty()) throw std::invalid_argument("a simulated device needs an id");
    if (config.rate == 0 || config.channels == 0 || config.period_ms <= 0.0)
        throw std::invalid_argument("bad rate, channel count or period");
    detail::make_generator(config.signal, config.rate);  // a bad WAV file fails here, not later
    auto d = std::make_shared<Device>();
    d->cfg = config;
    d->origin = core_->origin;
    d->base_ticks = sysclock::now();
    {
        std::lock_guard<std::mutex> lk(core_->lock);
        if (core_->devices.count(config.id)) throw std::invalid_argument("duplicate device id");
        core_->devices[config.id] = d;
    }
    std::wstring id = config.id;
    core_->post_to_clients([id](IMMNotificationClient* c) { c->OnDeviceAdded(id.c_str()); });
}

void World::set_default(EDataFlow flow, ERole role, const std::wstring& id) {
    bool changed;
    {
        std::lock_guard<std::mutex> lk(core_->lock);
        if (!id.empty()) {
            auto it = core_->devices.find(id);
            if (it == core_->devices.end() || it->second->cfg.flow != flow)
                throw std::invalid_argument("no such device for that flow");
        }
        std::wstring& cur = core_->defaults[{flow, role}];
        changed = cur != id;
        cur = id;
    }
    if (changed) core_->post_default_changed(flow, role, id);
}

void World::set_default(EDataFlow flow, const std::wstring& id) {
    for (ERole r : {eConsole, eMultimedia, eCommunications}) set_default(flow, r, id);
}

std::wstring World::default_device(EDataFlow flow, ERole role) const {
    std::lock_guard<std::mutex> lk(core_->lock);
    auto it = core_->defaults.find({flow, role});
    return it == core_->defaults.end() ? L"" : it->second;
}

void World::remove_device(const std::wstring& id, const std::wstring& new_default, RemovalOrder order) {
    auto d = core_->find(id);
    if (!d) throw std::invalid_argument("no such device");
    EDataFlow flow = d->cfg.flow;
    std::vector<ERole> roles;
    {
        std::lock_guard<std::mutex> lk(core_->lock);
        for (ERole r : {eConsole, eMultimedia, eCommunications}) {
            auto it = core_->defaults.find({flow, r});
            if (it != core_->defaults.end() && it->second == id) roles.push_back(r);
        }
    }
    d->present.store(false);  // its streams answer "invalidated" from now on
    auto announce_removal = [&] {
        core_->post_session_disconnected(d, DisconnectReasonDeviceRemoval);
        core_->post_to_clients(
            [id](IMMNotificationClient* c) { c->OnDeviceStateChanged(id.c_str(), DEVICE_STATE_NOTPRESENT); });
        core_->post_to_clients([id](IMMNotificationClient* c) { c->OnDeviceRemoved(id.c_str()); });
    };
    auto move_defaults = [&] {
        for (ERole r : roles) set_default(flow, r, new_default);
    };
    if (order == RemovalOrder::removal_first) {
        announce_removal();
        move_defaults();
    } else {
        move_defaults();
        announce_removal();
    }
}

void World::disconnect_sessions(const std::wstring& id, AudioSessionDisconnectReason reason) {
    auto d = core_->find(id);
    if (!d) throw std::invalid_argument("no such device");
    core_->post_session_disconnected(d, reason);
}

void World::configure(const std::wstring& id, const std::function<void(DeviceConfig&)>& change) {
    auto d = core_->find(id);
    if (!d) throw std::invalid_argument("no such device");
    std::lock_guard<std::mutex> dl(d->lock);
    ticks now = sysclock::now();
    double seconds = d->device_seconds(now);
    DeviceConfig next = d->cfg;
    change(next);
    next.id = d->cfg.id;
    next.flow = d->cfg.flow;
    detail::make_generator(next.signal, next.rate);
    d->cfg = next;
    d->base_ticks = now;
    d->base_seconds = seconds;
    ++d->version;
}

void World::fail(const Failure& failure) {
    std::lock_guard<std::mutex> lk(core_->lock);
    core_->failures.push_back(failure);
}

void World::clear_failures() {
    std::lock_guard<std::mutex> lk(core_->lock);
    core_->failures.clear();
}

Counters World::counters(const std::wstring& id) const {
    auto d = core_->find(id);
    if (!d) throw std::invalid_argument("no such device");
    std::lock_guard<std::mutex> dl(d->lock);
    return d->counters;
}

std::size_t World::notification_clients() const { return core_->clients.size(); }

std::size_t World::session_listeners(const std::wstring& id) const {
    auto d = core_->find(id);
    if (!d) return 0;
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard<std::mutex> dl(d->lock);
        for (auto& w : d->streams)
            if (auto s = w.lock()) streams.push_back(std::move(s));
    }
    std::size_t n = 0;
    for (auto& s : streams) {
        std::lock_guard<std::mutex> sl(s->lock);
        n += s->listeners.size();
    }
    return n;
}

void World::at(double seconds, std::function<void(World&)> action) {
    {
        std::lock_guard<std::mutex> lk(core_->lock);
        core_->scheduled.emplace(core_->origin + static_cast<ticks>(std::llround(seconds * tps)), std::move(action));
    }
    SetEvent(core_->wake);
}

bool World::wait_idle(std::chrono::milliseconds guard) {
    std::unique_lock<std::mutex> lk(core_->lock);
    return core_->idle_cv.wait_for(lk, guard, [&] { return core_->queue.empty() && !core_->delivering; });
}

double World::scenario_seconds() const { return static_cast<double>(sysclock::now() - core_->origin) / tps; }

// ---------------------------------------------------------------------------------------------
// Selection

namespace {
bool environment_asks_for_sim() {
    const char* mode = std::getenv("DORVEX_AUDIO");
    return mode && std::string(mode) == "sim";
}

// The World that DORVEX_AUDIO=sim asks for, made on first use and kept for the process.
std::shared_ptr<World::Core> environment_core() {
    static std::once_flag once;
    static std::shared_ptr<World::Core> core;
    std::call_once(once, [] {
        if (!environment_asks_for_sim()) return;
        try {
            World* world = World::install().release();
            const char* text = std::getenv("DORVEX_AUDIO_SCENARIO");
            apply_scenario(*world, text && *text ? text : default_scenario);
            core = world->core();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "DORVEX_AUDIO_SCENARIO: %s\n", e.what());
        }
    });
    return core;
}

std::shared_ptr<World::Core> active_core() {
    {
        std::lock_guard<std::mutex> lk(installed_lock);
        if (auto c = installed_core.lock()) return c;
    }
    return environment_core();
}
}  // namespace

HRESULT create_enumerator(IMMDeviceEnumerator** enumerator) {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    auto core = active_core();
    if (!core) return REGDB_E_CLASSNOTREG;
    if (auto hr = core->injected("CoCreateInstance", L"")) return *hr;
    *enumerator = new SimEnumerator(core);
    return S_OK;
}

bool installed_or_requested() {
    {
        std::lock_guard<std::mutex> lk(installed_lock);
        if (installed_core.lock()) return true;
    }
    return environment_asks_for_sim();
}

}  // namespace coreaudio::sim
