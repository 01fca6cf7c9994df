// window_bench [SECONDS] [ROUNDS] [start]: the recorder window against peers measured in the same run, on a
// private Xvfb and a private PulseAudio daemon (a 3 kHz tone playing into the speakers, a 600 Hz
// tone written into the microphone's pipe at real time), both started and stopped by process id.
//
// - Start: from launch to the first painted frame of the main window (its waveform's white read
//   on the screen), against bench/minimal_window, an undecorated GTK window of the same place and
//   size painting a white cairo rectangle, read at the same pixel, and the memory of each at rest
//   (VmRSS two seconds later). Goals: start at most 2.5 times, memory at rest at most 2 times.
// - Recording: the CPU (user + system, every thread, from /proc/PID/stat) per second of the
//   program recording through its window (record clicked, the file dialog answered), with the
//   waveform and the meters live, against `dorvex-engine record` alone with the options the
//   program gives a WAV file, on the same devices, over the same SECONDS (default 10) after a
//   2-second start. Goal: at most 1.5 times. Peak memory (VmHWM) of both.
// ROUNDS (default 5 for the start, 3 for the recording) rounds each; medians reported. A third
// argument "start" measures the start alone.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/recorder_window.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace ts = testing_support;
using testing_support::Cost;
using testing_support::fail;
using testing_support::median;

// Where both windows open.
constexpr int window_x = ts::main_window_x;
constexpr int window_y = ts::main_window_y;

struct Start {
    double seconds = 0;   // from launch to the first painted frame
    double rest_mib = 0;  // resident memory (VmRSS) two seconds after it, the window at rest
};

// From launch until the pixel at the middle of the waveform is white, and the memory at rest then:
// the recorder's (argv empty) or the program's of argv.
Start first_frame(ts::XInput& x, const std::vector<std::string>& argv, const ts::TempDir& home) {
    const POINT probe{window_x + ts::main_window_width / 2, window_y + 150};
    if (x.pixel(probe.x, probe.y) == 0xFFFFFF) fail("the screen is not clear before a start");
    const auto launched = Clock::now();
    pid_t pid = argv.empty() ? ts::start_recorder(home, home.path.string())
                             : ts::start_child(argv, home / "minimal.log");
    const bool painted = ts::wait_until([&] { return x.pixel(probe.x, probe.y) == 0xFFFFFF; }, 30s, 1ms);
    Start start;
    start.seconds = std::chrono::duration<double>(Clock::now() - launched).count();
    std::this_thread::sleep_for(2s);
    start.rest_mib = static_cast<double>(ts::status_kib(pid, "VmRSS")) / 1024.0;
    ts::stop_child(pid);
    if (!painted) fail("no frame painted: " + (argv.empty() ? ts::recorder_program : argv[0]));
    // The window is gone before the next start is timed.
    ts::wait_until([&] { return x.pixel(probe.x, probe.y) != 0xFFFFFF; }, 10s, 5ms);
    return start;
}

// CPU (ms per second, from /proc/PID/stat) of `pid` over `seconds`, after two seconds of start,
// and its peak memory then.
Cost measure(pid_t pid, double seconds) { return ts::measure(pid, seconds, ts::process_cpu); }

Cost recorder_recording(ts::XInput& x, const ts::MainWindowBoxes& boxes, double seconds) {
    ts::TempDir home("dorvex-window-bench");
    pid_t pid = ts::start_recorder(home, home.path.string());
    ts::wait_for_main_window(x);
    ts::record_through_window(x, boxes);
    Cost cost = measure(pid, seconds);
    ts::stop_recording_through_window(x, boxes, pid);
    if (!std::filesystem::exists(home / "take.wav")) fail("the window's recording left no file");
    return cost;
}

// The least a window with a waveform costs: the minimal window redrawing a strip of the waveform's
// size and place every 25 ms, as the recorder's waveform does while it records.
Cost strip_window(const ts::MainWindowBoxes& boxes, double seconds) {
    ts::TempDir home("dorvex-window-bench");
    const RECT& m = boxes.monitor;
    pid_t pid = ts::start_child(ts::minimal_window_argv({std::to_string(m.left), std::to_string(m.top),
                                                         std::to_string(m.right - m.left),
                                                         std::to_string(m.bottom - m.top)}),
                                home / "minimal.log");
    Cost cost = measure(pid, seconds);
    ts::stop_child(pid);
    return cost;
}

Cost engine_recording(double seconds) {
    ts::TempDir home("dorvex-window-bench");
    pid_t pid = ts::start_child(ts::engine_record_argv(home / "take.wav"), home / "engine.log");
    Cost cost = measure(pid, seconds);
    ts::stop_child(pid);
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 0;
    // "start" alone: the start and the memory at rest, without the recording rounds.
    const bool start_only = argc > 3 && std::string(argv[3]) == "start";
    ts::use_bench_environment();

    ts::XvfbServer server;
    if (std::string why = server.start(); !why.empty()) fail(why);
    ts::PulseDaemon daemon;
    if (std::string why = daemon.start(); !why.empty()) fail(why);
    ts::XInput x(server.display());
    if (!x.connected()) fail("no connection to the X server");
    // Laid out headless, before any window of this process could stand on the screen.
    const ts::MainWindowBoxes boxes = ts::MainWindowBoxes::lay_out();

    std::printf("start: launch to the first painted frame, and memory at rest 2 s later, median of %d\n",
                rounds ? rounds : 5);
    std::vector<double> ours, peer, ours_rest, peer_rest;
    for (int i = 0; i < (rounds ? rounds : 5); ++i) {
        ts::TempDir home("dorvex-window-bench");
        const Start minimal = first_frame(x, ts::minimal_window_argv(), home);
        const Start recorder = first_frame(x, {}, home);
        peer.push_back(minimal.seconds);
        peer_rest.push_back(minimal.rest_mib);
        ours.push_back(recorder.seconds);
        ours_rest.push_back(recorder.rest_mib);
    }
    std::printf("  dorvex          %7.1f ms  %6.1f MiB at rest\n  minimal window  %7.1f ms  %6.1f MiB at rest\n",
                median(ours) * 1e3, median(ours_rest), median(peer) * 1e3, median(peer_rest));
    std::printf("  ratio           %7.2f (goal <= 2.5)  %5.2f (goal <= 2)\n", median(ours) / median(peer),
                median(ours_rest) / median(peer_rest));

    if (start_only) return 0;
    std::atomic<bool> stop{false};
    std::thread microphone([&] { ts::feed_tone(daemon.mic_fifo(), 1000000, stop); });
    pid_t speakers = ts::start_speaker_tone(daemon);
    std::printf("recording: CPU per second over %.0f s, median of %d\n", seconds, rounds ? rounds : 3);
    std::vector<double> window_cpu, engine_cpu, window_peak, engine_peak, strip_cpu;
    for (int i = 0; i < (rounds ? rounds : 3); ++i) {
        Cost w = recorder_recording(x, boxes, seconds);
        Cost e = engine_recording(seconds);
        strip_cpu.push_back(strip_window(boxes, seconds).own);
        window_cpu.push_back(w.own);
        window_peak.push_back(w.peak_mib);
        engine_cpu.push_back(e.own);
        engine_peak.push_back(e.peak_mib);
    }
    stop = true;
    microphone.join();
    ts::stop_child(speakers);
    std::printf("  dorvex (window, waveform, meters)  %6.1f ms/s  peak %6.1f MiB\n", median(window_cpu),
                median(window_peak));
    std::printf("  dorvex-engine record               %6.1f ms/s  peak %6.1f MiB\n", median(engine_cpu),
                median(engine_peak));
    std::printf("  ratio                              %6.2f (goal <= 1.5)\n", median(window_cpu) / median(engine_cpu));
    // What a window that shows a 40-frame waveform costs at the least, beside the engine's work.
    std::printf("  minimal window, waveform strip     %6.1f ms/s\n", median(strip_cpu));
    std::printf("  dorvex / (engine + strip window)   %6.2f (information)\n",
                median(window_cpu) / (median(engine_cpu) + median(strip_cpu)));
    return 0;
}
