// Helpers of the live capture tests: simulated devices with known signals, a log to read back,
// WAV fixtures of constant samples, file lengths measured with the sox command, and deadlock guards.
#pragma once

#include <gtest/gtest.h>
#include <sox.h>
#include <unistd.h>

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
#include "engine/task_manager.h"
#include "platform/coreaudio/sim.h"
#include "platform/win32/clock.h"
#include "platform/win32/com.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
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

using testing_support::shell;
using testing_support::shell_output;

// A path that the sox command reads: M4A (which sox cannot read) is decoded by ffmpeg into WAV.
inline std::string sox_readable(const std::string& path) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".m4a") != 0) return path;
    std::string wav = path + ".wav";
    if (shell("ffmpeg -y -loglevel error -i '" + path + "' '" + wav + "'") != 0) return path;
    return wav;
}

// Duration in seconds that soxi reports; -1 when the file cannot be read.
inline double file_seconds(const std::string& path) {
    std::string out = shell_output("soxi -D '" + path + "'");
    if (out.empty() || !(std::isdigit(static_cast<unsigned char>(out[0])))) return -1.0;
    return std::atof(out.c_str());
}

}  // namespace recorder_fixtures
