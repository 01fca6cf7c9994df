// A recording of the speakers' monitor ("spk.monitor" of the private daemon) placed on the sink's
// own timeline: sample k of the recording was played by the sink at played_at(k), a wall time on
// the steady clock. For measuring when a sound was heard and what was heard when.
//
// The placement comes from the recording stream's clock (pa_stream_get_time on a monitor stream
// is the time of the sample the sink plays now), read while the tap asks for 10 ms fragments, so
// that the sink runs at a latency of a few milliseconds and the clock is exact to within them.
// Then the tap asks for 2 s fragments and the same stream goes on, on the same timeline, without
// holding the sink at a short latency: what is measured then runs at the sink's own pace.
//
// The server hands each fragment over once the sink has mixed it, up to a third of a second
// before the sink plays its end. A stream that starts, pauses or stops makes the sink take back
// what it had mixed ahead and mix it anew; where the old mix had already been handed over, the
// recording keeps the old mix (a start heard up to 0.34 s late, a whole short sound missing, a
// sound that goes on after a pause). A measurement starts, pauses and stops its sound at a quiet
// moment (wait_for_quiet), when all that was handed over has been played.
//
// Header only: include it from the test programs and benchmarks that need it.
#pragma once

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"

namespace testing_support {

class MonitorTap {
public:
    static constexpr double rate = 48000;

    MonitorTap() = default;
    ~MonitorTap() {
        if (loop_ == nullptr) return;
        pa_threaded_mainloop_lock(loop_);
        if (stream_ != nullptr) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
    MonitorTap(const MonitorTap&) = delete;
    MonitorTap& operator=(const MonitorTap&) = delete;

    // Connects and places the recording on the sink's timeline (about 7 s, longer on a busy
    // machine); empty on success, else what went wrong.
    std::string start() {
        using namespace std::chrono_literals;
        loop_ = pa_threaded_mainloop_new();
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "monitor tap");
        pa_context_set_state_callback(context_, [](pa_context*, void* l) { signal(l); }, loop_);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return "no sound server";
        pa_threaded_mainloop_start(loop_);
        pa_threaded_mainloop_lock(loop_);
        std::string failure = connect();
        pa_threaded_mainloop_unlock(loop_);
        if (!failure.empty()) return failure;
        // What the sink had mixed ahead at its old latency plays out first; the clock is read after.
        std::this_thread::sleep_for(3s);
        // A busy machine (the whole suite at once) delays some readings' callbacks by tens of ms;
        // their median still stands, and the positions compared with it allow 100 ms. A stretch in
        // which the machine held the callbacks longer says nothing: the clock is read again, until
        // a stretch of readings agrees (deadlock guard: 20 stretches).
        std::string unsettled;
        for (int attempt = 0; attempt < 20 && origin_ == 0; ++attempt) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                origins_.clear();
            }
            std::this_thread::sleep_for(1500ms);
            std::lock_guard<std::mutex> guard(lock_);
            std::sort(origins_.begin(), origins_.end());
            if (origins_.size() < 20) {
                unsettled = "the monitor's clock gave no readings";
                continue;
            }
            double spread = origins_[origins_.size() * 9 / 10] - origins_[origins_.size() / 10];
            if (spread > 0.05) {
                unsettled = "the monitor's clock did not settle: " + std::to_string(spread) + " s between readings";
                continue;
            }
            origin_ = origins_[origins_.size() / 2];
        }
        if (origin_ == 0) return unsettled;
        use_fragments(2'000'000);
        return "";
    }

    // Asks for fragments of this length from now on and waits until what the sink had mixed ahead
    // at the old latency has played. With 10 ms fragments the sink runs at a latency of a few
    // milliseconds and mixes little ahead, so that a pause or a stop is heard where it happened
    // rather than where the sink had mixed to (what it had mixed ahead at 2 s and handed over is
    // kept, up to 0.2 s after a stream went on a busy machine).
    void use_fragments(pa_usec_t fragment) {
        pa_threaded_mainloop_lock(loop_);
        pa_buffer_attr attr = attributes(fragment);
        if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop_);
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }

    // The wall time (steady clock, seconds) at which the sink played sample k of the recording,
    // and the sample it played at a wall time.
    double played_at(std::int64_t k) const { return origin_ + static_cast<double>(k) / rate; }
    std::int64_t sample_at(double wall) const { return static_cast<std::int64_t>(std::llround((wall - origin_) * rate)); }
    static double now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // Waits (deadlock guard 30 s) until the recording holds what the sink played up to `wall`;
    // the monitor hands over what the sink played once the sink has mixed its latency past it.
    bool wait_for(double wall) {
        return wait_until([&] { return frames() > 0 && played_at(frames()) > wall; }, std::chrono::seconds(30),
                          std::chrono::milliseconds(20));
    }

    // Waits (deadlock guard 30 s) for a quiet moment: the last fragment handed over has just been
    // played, so that nothing of the recording lies ahead of the sink and the next fragment is
    // most of a fragment's time away.
    bool wait_for_quiet() {
        return wait_until(
            [&] {
                double played = played_at(frames());
                double at = now();
                return frames() > 0 && played <= at && at < played + 0.3;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(5));
    }

    // The loudest channel of each frame from `from` to `to` (samples of the recording).
    std::vector<float> take(std::int64_t from, std::int64_t to) {
        std::lock_guard<std::mutex> guard(lock_);
        from = std::clamp<std::int64_t>(from, 0, static_cast<std::int64_t>(peaks_.size()));
        to = std::clamp<std::int64_t>(to, from, static_cast<std::int64_t>(peaks_.size()));
        return {peaks_.begin() + from, peaks_.begin() + to};
    }

    // The samples in [from, to) where a sound above `threshold` begins after at least 0.2 s below it.
    std::vector<std::int64_t> onsets(std::int64_t from, std::int64_t to, float threshold) {
        std::vector<float> x = take(from, to);
        std::vector<std::int64_t> found;
        const auto quiet = static_cast<std::int64_t>(0.2 * rate);
        std::int64_t last_loud = -quiet - 1;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (x[i] <= threshold) continue;
            auto at = static_cast<std::int64_t>(i);
            if (at - last_loud > quiet) found.push_back(from + at);
            last_loud = at;
        }
        return found;
    }

private:
    static void signal(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

    static pa_buffer_attr attributes(pa_usec_t fragment) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(rate), 2};
        auto none = static_cast<std::uint32_t>(-1);
        return {none, none, none, none, static_cast<std::uint32_t>(pa_usec_to_bytes(fragment, &spec))};
    }

    // Under the loop's lock.
    std::string connect() {
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return "no connection to the sound server";
            pa_threaded_mainloop_wait(loop_);
        }
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(rate), 2};
        stream_ = pa_stream_new(context_, "monitor tap", &spec, nullptr);
        pa_stream_set_state_callback(stream_, [](pa_stream*, void* l) { signal(l); }, loop_);
        pa_stream_set_read_callback(
            stream_, [](pa_stream*, std::size_t, void* self) { static_cast<MonitorTap*>(self)->read(); }, this);
        pa_buffer_attr attr = attributes(10'000);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, "spk.monitor", &attr, flags) < 0) return "cannot record the monitor";
        while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return "cannot record the monitor";
            pa_threaded_mainloop_wait(loop_);
        }
        return "";
    }

    std::int64_t frames() {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<std::int64_t>(peaks_.size());
    }

    // On the loop's thread.
    void read() {
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(stream_) > 0 && pa_stream_peek(stream_, &data, &bytes) == 0 && bytes > 0) {
            std::lock_guard<std::mutex> guard(lock_);
            const auto* s = static_cast<const float*>(data);
            for (std::size_t i = 0; i < bytes / 8; ++i)
                peaks_.push_back(data ? std::max(std::fabs(s[2 * i]), std::fabs(s[2 * i + 1])) : 0.0f);
            pa_stream_drop(stream_);
        }
        pa_usec_t usec = 0;
        if (origin_ == 0 && pa_stream_get_time(stream_, &usec) == 0 && usec > 0) {
            std::lock_guard<std::mutex> guard(lock_);
            origins_.push_back(now() - static_cast<double>(usec) / 1e6);
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::mutex lock_;
    std::vector<float> peaks_;    // under lock_
    std::vector<double> origins_;  // under lock_: wall time of sample 0, one reading a callback
    std::atomic<double> origin_{0};
};

}  // namespace testing_support
