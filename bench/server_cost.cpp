// server_cost [SECONDS] [ROUNDS] [STATES] [FILE_SECONDS]: what the recorder costs the machine at
// rest, recording and playing, side by side with the peers that are installed, on a private Xvfb,
// D-Bus session bus and PulseAudio daemon started and stopped by process id (a 600 Hz tone written
// into the microphone's pipe all along, as a running microphone delivers; a 3 kHz tone in the
// speakers while recording). bench/server_cost.sh installs the peers and runs it.
//
// For each subject: its own CPU (user + system, every thread, /proc/PID/stat) and the daemon's CPU
// over the same SECONDS (default 10), in ms per second, after the state has settled for 2 s.
// - idle: the program's window open, nothing recorded or played; gnome-sound-recorder open; the
//   minimal GTK window (bench/minimal_window); the daemon with no client.
// - recording: the program recording both devices through its window (waveform and meters live);
//   gnome-sound-recorder recording one device, the microphone, then the speakers' monitor; `dorvex-engine record`; ffmpeg recording both
//   devices into one file (amix).
// - playing a 60 s WAV and a 60 s MP3 (FILE_SECONDS long instead when given: 3600 shows whether
//   memory grows with the file's length): the program (file opened through its dialog, play
//   clicked); mpv; paplay (WAV); ffplay. With each player's peak memory (VmHWM) at the end.
// ROUNDS (default 3) rounds, each going through every state (STATES, default
// "idle,recording,playing") and subject in turn; medians reported,
// then the ratios against the goals:
//   idle: the daemon's CPU with the program open at most 1.5 times its CPU with
//         gnome-sound-recorder open; the program's own CPU at most 2 ms/s;
//   recording: the daemon's CPU for the program's two devices (net of the daemon with the devices
//         running and nothing recording) at most what gnome-sound-recorder costs it recording each
//         of the two on its own (the microphone, then the speakers' monitor), added up;
//   playing: the daemon's CPU at most 1.5 times mpv's; the program's peak memory at most mpv's.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/recorder_window.h"
#include "tests/support/session_bus.h"

namespace {

using namespace std::chrono_literals;
namespace ts = testing_support;
using testing_support::Cost;
using testing_support::fail;
using testing_support::median;

bool installed(const std::string& command) { return ts::shell("command -v " + command + " >/dev/null 2>&1") == 0; }

// Everything the benchmark shares: the servers, the pointer and keys, the page's boxes.
struct Bench {
    ts::XvfbServer x_server;
    ts::SessionBus bus;
    ts::PulseDaemon daemon;
    std::unique_ptr<ts::XInput> x;
    ts::MainWindowBoxes boxes;
    double seconds = 10;
    std::string media;  // the files played and the recordings' folder

    // The subject's CPU and the daemon's over `seconds`, after two seconds of settling.
    Cost measure(pid_t pid) { return ts::measure(pid, seconds, ts::process_cpu_precise, daemon.pid()); }

    // Whether the server has a stream of the process (a source output or a sink input).
    static bool has_stream(pid_t pid, const std::string& kind) {
        return ts::shell("pactl list " + kind + " | grep -q 'application.process.id = \"" + std::to_string(pid) +
                         "\"'") == 0;
    }

    // The recorder with a data folder of its own and the file dialog opening in the media folder,
    // its main window shown.
    pid_t start_recorder(const ts::TempDir& home, int filter_index) {
        pid_t pid = ts::start_recorder(home, media, filter_index);
        ts::wait_for_main_window(*x);
        return pid;
    }
};

// A per-thread picture of where a process spends its CPU: threads by name, ms/s over four seconds.
std::string threads_of(pid_t pid) {
    auto before = ts::cpu_by_thread_name(pid);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    auto after = ts::cpu_by_thread_name(pid);
    std::string out;
    char line[128];
    for (auto& [name, seconds] : after) {
        const double rate = (seconds - before[name]) * 1e3 / 4.0;
        std::snprintf(line, sizeof line, "      %-16s %7.2f ms/s\n", name.c_str(), rate);
        if (rate > 0.01) out += line;
    }
    return out;
}

// ---- the subjects ----

Cost nothing(Bench& b) { return b.measure(-1); }

Cost dorvex_idle(Bench& b, std::string* threads) {
    ts::TempDir home("dorvex-server-cost");
    pid_t pid = b.start_recorder(home, 3);
    Cost s = b.measure(pid);
    if (threads) *threads = threads_of(pid);
    ts::stop_child(pid);
    return s;
}

Cost minimal_idle(Bench& b) {
    ts::TempDir home("dorvex-server-cost");
    pid_t pid = ts::start_child(ts::minimal_window_argv(), home / "minimal.log");
    Cost s = b.measure(pid);
    ts::stop_child(pid);
    return s;
}

// gnome-sound-recorder with settings of its own; recording when asked (Ctrl+R over its window),
// from the default source or, given one, from `source` (the speakers' monitor: it records one
// device, the program two).
Cost sound_recorder(Bench& b, bool record, const char* source = nullptr) {
    ts::TempDir home("dorvex-server-cost");
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    if (source) setenv("PULSE_SOURCE", source, 1);
    struct Unset {
        ~Unset() { unsetenv("PULSE_SOURCE"); }
    } unset;
    // Where it keeps its recordings; it makes no folder of its own.
    std::filesystem::create_directories(home / "data/org.gnome.SoundRecorder");
    pid_t pid = ts::start_child({"gnome-sound-recorder"}, home / "gsr.log");
    XRectangle where{};
    if (!ts::wait_until(
            [&] { return b.x->biggest_window("Sound Recorder", &where) != 0 && where.width > 1; }, 30s,
            20ms))
        fail("gnome-sound-recorder showed no window:\n" + ts::shell_output("cat " + (home / "gsr.log")));
    std::this_thread::sleep_for(1s);
    if (record) {
        // Without a window manager the keys go to the window under the pointer.
        b.x->move(where.x + where.width / 2, where.y + where.height / 2);
        std::this_thread::sleep_for(300ms);
        b.x->key(XK_Control_L, true);
        b.x->key(XK_r, true);
        b.x->key(XK_r, false);
        b.x->key(XK_Control_L, false);
        if (!ts::wait_until([&] { return Bench::has_stream(pid, "source-outputs"); }, 10s, 50ms))
            fail("gnome-sound-recorder did not start recording:\n" + ts::shell_output("pactl list source-outputs; cat " + (home / "gsr.log")));
    }
    Cost s = b.measure(pid);
    ts::stop_child(pid);
    return s;
}

Cost dorvex_recording(Bench& b) {
    ts::TempDir home("dorvex-server-cost");
    pid_t pid = b.start_recorder(home, 3);
    ts::record_through_window(*b.x, b.boxes);
    Cost s = b.measure(pid);
    ts::stop_recording_through_window(*b.x, b.boxes, pid);
    std::filesystem::remove(b.media + "/take.wav");
    return s;
}

Cost command(Bench& b, const std::vector<std::string>& argv, const std::string& kind) {
    ts::TempDir home("dorvex-server-cost");
    pid_t pid = ts::start_child(argv, home / "command.log");
    if (!ts::wait_until([&] { return Bench::has_stream(pid, kind); }, 10s, 50ms))
        fail(argv[0] + " opened no stream:\n" + ts::shell_output("cat " + (home / "command.log")));
    Cost s = b.measure(pid);
    ts::stop_child(pid);
    return s;
}

Cost engine_recording(Bench& b) {
    ts::TempDir home("dorvex-server-cost");
    return command(b, ts::engine_record_argv(home / "take.wav"), "source-outputs");
}

Cost ffmpeg_recording(Bench& b) {
    ts::TempDir home("dorvex-server-cost");
    return command(b,
                   {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "pulse", "-i", "mic", "-f", "pulse", "-i",
                    "spk.monitor", "-filter_complex", "amix=inputs=2", "-ar", "44100", "-ac", "2", "-c:a",
                    "pcm_s16le", home / "take.wav"},
                   "source-outputs");
}

// The program playing `name` from the media folder: opened through its file dialog, then play.
Cost dorvex_playing(Bench& b, const std::string& name, int filter_index) {
    ts::TempDir home("dorvex-server-cost");
    pid_t pid = b.start_recorder(home, filter_index);
    ts::click_box(*b.x, b.boxes.file);
    // The chooser takes keys only once it has listed the folder, which takes longer with files in
    // it than the empty folder of a recording's dialog.
    if (!ts::wait_until([&] { return b.x->find_window("Open") != 0; }, 10s, 20ms)) fail("no file dialog");
    std::this_thread::sleep_for(1500ms);
    b.x->type(name);
    std::this_thread::sleep_for(300ms);
    b.x->key(XK_Return, true);
    b.x->key(XK_Return, false);
    if (!ts::wait_until([&] { return b.x->find_window("Open") == 0; }, 10s, 20ms))
        fail("the file dialog did not take " + name);
    std::this_thread::sleep_for(1s);  // the file loads
    // The playback library keeps a silent stream open: playing adds the file's own.
    const auto streams = [pid] {
        return ts::shell_output("pactl list sink-inputs | grep -c 'application.process.id = \"" +
                                std::to_string(pid) + "\"'");
    };
    const int before = std::atoi(streams().c_str());
    ts::click_box(*b.x, b.boxes.play);
    if (!ts::wait_until([&] { return std::atoi(streams().c_str()) > before; }, 10s, 50ms))
        fail("the program did not start playing " + name);
    Cost s = b.measure(pid);
    ts::stop_child(pid);
    return s;
}

// ---- the report ----

struct Row {
    std::string state, subject;
    std::vector<Cost> samples;
    double own() const { return pick([](const Cost& s) { return s.own; }); }
    double server() const { return pick([](const Cost& s) { return s.server; }); }
    double peak() const { return pick([](const Cost& s) { return s.peak_mib; }); }
    double pick(double (*f)(const Cost&)) const {
        std::vector<double> v;
        for (const Cost& s : samples) v.push_back(f(s));
        return v.empty() ? 0 : median(v);
    }
};

}  // namespace

int main(int argc, char** argv) {
    Bench b;
    b.seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string states = argc > 3 ? argv[3] : "idle,recording,playing";
    const int file_seconds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 60;
    auto wanted = [&](const char* state) { return states.find(state) != std::string::npos; };
    ts::use_bench_environment();

    if (std::string why = b.x_server.start(); !why.empty()) fail(why);
    // A window may go between listing the screen's windows and asking about one of them: that is no
    // reason to end the benchmark, as Xlib's own handler would.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (std::string why = b.bus.start(); !why.empty()) fail(why);
    setenv("DBUS_SESSION_BUS_ADDRESS", b.bus.address().c_str(), 1);
    if (std::string why = b.daemon.start(); !why.empty()) fail(why);
    b.x = std::make_unique<ts::XInput>(b.x_server.display());
    if (!b.x->connected()) fail("no connection to the X server");
    b.boxes = ts::MainWindowBoxes::lay_out();
    // The first GTK program on a display sets up OpenGL once (Mesa's software renderer, some 50 MiB
    // of peak memory) to learn the screen's visuals, and leaves them on the root window for every
    // later one, as the first program of a desktop session does for the rest: a GTK window shown
    // once here keeps that one-time cost out of whichever subject would come first.
    {
        ts::TempDir home("dorvex-server-cost");
        pid_t pid = ts::start_child(ts::minimal_window_argv(), home / "minimal.log");
        if (!ts::wait_until([&] { return b.x->find_window("minimal") != 0; }, 30s, 20ms))
            fail("the minimal GTK window did not show");
        ts::stop_child(pid);
    }
    b.media = b.daemon.dir() + "/media";
    std::filesystem::create_directories(b.media);
    // Music-like sound: two tones and a sweep, as a WAV and an MP3.
    const std::string make = "sox -q -n -r 44100 -c 2 -b 16 " + b.media + "/play.wav synth " +
                             std::to_string(file_seconds) + " sine 440 sine 660-1320 remix 1 2 gain -8 && sox -q " + b.media +
                             "/play.wav -C 192 " + b.media + "/play.mp3";
    if (ts::shell(make) != 0) fail("cannot make the files to play");

    std::atomic<bool> stop{false};
    std::thread microphone([&] { ts::feed_tone(b.daemon.mic_fifo(), 100000000, stop); });
    const bool gsr = installed("gnome-sound-recorder"), mpv = installed("mpv"), paplay = installed("paplay"),
               ffmpeg = installed("ffmpeg"), ffplay = installed("ffplay");

    std::vector<Row> rows;
    auto row = [&](const std::string& state, const std::string& subject) -> Row& {
        for (Row& r : rows)
            if (r.state == state && r.subject == subject) return r;
        rows.push_back(Row{state, subject, {}});
        return rows.back();
    };
    std::string dorvex_threads;
    const std::string wav = b.media + "/play.wav", mp3 = b.media + "/play.mp3";
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        if (wanted("idle")) {
        row("idle", "no client").samples.push_back(nothing(b));
        row("idle", "dorvex").samples.push_back(dorvex_idle(b, round == 0 ? &dorvex_threads : nullptr));
        if (gsr) row("idle", "gnome-sound-recorder").samples.push_back(sound_recorder(b, false));
        row("idle", "minimal GTK window").samples.push_back(minimal_idle(b));
        }
        if (wanted("recording")) {
        pid_t speakers = ts::start_speaker_tone(b.daemon);
        row("recording", "devices running, no recorder").samples.push_back(nothing(b));
        row("recording", "dorvex (window, 2 devices)").samples.push_back(dorvex_recording(b));
        if (gsr) {
            row("recording", "gnome-sound-recorder (microphone)").samples.push_back(sound_recorder(b, true));
            row("recording", "gnome-sound-recorder (speakers)").samples.push_back(sound_recorder(b, true, "spk.monitor"));
        }
        row("recording", "dorvex-engine record (2 devices)").samples.push_back(engine_recording(b));
        if (ffmpeg) row("recording", "ffmpeg amix (2 devices)").samples.push_back(ffmpeg_recording(b));
        ts::stop_child(speakers);
        }
        if (wanted("playing")) {
        row("playing WAV", "dorvex").samples.push_back(dorvex_playing(b, "play.wav", 3));
        if (mpv)
            row("playing WAV", "mpv").samples.push_back(
                command(b, {"mpv", "--no-video", "--no-terminal", "--ao=pulse", wav}, "sink-inputs"));
        if (paplay) row("playing WAV", "paplay").samples.push_back(command(b, {"paplay", wav}, "sink-inputs"));
        if (ffplay)
            row("playing WAV", "ffplay").samples.push_back(
                command(b, {"ffplay", "-nodisp", "-autoexit", "-loglevel", "error", wav}, "sink-inputs"));
        row("playing MP3", "dorvex").samples.push_back(dorvex_playing(b, "play.mp3", 1));
        if (mpv)
            row("playing MP3", "mpv").samples.push_back(
                command(b, {"mpv", "--no-video", "--no-terminal", "--ao=pulse", mp3}, "sink-inputs"));
        if (ffplay)
            row("playing MP3", "ffplay").samples.push_back(
                command(b, {"ffplay", "-nodisp", "-autoexit", "-loglevel", "error", mp3}, "sink-inputs"));
        }
    }
    stop = true;
    microphone.join();

    std::printf("ms of CPU per second over %.0f s, medians of %d rounds (server: the PulseAudio daemon)\n", b.seconds,
                rounds);
    std::printf("%-12s %-34s %9s %9s %10s\n", "state", "subject", "own", "server", "peak MiB");
    for (const Row& r : rows)
        std::printf("%-12s %-34s %9.2f %9.2f %10.1f\n", r.state.c_str(), r.subject.c_str(), r.own(), r.server(),
                    r.peak());
    std::printf("the program's threads at rest (first round):\n%s", dorvex_threads.c_str());

    auto find = [&](const std::string& state, const std::string& subject) -> const Row* {
        for (const Row& r : rows)
            if (r.state == state && r.subject == subject) return &r;
        return nullptr;
    };
    std::printf("ratios against the goals:\n");
    if (const Row* idle = find("idle", "dorvex")) {
        if (const Row* peer = find("idle", "gnome-sound-recorder"))
            std::printf("  idle: server with dorvex / with gnome-sound-recorder           %6.2f (goal <= 1.5)\n",
                        idle->server() / peer->server());
        std::printf("  idle: dorvex's own CPU                                         %6.2f ms/s (goal <= 2)\n",
                    idle->own());
    }
    const Row* devices = find("recording", "devices running, no recorder");
    const Row* ours = find("recording", "dorvex (window, 2 devices)");
    const Row* mic = find("recording", "gnome-sound-recorder (microphone)");
    const Row* speakers = find("recording", "gnome-sound-recorder (speakers)");
    if (mic && speakers && ours && devices) {
        // Each device recorded by the peer on its own, net of the devices running.
        const double peer = mic->server() + speakers->server() - 2 * devices->server();
        std::printf("  recording: server net, dorvex / gnome-sound-recorder per device %6.2f (goal <= 1)\n",
                    (ours->server() - devices->server()) / peer);
    }
    for (const char* state : {"playing WAV", "playing MP3"}) {
        const Row* player = find(state, "dorvex");
        if (const Row* peer = find(state, "mpv"); peer && player) {
            std::printf("  %s: server with dorvex / with mpv                     %6.2f (goal <= 1.5)\n", state,
                        player->server() / peer->server());
            std::printf("  %s: dorvex's peak memory / mpv's                      %6.2f (goal <= 1)\n", state,
                        player->peak() / peer->peak());
        }
    }
    return 0;
}
