// Helpers of the live capture tests: simulated devices with known signals, a log to read back,
// WAV fixtures of constant samples, file lengths measured with the sox command, and deadlock guards.
#pragma once

#include <gtest/gtest.h>
#include <sox.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/win7_recorder.h"
#include "common/conversions.h"
#include "common/logging.h"
#include "engine/live_source.h"
#include "engine/task_manager.h"
#include "platform/coreaudio/sim.h"
#include "platform/win32/clock.h"
#include "platform/win32/com.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tone_analysis.h"
#include "tests/support/wait_until.h"

namespace recorder_fixtures {

namespace fs = std::filesystem;
namespace sim = coreaudio::sim;

// A generous limit for anything that waits on threads: a hang fails the test instead of the suite.
constexpr auto guard_time = std::chrono::seconds(30);

// A private folder of the test, removed when it ends.
struct Dir : testing_support::TempDir {
    Dir() : TempDir("dorvex-recorder") {}
};

inline std::string read_text(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Sends the log to a file of the folder; the text is read back with read_text.
inline std::string log_into(const Dir& dir) {
    std::string path = dir / "log.txt";
    init_logging(to_wide(path));
    return path;
}

// A float WAV whose every sample of each channel holds the given value, looped by the device.
inline std::string constant_wav(const std::string& path, unsigned rate, std::vector<float> channel_values) {
    const unsigned channels = static_cast<unsigned>(channel_values.size());
    const unsigned frames = rate / 10;
    std::vector<float> data(std::size_t(frames) * channels);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = channel_values[i % channels];
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = static_cast<std::uint32_t>(data.size() * 4);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(static_cast<std::uint16_t>(channels));
    u32(rate);
    u32(rate * channels * 4);
    u16(static_cast<std::uint16_t>(channels * 4));
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(data.data()), bytes);
    return path;
}

// The 32-bit integer sample a device in 32-bit integer PCM delivers for a float value.
inline std::int32_t device_int(float value) {
    return static_cast<std::int32_t>(std::lround(static_cast<double>(value) * 2147483647.0));
}

// Polls the condition under the guard; false when it did not come true.
inline bool wait_for(const std::function<bool()>& condition) {
    return testing_support::wait_until(condition, guard_time);
}

inline sim::DeviceConfig device(const std::wstring& id, EDataFlow flow, sim::Signal signal, unsigned rate = 48000,
                                unsigned channels = 2) {
    sim::DeviceConfig c;
    c.id = id;
    c.flow = flow;
    c.signal = std::move(signal);
    c.rate = rate;
    c.channels = channels;
    c.idle = sim::Idle::no_packets;
    return c;
}

// Adds both devices and makes them the defaults of their flows (ids "mic" and "spk" as a rule).
inline void add_defaults(sim::World& world, const sim::DeviceConfig& microphone, const sim::DeviceConfig& speaker) {
    world.add_device(microphone);
    world.set_default(eCapture, microphone.id);
    world.add_device(speaker);
    world.set_default(eRender, speaker.id);
}

// The chain without the voice processor passes a 32000 Hz stereo device's samples through unchanged.
inline Win7Recorder::Options plain_options() {
    Win7Recorder::Options o;
    o.processor_factory = [](int, int, bool) { return std::shared_ptr<rtc_processor>(); };
    return o;
}

// libsox brought up as the engine does it (the rate effect needs it).
inline TaskManager& engine() { return TaskManager::instance(); }

// COM for the test's thread, as the record job's thread has it.
struct ComScope {
    ComScope() {
        engine();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    ~ComScope() { CoUninitialize(); }
};

// The set-up of a test on simulated devices: COM, a private folder with the log in it, and a
// world of no devices yet. With the manual clock, that is installed before the world and goes
// after it.
struct SimulatedDevices : ::testing::Test {
    explicit SimulatedDevices(bool manual_clock = false)
        : clock(manual_clock ? sysclock::ManualClock::install() : nullptr) {}

    ComScope com;
    Dir dir;
    std::string log = log_into(dir);
    std::unique_ptr<sysclock::ManualClock> clock;
    std::unique_ptr<sim::World> world = sim::World::install();
};

// Runs f on a thread of its own and waits for it under the guard; false when it did not return.
inline bool returns_within(std::function<void()> f, std::chrono::seconds guard = guard_time) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([f = std::move(f), done] {
        f();
        done->set_value();
    }).detach();
    return future.wait_for(guard) == std::future_status::ready;
}

using testing_support::declared_seconds;
using testing_support::decoded_seconds;
using testing_support::file_seconds;
using testing_support::quoted;
using testing_support::shell;
using testing_support::shell_output;

// A path that the sox command reads: M4A (which sox cannot read) is decoded by ffmpeg into WAV.
inline std::string sox_readable(const std::string& path) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".m4a") != 0) return path;
    std::string wav = path + ".wav";
    if (shell("ffmpeg -y -loglevel error -i '" + path + "' '" + wav + "'") != 0) return path;
    return wav;
}

using testing_support::file_samples;
using testing_support::onsets;
using testing_support::tone_amplitude;

// Moves virtual time on in steps of 100 ms (each capture polls once a step) and after each step
// waits, under the guard, until the threads that the clock does not see have caught up: neither
// resampler holds more input than one chain block, and the reader has taken what it could (one
// stream's output holds no more than the reader's block of `read_block` samples). False when
// they did not keep up.
inline bool run_recording(sysclock::ManualClock& clock, Win7Recorder& rec, double seconds, std::size_t read_block) {
    Resampler& speaker = rec.speaker_capture()->resampler();
    Resampler& microphone = rec.microphone_capture()->resampler();
    const auto chunk = 4 * static_cast<std::uint32_t>(std::max(speaker.chain_block(), microphone.chain_block()));
    const auto block = 4 * static_cast<std::uint32_t>(read_block);
    const long steps = std::lround(seconds * 10);
    for (long step = 0; step < steps; ++step) {
        clock.advance(std::chrono::milliseconds(100));
        if (!clock.settle()) return false;
        bool caught_up = wait_for([&] {
            return speaker.input_ring().fill_bytes() <= chunk && microphone.input_ring().fill_bytes() <= chunk &&
                   std::min(speaker.output_ring().fill_bytes(), microphone.output_ring().fill_bytes()) <= block;
        });
        if (!caught_up) return false;
    }
    return true;
}

// Sends "reset" to a recording under the manual clock (time standing still until the stop has noted
// where the devices are) and moves virtual time on in steps of 10 ms until both captures have
// ended: a stop reads what the devices had captured at the request, which may come with their next
// packets. False when the captures did not end or the reset did not return, under the guard.
// `stop_seconds` gets the virtual time from the request until both captures had ended.
inline bool reset_on_clock(sysclock::ManualClock& clock, Win7Recorder& rec, double* stop_seconds = nullptr) {
    auto done = std::make_shared<std::promise<void>>();
    auto returned = done->get_future();
    std::thread([done] {
        engine().execute(L"reset");
        done->set_value();
    }).detach();
    CWASAPICapture* captures[] = {rec.microphone_capture(), rec.speaker_capture()};
    auto both = [&](bool (CWASAPICapture::*state)() const) {
        return (captures[0]->*state)() && (captures[1]->*state)();
    };
    if (!wait_for([&] { return both(&CWASAPICapture::stop_requested); })) return false;
    const sysclock::ticks asked = clock.now();
    const auto until = std::chrono::steady_clock::now() + guard_time;
    while (!(clock.settle() && both(&CWASAPICapture::stopped))) {
        if (std::chrono::steady_clock::now() > until) return false;
        clock.advance(std::chrono::milliseconds(10));
    }
    if (stop_seconds) *stop_seconds = static_cast<double>(clock.now() - asked) / sysclock::ticks_per_second;
    return returned.wait_for(guard_time) == std::future_status::ready;
}

// Seconds of the program's clock from one moment to another.
inline double seconds_between(sysclock::ticks from, sysclock::ticks to) {
    return static_cast<double>(to - from) / sysclock::ticks_per_second;
}

// While it lives, record jobs make their recorder with the given options (by default without the
// voice processor) and the test can reach the one made last, and when the job started it; the
// program's own recorder comes back when it goes.
struct WatchedRecorder {
    // The recorder, noting on the program's clock when its start was called: both streams begin
    // capturing in that call, which the job makes once the devices are prepared and the file
    // opened (on a busy machine most of a second after the record command).
    class Recorder : public Win7Recorder {
    public:
        using Win7Recorder::Win7Recorder;
        bool start() override {
            start_called_ = sysclock::now();
            return Win7Recorder::start();
        }
        // 0 until the job starts it.
        sysclock::ticks start_called() const { return start_called_; }

    private:
        std::atomic<sysclock::ticks> start_called_{0};
    };

    explicit WatchedRecorder(Win7Recorder::Options options = plain_options()) {
        register_live_source([this, options](const TaskParameters&) -> std::shared_ptr<BaseSource> {
            auto made = std::make_shared<Recorder>(options);
            std::lock_guard<std::mutex> lock(mutex);
            last = made;
            return made;
        });
    }
    ~WatchedRecorder() { register_live_recorder(); }
    // The recorder once the job has made it and both capture threads run (under the guard), else
    // null: from then on both streams count their time.
    std::shared_ptr<Win7Recorder> running() {
        std::shared_ptr<Win7Recorder> rec;
        const bool ran = wait_for([&] {
            std::lock_guard<std::mutex> lock(mutex);
            rec = last;
            return rec && !rec->speaker_capture()->stopped() && !rec->microphone_capture()->stopped();
        });
        return ran ? rec : nullptr;
    }
    // The same, and both captures poll on the manual clock.
    std::shared_ptr<Win7Recorder> started(sysclock::ManualClock& clock) {
        std::shared_ptr<Win7Recorder> rec = running();
        if (rec && !clock.await_waiters(2)) rec.reset();
        return rec;
    }

    std::mutex mutex;
    std::shared_ptr<Recorder> last;
};

}  // namespace recorder_fixtures
