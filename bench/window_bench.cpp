// window_bench [SECONDS] [ROUNDS]: the recorder window against peers measured in the same run, on a
// private Xvfb and a private PulseAudio daemon (a 3 kHz tone playing into the speakers, a 600 Hz
// tone written into the microphone's pipe at real time), both started and stopped by process id.
//
// - Start: from launch to the first painted frame of the main window (its waveform's white read
//   on the screen), against bench/minimal_window, an undecorated GTK window of the same place and
//   size painting a white cairo rectangle, read at the same pixel. Goal: at most 3 times.
// - Recording: the CPU (user + system, every thread, from /proc/PID/stat) per second of the
//   program recording through its window (record clicked, the file dialog answered), with the
//   waveform and the meters live, against `dorvex-engine record` alone with the options the
//   program gives a WAV file, on the same devices, over the same SECONDS (default 10) after a
//   2-second start. Goal: at most 1.5 times. Peak memory (VmHWM) of both.
// ROUNDS (default 5 for the start, 3 for the recording) rounds each; medians reported.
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

// Before the X headers, whose None the test framework's headers (through the shell helpers) meet.
#include "tests/support/pulse_daemon.h"
// Then the rest.
#include "bench/measure.h"
#include "tests/support/child_process.h"
#include "tests/support/program_window.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace ts = testing_support;
using testing_support::median;

const std::string program = DORVEX_BINARY_DIR "/ui/program/dorvex";
const std::string engine = DORVEX_BINARY_DIR "/tools/dorvex-engine";
const std::string minimal = DORVEX_BINARY_DIR "/bench/minimal_window";

// Where both windows open.
constexpr int window_x = ts::main_window_x;
constexpr int window_y = ts::main_window_y;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "window_bench: %s\n", why.c_str());
    std::exit(1);
}

// The recorder with a data folder of its own, its first-start tutorial done and the file dialog
// opening in `folder` on WAV.
pid_t start_recorder(const ts::TempDir& home, const std::string& folder) {
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    return ts::start_child({program, "--tutorial_loaded=1", "--default_dir=" + folder, "--default_index=3"},
                           home / "dorvex.log");
}

// Seconds from launch until the pixel at the middle of the waveform is white.
double seconds_to_first_frame(ts::XInput& x, const std::vector<std::string>& argv, const ts::TempDir& home) {
    const POINT probe{window_x + ts::main_window_width / 2, window_y + 150};
    if (x.pixel(probe.x, probe.y) == 0xFFFFFF) fail("the screen is not clear before a start");
    const auto launched = Clock::now();
    pid_t pid = argv.empty() ? start_recorder(home, home.path.string())
                             : ts::start_child(argv, home / "minimal.log");
    const bool painted = ts::wait_until([&] { return x.pixel(probe.x, probe.y) == 0xFFFFFF; }, 30s, 1ms);
    const double seconds = std::chrono::duration<double>(Clock::now() - launched).count();
    ts::stop_child(pid);
    if (!painted) fail("no frame painted: " + (argv.empty() ? program : argv[0]));
    // The window is gone before the next start is timed.
    ts::wait_until([&] { return x.pixel(probe.x, probe.y) != 0xFFFFFF; }, 10s, 5ms);
    return seconds;
}

struct Cost {
    double cpu_per_second;
    double peak_mib;
};

// CPU per second of `pid` over `seconds`, after two seconds of start, and its peak memory then.
Cost measure(pid_t pid, double seconds) {
    std::this_thread::sleep_for(2s);
    const double before = ts::process_cpu(pid);
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double used = ts::process_cpu(pid) - before;
    const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
    return Cost{used / elapsed, static_cast<double>(ts::status_kib(pid, "VmHWM")) / 1024.0};
}

Cost recorder_recording(ts::XInput& x, const ts::MainWindowBoxes& boxes, double seconds) {
    ts::TempDir home("dorvex-window-bench");
    pid_t pid = start_recorder(home, home.path.string());
    const POINT record = ts::middle(boxes.record);
    const POINT caption = ts::middle(boxes.caption_status);
    if (!ts::wait_until([&] { return x.find_window("Karvelin Dorvex") != 0; }, 30s, 10ms)) fail("no main window");
    std::this_thread::sleep_for(500ms);
    x.click(window_x + record.x, window_y + record.y);
    if (!ts::answer_file_dialog(x, "take")) fail("the file dialog did not take the name");
    if (!ts::wait_until([&] { return x.pixel(window_x + caption.x, window_y + caption.y) == ts::recording_red; }, 10s,
                        10ms))
        fail("the window did not start recording");
    Cost cost = measure(pid, seconds);
    const POINT stop = ts::middle(boxes.stop);
    x.click(window_x + stop.x, window_y + stop.y);
    std::this_thread::sleep_for(500ms);
    ts::stop_child(pid);
    if (!std::filesystem::exists(home / "take.wav")) fail("the window's recording left no file");
    return cost;
}

// The least a window with a waveform costs: the minimal window redrawing a strip of the waveform's
// size and place every 25 ms, as the recorder's waveform does while it records.
Cost strip_window(const ts::MainWindowBoxes& boxes, double seconds) {
    ts::TempDir home("dorvex-window-bench");
    const RECT& m = boxes.monitor;
    pid_t pid = ts::start_child({minimal, std::to_string(window_x), std::to_string(window_y),
                                 std::to_string(ts::main_window_width), std::to_string(ts::main_window_height),
                                 std::to_string(m.left), std::to_string(m.top), std::to_string(m.right - m.left),
                                 std::to_string(m.bottom - m.top)},
                                home / "minimal.log");
    Cost cost = measure(pid, seconds);
    ts::stop_child(pid);
    return cost;
}

Cost engine_recording(double seconds) {
    ts::TempDir home("dorvex-window-bench");
    // What the program gives the engine for a WAV file with the default settings.
    pid_t pid = ts::start_child({engine, "record", "-r", "22050", "-c", "2", home / "take.wav"}, home / "engine.log");
    Cost cost = measure(pid, seconds);
    ts::stop_child(pid);
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 0;
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_USE_PORTAL", "0", 1);
    unsetenv("DORVEX_AUDIO");
    unsetenv("DORVEX_BASS_OUTPUT");

    ts::XvfbServer server;
    if (std::string why = server.start(); !why.empty()) fail(why);
    ts::PulseDaemon daemon;
    if (std::string why = daemon.start(); !why.empty()) fail(why);
    ts::XInput x(server.display());
    if (!x.connected()) fail("no connection to the X server");
    // Laid out headless, before any window of this process could stand on the screen.
    const ts::MainWindowBoxes boxes = ts::MainWindowBoxes::lay_out();

    std::printf("start: launch to the first painted frame, median of %d\n", rounds ? rounds : 5);
    std::vector<double> ours, peer;
    for (int i = 0; i < (rounds ? rounds : 5); ++i) {
        ts::TempDir home("dorvex-window-bench");
        peer.push_back(seconds_to_first_frame(
            x, {minimal, std::to_string(window_x), std::to_string(window_y), std::to_string(ts::main_window_width),
                std::to_string(ts::main_window_height)},
            home));
        ours.push_back(seconds_to_first_frame(x, {}, home));
    }
    std::printf("  dorvex          %7.1f ms\n  minimal window  %7.1f ms\n  ratio           %7.2f (goal <= 3)\n",
                median(ours) * 1e3, median(peer) * 1e3, median(ours) / median(peer));

    std::atomic<bool> stop{false};
    std::thread microphone([&] { ts::feed_tone(daemon.mic_fifo(), 1000000, stop); });
    pid_t speakers = ts::start_child({"sox", "-q", "-n", "-r", "48000", "-c", "2", "-t", "pulseaudio", "spk", "synth",
                                      "3600", "sine", "3000", "gain", "-6"},
                                     daemon.dir() + "/speakers.log");
    std::printf("recording: CPU per second over %.0f s, median of %d\n", seconds, rounds ? rounds : 3);
    std::vector<double> window_cpu, engine_cpu, window_peak, engine_peak, strip_cpu;
    for (int i = 0; i < (rounds ? rounds : 3); ++i) {
        Cost w = recorder_recording(x, boxes, seconds);
        Cost e = engine_recording(seconds);
        strip_cpu.push_back(strip_window(boxes, seconds).cpu_per_second);
        window_cpu.push_back(w.cpu_per_second);
        window_peak.push_back(w.peak_mib);
        engine_cpu.push_back(e.cpu_per_second);
        engine_peak.push_back(e.peak_mib);
    }
    stop = true;
    microphone.join();
    ts::stop_child(speakers);
    std::printf("  dorvex (window, waveform, meters)  %6.1f ms/s  peak %6.1f MiB\n", median(window_cpu) * 1e3,
                median(window_peak));
    std::printf("  dorvex-engine record               %6.1f ms/s  peak %6.1f MiB\n", median(engine_cpu) * 1e3,
                median(engine_peak));
    std::printf("  ratio                              %6.2f (goal <= 1.5)\n", median(window_cpu) / median(engine_cpu));
    // What a window that shows a 40-frame waveform costs at the least, beside the engine's work.
    std::printf("  minimal window, waveform strip     %6.1f ms/s\n", median(strip_cpu) * 1e3);
    std::printf("  dorvex / (engine + strip window)   %6.2f (information)\n",
                median(window_cpu) / (median(engine_cpu) + median(strip_cpu)));
    return 0;
}
