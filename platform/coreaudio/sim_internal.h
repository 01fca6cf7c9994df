// What the files of the simulated devices share: the devices' state, the World's shared state and
// its notification thread, and the objects that the devices make. Not for other callers.
#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreaudio/com_common.h"
#include "platform/coreaudio/sim.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"

namespace coreaudio::sim {

using sysclock::ticks;
using wavefmt::SampleType;

inline constexpr double tps = static_cast<double>(sysclock::ticks_per_second);

struct Stream;

// A device: its configuration, its clock (device time, stalls, late spans) and its streams.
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
    // The span of `spans` that t lies in, if any.
    const Span* span_at(const std::vector<Span>& spans, ticks t) const {
        const double s = scenario(t);
        for (const Span& span : spans)
            if (s >= span.start && s < span.end) return &span;
        return nullptr;
    }
    // The late span that t lies in, if any.
    const Span* late_at(ticks t) const { return span_at(cfg.late, t); }
    bool active_at(ticks t) const { return cfg.active.empty() || span_at(cfg.active, t) != nullptr; }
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

// The World's shared state, held by the World, its enumerators, devices and streams.
struct World::Core : std::enable_shared_from_this<World::Core> {
    mutable std::mutex lock;
    ticks origin = 0;
    std::map<std::wstring, std::shared_ptr<Device>> devices;
    std::map<std::pair<int, int>, std::wstring> defaults;
    // Each event holds the Core until it is delivered.
    NotificationClients clients{[this](std::function<void()> call) {
        post([self = shared_from_this(), call = std::move(call)] { call(); });
    }};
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

    // OnSessionDisconnected(reason) to the session listeners of the device's streams.
    void disconnect_sessions(std::shared_ptr<Device> device, AudioSessionDisconnectReason reason);

    // The thread holds the Core for as long as it runs, so that a World ended from one of its own
    // actions does not pull the state from under it.
    static DWORD thread_proc(LPVOID param);

    void run();
};

// An audio client on the device (sim_streams.cpp), and the enumerator of the World's devices
// (sim_devices.cpp).
IAudioClient* new_audio_client(std::shared_ptr<World::Core> world, std::shared_ptr<Device> device, std::wstring id);
IMMDeviceEnumerator* new_enumerator(std::shared_ptr<World::Core> world);

}  // namespace coreaudio::sim
