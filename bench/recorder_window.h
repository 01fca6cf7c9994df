// What the window benchmarks share (window_bench, server_cost): the programs they start (the
// recorder, its engine alone, the least GTK window) and the environment they start them in, the
// recorder started with a data folder of its own and recording through its window, and what a
// subject costs over a stretch of time (the daemon and its tones: tests/support/pulse_daemon.h).
//
// Header only: include it from the benchmarks that drive the program on a display (they link the
// page engine, the program's resources, X11 and Xtst).
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "tests/support/wait_until.h"

namespace testing_support {

inline const std::string recorder_program = DORVEX_BINARY_DIR "/ui/program/dorvex";
inline const std::string engine_program = DORVEX_BINARY_DIR "/tools/dorvex-engine";
inline const std::string minimal_program = DORVEX_BINARY_DIR "/bench/minimal_window";

// Ends the benchmark with the reason, after its name.
[[noreturn]] inline void fail(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    std::exit(1);
}

// GTK without a desktop's services (its settings in memory, no accessibility bus, no portals), and
// the recorder on the real sound server and the playback library's default output.
inline void use_bench_environment() {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_USE_PORTAL", "0", 1);
    unsetenv("DORVEX_AUDIO");
    unsetenv("DORVEX_BASS_OUTPUT");
}

// The least GTK window at the main window's first place and size; `strip` (x, y, width and
// height in the window) makes it redraw that strip every 25 ms, as the recorder's waveform does
// while it records.
inline std::vector<std::string> minimal_window_argv(const std::vector<std::string>& strip = {}) {
    std::vector<std::string> argv{minimal_program, std::to_string(main_window_x), std::to_string(main_window_y),
                                  std::to_string(main_window_width), std::to_string(main_window_height)};
    argv.insert(argv.end(), strip.begin(), strip.end());
    return argv;
}

// The engine recording into `file` with the options the program gives it for a WAV file with the
// default settings.
inline std::vector<std::string> engine_record_argv(const std::string& file) {
    return {engine_program, "record", "-r", "22050", "-c", "2", file};
}

// The recorder with a data folder of its own below `home`, its first-start tutorial done and the
// file dialog opening in `folder` on the file type of `filter_index` (3: WAV, 1: MP3).
inline pid_t start_recorder(const TempDir& home, const std::string& folder, int filter_index = 3) {
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    return start_child({recorder_program, "--tutorial_loaded=1", "--default_dir=" + folder,
                        "--default_index=" + std::to_string(filter_index)},
                       home / "dorvex.log");
}

// Waits for the recorder's main window, and half a second more for it to take clicks.
inline void wait_for_main_window(XInput& x) {
    if (!wait_until([&] { return x.find_window("Karvelin Dorvex") != 0; }, std::chrono::seconds(30),
                    std::chrono::milliseconds(10)))
        fail("no main window");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// A click in the middle of a box of the main window.
inline void click_box(XInput& x, const RECT& box) {
    const POINT p = middle(box);
    x.click(main_window_x + p.x, main_window_y + p.y);
}

// Starts recording through the window: record clicked, "take" given to the file dialog, and the
// caption red.
inline void record_through_window(XInput& x, const MainWindowBoxes& boxes) {
    click_box(x, boxes.record);
    if (!answer_file_dialog(x, "take")) fail("the file dialog did not take the name");
    const POINT caption = middle(boxes.caption_status);
    if (!wait_until([&] { return x.pixel(main_window_x + caption.x, main_window_y + caption.y) == recording_red; },
                    std::chrono::seconds(10), std::chrono::milliseconds(10)))
        fail("the window did not start recording");
}

// Stops the recording through the window, gives it half a second to close the file, then ends the
// recorder.
inline void stop_recording_through_window(XInput& x, const MainWindowBoxes& boxes, pid_t& recorder) {
    click_box(x, boxes.stop);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop_child(recorder);
}

struct Cost {
    double own = 0;       // the subject's CPU, ms per second
    double server = 0;    // the server's CPU, ms per second
    double peak_mib = 0;  // the subject's peak memory (VmHWM) at the end
};

// The CPU of the subject `pid` and of the server `server` (each left at 0 when not positive) over
// `seconds`, after two seconds of settling, read with `cpu`; and the subject's peak memory then.
inline Cost measure(pid_t pid, double seconds, double (*cpu)(pid_t), pid_t server = -1) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double own = pid > 0 ? cpu(pid) : 0;
    const double served = server > 0 ? cpu(server) : 0;
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    Cost c;
    c.own = pid > 0 ? (cpu(pid) - own) * 1e3 / elapsed : 0;
    c.server = server > 0 ? (cpu(server) - served) * 1e3 / elapsed : 0;
    c.peak_mib = pid > 0 ? static_cast<double>(status_kib(pid, "VmHWM")) / 1024.0 : 0;
    return c;
}

}  // namespace testing_support
