// What playing a file through the player costs and how true its timing is, against the peers
// playing the same file in the same run, on a private PulseAudio daemon (a null sink "spk" at
// 48 kHz, recorded through its monitor):
//
//   start   how soon the first sound reaches the sink after the player's open and play, against
//           `paplay` started at the same point; how far the player's position lies from what the
//           sink has played, from 250 ms after the start on; how late the end is reported after
//           the last sample was played (paplay: how long after it the program exits); how far the
//           tones' onsets lie from 1 s apart (a stutter on the loaded machine would shift them).
//           The player plays with its device open for a while and with the device opened just
//           before. Goals: first sound within 100 ms of paplay's, position within 100 ms of the
//           heard audio.
//   cpu     the daemon's CPU per second (and the player's own) while the player plays a 60 s MP3,
//           against `mpv` playing it; also the daemon alone and with the player open and idle.
//           Goal: the daemon's CPU while the player plays at most 1.5 times its CPU under mpv. (CPU
//           times come in clock ticks: 10 ms over the window.)
//   memory  the peak memory of a process that plays 20 s of a 60 s and of a 1 h MP3 through the
//           player (this program run as a child), against mpv playing the same. Goals: at most
//           mpv's, and the 1 h file no more than the 60 s one (within 1 MiB).
//   hostile the peak memory of a process that plays each hostile file of the tests (written to a
//           pipe, lying lengths, a chained Ogg file whose later part says 1 Hz, an MP3 whose three
//           seconds of audio lie ahead of 512 MiB of zeros: tests/support/hostile_files.h) to its end
//           through the player, against the same process playing a normal file of the same length
//           (the 3 s tone they are made from). Goal: the same memory, whatever the file holds.
//
// The sink's timeline comes from the monitor recording (tests/support/monitor_tap.h). The test
// file holds a 0.3 s tone at each whole second, so each tone's onset in the recording says which
// second of the file was heard when.
//
// usage: playback_bench [start|cpu|memory|hostile|all] [ROUNDS, default 5] [SECONDS of each CPU window,
//        default 15]        (all rounds alternate between the player and its peer)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/player_bass.h"
#include "bench/measure.h"
#include "common/conversions.h"
#include "platform/bass/bass_loader.h"
#include "tests/support/child_process.h"
#include "tests/support/hostile_files.h"
#include "tests/support/monitor_tap.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace ts = testing_support;
using namespace std::chrono_literals;

namespace {

constexpr double sink_rate = ts::MonitorTap::rate;
constexpr int tone_file_seconds = 6;   // a tone at 0, 1, ..., 5 s, then silence to the end
constexpr double heard_threshold = 0.05;  // the tones are at 0.5

double now() { return ts::MonitorTap::now(); }

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "playback_bench: %s\n", why.c_str());
    std::exit(1);
}

void run_or_fail(const std::string& command) {
    if (std::system(command.c_str()) != 0) fail("failed: " + command);
}

struct timing_round {
    double first_sound = 0;      // s after the start
    double first_advance = -1;   // s after the start at which the position first was above 0
    double median_error = 0;     // |position - heard| from 250 ms on, s
    double worst_error = 0;
    double end_late = 0;         // end reported (or the program's exit) after the last sample was played, s
    double gap = 0;              // the tones' onsets' worst distance from 1 s apart (a stutter shifts them), s
    bool ok = false;
};

// What the rounds of one side gave.
struct timing_side {
    std::vector<double> first_sound, first_advance, median_error, worst_error, end_late, gap;
    void add(const timing_round& r) {
        first_sound.push_back(r.first_sound);
        first_advance.push_back(r.first_advance);
        median_error.push_back(r.median_error);
        worst_error.push_back(r.worst_error);
        end_late.push_back(r.end_late);
        gap.push_back(r.gap);
    }
};

// Reads one round from the recording: the first sound after `start`, the file time heard at each
// sampled position, the end.
timing_round analyse(ts::MonitorTap& tap, double start, double end, const std::vector<std::pair<double, double>>& positions) {
    timing_round r;
    if (!tap.wait_for(end + 0.3)) fail("the monitor stopped delivering");
    std::vector<std::int64_t> on = tap.onsets(tap.sample_at(start - 0.05), tap.sample_at(end + 0.3), heard_threshold);
    if (on.size() != static_cast<std::size_t>(tone_file_seconds)) {
        std::fprintf(stderr, "  (a round heard %zu tones instead of %d: left out;", on.size(), tone_file_seconds);
        for (std::int64_t k : on) std::fprintf(stderr, " %.3f", tap.played_at(k) - start);
        std::fprintf(stderr, " s after the start, which ended at %.3f s)\n", end - start);
        return r;
    }
    r.first_sound = tap.played_at(on.front()) - start;
    // The file second heard at a sample: the last onset before it tells.
    auto heard = [&](std::int64_t k) {
        if (k < on.front()) return 0.0;
        std::size_t n = static_cast<std::size_t>(std::upper_bound(on.begin(), on.end(), k) - on.begin()) - 1;
        return std::min<double>(static_cast<double>(n) + static_cast<double>(k - on[n]) / sink_rate, tone_file_seconds);
    };
    std::vector<double> errors;
    for (auto [wall, position] : positions) {
        if (r.first_advance < 0 && position > 0) r.first_advance = wall - start;
        if (wall - start < 0.25) continue;
        errors.push_back(std::fabs(position - heard(tap.sample_at(wall))));
    }
    if (!errors.empty()) {
        r.median_error = ts::median(errors);
        r.worst_error = *std::max_element(errors.begin(), errors.end());
    }
    // The file's last second follows its last tone's onset.
    r.end_late = end - (tap.played_at(on.back()) + 1.0);
    for (std::size_t n = 1; n < on.size(); ++n)
        r.gap = std::max(r.gap, std::fabs(static_cast<double>(on[n] - on[n - 1]) / sink_rate - 1.0));
    r.ok = true;
    return r;
}

void print_timing(const char* name, const timing_side& s, bool has_position) {
    auto ms = [](const std::vector<double>& v) { return v.empty() ? 0.0 : ts::median(v) * 1000; };
    auto worst = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()) * 1000; };
    if (has_position)
        std::printf("%-22s %12.0f %14.0f %14.0f %14.0f %12.0f %10.0f\n", name, ms(s.first_sound), ms(s.first_advance),
                    ms(s.median_error), worst(s.worst_error), ms(s.end_late), worst(s.gap));
    else
        std::printf("%-22s %12.0f %14s %14s %14s %12.0f %10.0f\n", name, ms(s.first_sound), "-", "-", "-", ms(s.end_late),
                    worst(s.gap));
}

void bench_start(player_bass& player, bass_functions& bass, const std::string& dir, int rounds) {
    std::string wav = dir + "/tones.wav";
    run_or_fail("sox -R -n -r 44100 -c 2 -b 16 " + wav + " synth 0.3 sine 1000 vol 0.5 pad 0 0.7 repeat " +
                std::to_string(tone_file_seconds - 1));
    ts::MonitorTap tap;
    if (std::string why = tap.start(); !why.empty()) fail(why);
    // The player as the program uses it: open, play, then its position until it stops; with the
    // device open for a while (the program's usual case) or opened just before (a program that
    // plays as soon as it starts).
    auto play = [&](bool fresh_device) {
        if (fresh_device) {
            bass.BASS_Free();
            std::this_thread::sleep_for(2500ms);  // the sink goes back to its own pace, idle
            player.reset();
        }
        std::vector<std::pair<double, double>> positions;
        double start = now();
        player.open(to_wide(wav));
        player.play();
        auto ended = [&] {
            positions.emplace_back(now(), player.position());
            return !player.is_playing();
        };
        if (!ts::wait_until(ended, 30s, 5ms)) fail("the player does not reach the end");
        double end = now();
        player.stop();
        return analyse(tap, start, end, positions);
    };
    timing_side warm, fresh, theirs;
    for (int round = 0; round < rounds; ++round) {
        // paplay, from its start to its exit.
        double start = now();
        pid_t pid = ts::start_child({"paplay", wav}, dir + "/paplay.log");
        if (!ts::wait_until([&] { return ts::child_ended(pid); }, 30s, 2ms)) fail("paplay does not end");
        timing_round t = analyse(tap, start, now(), {});
        if (t.ok) theirs.add(t);
        std::this_thread::sleep_for(1s);
        if (t = play(false); t.ok) warm.add(t);
        std::this_thread::sleep_for(1s);
        if (t = play(true); t.ok) fresh.add(t);
        std::this_thread::sleep_for(1s);
    }
    std::printf("\nstart and position (%d rounds, medians; worst error and stutter (the tones' worst shift from 1 s "
                "apart): the worst of all rounds; ms)\n", rounds);
    std::printf("%-22s %12s %14s %14s %14s %12s %10s\n", "", "first sound", "pos. advances", "pos. error", "worst error",
                "end late", "stutter");
    print_timing("player", warm, true);
    print_timing("player, device just open", fresh, true);
    print_timing("paplay (end: its exit)", theirs, false);
    if (!warm.first_sound.empty() && !fresh.first_sound.empty() && !theirs.first_sound.empty())
        std::printf("first sound, player - paplay: %+.0f ms, device just open %+.0f ms (goal: at most +100); "
                    "position error goal: at most 100 ms\n",
                    (ts::median(warm.first_sound) - ts::median(theirs.first_sound)) * 1000,
                    (ts::median(fresh.first_sound) - ts::median(theirs.first_sound)) * 1000);
}

// CPU per second of wall time of the daemon and of one process over `seconds`.
struct cpu_window {
    double server = 0;
    double own = 0;
};

cpu_window measure(pid_t server, pid_t process, int seconds) {
    double s0 = ts::process_cpu(server), p0 = process > 0 ? ts::process_cpu(process) : ts::process_cpu();
    double w0 = now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double s1 = ts::process_cpu(server), p1 = process > 0 ? ts::process_cpu(process) : ts::process_cpu();
    double wall = now() - w0;
    return {(s1 - s0) / wall, (p1 - p0) / wall};
}

std::string make_mp3(const std::string& dir) {
    std::string mp3 = dir + "/minute.mp3";
    run_or_fail("sox -R -n -r 44100 -c 2 " + mp3 + " synth 60 sine 200-2000 sine 330 vol 0.7");
    return mp3;
}

void bench_cpu(player_bass& player, bass_functions& bass, pid_t server, const std::string& dir, int rounds, int seconds) {
    std::string mp3 = make_mp3(dir);
    std::vector<double> idle, rest, ours_server, ours_own, mpv_server, mpv_own;
    for (int round = 0; round < rounds; ++round) {
        // The daemon with no client of ours.
        bass.BASS_Free();
        std::this_thread::sleep_for(1s);
        idle.push_back(measure(server, 0, seconds).server);
        // The player's device open, nothing playing.
        player.reset();
        std::this_thread::sleep_for(1s);
        rest.push_back(measure(server, 0, seconds).server);
        // The player playing (the first second, its start, left out).
        player.open(to_wide(mp3));
        player.play();
        std::this_thread::sleep_for(1s);
        cpu_window w = measure(server, 0, seconds);
        ours_server.push_back(w.server);
        ours_own.push_back(w.own);
        player.stop();
        // mpv playing, without our device.
        bass.BASS_Free();
        std::this_thread::sleep_for(1s);
        pid_t mpv = ts::start_child({"mpv", "--no-config", "--no-video", "--really-quiet", "--ao=pulse", mp3},
                                    dir + "/mpv.log");
        std::this_thread::sleep_for(1s);
        w = measure(server, mpv, seconds);
        ts::stop_child(mpv);
        mpv_server.push_back(w.server);
        mpv_own.push_back(w.own);
        player.reset();
    }
    auto ms = [](const std::vector<double>& v) { return ts::median(v) * 1000; };
    std::printf("\nCPU while playing a 60 s MP3 (%d rounds of %d s, medians, ms of CPU per s)\n", rounds, seconds);
    std::printf("%-36s %10s %10s\n", "", "daemon", "own");
    std::printf("%-36s %10.1f %10s\n", "no client of ours", ms(idle), "-");
    std::printf("%-36s %10.1f %10s\n", "player open, idle", ms(rest), "-");
    std::printf("%-36s %10.1f %10.1f\n", "player playing", ms(ours_server), ms(ours_own));
    std::printf("%-36s %10.1f %10.1f\n", "mpv playing", ms(mpv_server), ms(mpv_own));
    std::printf("daemon playing, player / mpv: %.2f (goal: at most 1.5); own, player / mpv: %.2f\n",
                ms(ours_server) / ms(mpv_server), ms(ours_own) / ms(mpv_own));
    std::printf("daemon at rest, player open - no client: %+.1f ms per s\n", ms(rest) - ms(idle));
}

// The child's side of the memory measure: plays `seconds` of the file through the player and
// prints its peak memory in KiB before the player was made and at the end.
int play_child(const std::string& file, int seconds) {
    long before = ts::status_kib(getpid(), "VmHWM");
    player_bass player;
    player.open(to_wide(file));
    player.play();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (!player.is_playing()) fail("the child's player stopped early");
    player.stop();
    std::printf("%ld %ld\n", before, ts::status_kib(getpid(), "VmHWM"));
    return 0;
}

// The child's side of the hostile files' measure: plays the file through the player to its end
// (at most `seconds`) and prints its peak memory in KiB before the player was made and at the end.
int play_through_child(const std::string& file, int seconds) {
    long before = ts::status_kib(getpid(), "VmHWM");
    player_bass player;
    player.open(to_wide(file));
    player.play();
    if (!ts::wait_until([&] { return !player.is_playing(); }, std::chrono::seconds(seconds), 50ms))
        fail("the child's player did not reach the end");
    player.stop();
    std::printf("%ld %ld\n", before, ts::status_kib(getpid(), "VmHWM"));
    return 0;
}

// The peak memory (MiB) of a child that plays `file` through, median of `rounds`.
double peak_playing_through(const std::string& file, int rounds) {
    std::vector<double> peaks;
    for (int round = 0; round < rounds; ++round) {
        ts::ChildRun run = ts::run_child({"/proc/self/exe", "--play-through", file, "240"}, {}, 0, 300);
        std::string out = run.out.substr(0, run.out.find_last_not_of('\n') + 1);
        std::string last = out.substr(out.find_last_of('\n') == std::string::npos ? 0 : out.find_last_of('\n') + 1);
        long before = 0, after = 0;
        if (run.exit_code != 0 || std::sscanf(last.c_str(), "%ld %ld", &before, &after) != 2)
            fail("the playing child failed on " + file + ": " + run.out);
        peaks.push_back(after / 1024.0);
    }
    return ts::median(peaks);
}

void bench_hostile(const std::string& dir, int rounds) {
    const std::string normal = ts::hostile::tone(dir);
    std::printf("\npeak memory playing each hostile file to its end (%d rounds, medians, MiB)\n", rounds);
    const double normal_peak = peak_playing_through(normal, rounds);
    std::printf("%-16s %10s %10s %8s\n", "file", "hostile", "normal", "ratio");
    for (const ts::HostileRecipe& recipe : ts::hostile_recipes()) {
        const ts::HostileFile file = recipe.make(dir, recipe.name);
        if (file.path.empty()) fail(std::string("cannot make ") + recipe.name);
        const double peak = peak_playing_through(file.path, rounds);
        std::printf("%-16s %10.1f %10.1f %8.2f\n", recipe.name, peak, normal_peak, peak / normal_peak);
    }
    std::printf("goal: the same memory as the normal file of the same length, whatever the file holds\n");
}

void bench_memory(const std::string& dir, int rounds) {
    std::string minute = make_mp3(dir);
    // An hour: the minute's frames sixty times over, in one MP3 with its own header.
    std::string list = dir + "/hour.txt", hour = dir + "/hour.mp3";
    run_or_fail("for i in $(seq 60); do echo \"file '" + minute + "'\"; done > " + list);
    run_or_fail("ffmpeg -v error -nostdin -f concat -safe 0 -i " + list + " -c copy " + hour);
    const int seconds = 20;
    std::printf("\npeak memory while playing %d s (%d rounds, medians, MiB)\n", seconds, rounds);
    std::printf("%-10s %12s %12s %12s %10s\n", "file", "player", "(bench alone)", "mpv", "ratio");
    double minute_ours = 0;
    for (const auto& [name, file] : {std::pair<const char*, std::string>{"60 s", minute}, {"1 h", hour}}) {
        std::vector<double> ours, base, theirs;
        for (int round = 0; round < rounds; ++round) {
            ts::ChildRun run = ts::run_child({"/proc/self/exe", "--play-child", file, std::to_string(seconds)}, {},
                                             0, seconds + 60);
            // Its last line (the libraries may have said something before it).
            std::string out = run.out.substr(0, run.out.find_last_not_of('\n') + 1);
            std::string last = out.substr(out.find_last_of('\n') == std::string::npos ? 0 : out.find_last_of('\n') + 1);
            long before = 0, after = 0;
            if (run.exit_code != 0 || std::sscanf(last.c_str(), "%ld %ld", &before, &after) != 2)
                fail("the playing child failed: " + run.out);
            ours.push_back(after / 1024.0);
            base.push_back(before / 1024.0);
            pid_t mpv = ts::start_child({"mpv", "--no-config", "--no-video", "--really-quiet", "--ao=pulse", file},
                                        dir + "/mpv.log");
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            theirs.push_back(ts::status_kib(mpv, "VmHWM") / 1024.0);
            ts::stop_child(mpv);
        }
        double o = ts::median(ours), t = ts::median(theirs);
        std::printf("%-10s %12.1f %12.1f %12.1f %10.2f\n", name, o, ts::median(base), t, o / t);
        if (minute_ours == 0)
            minute_ours = o;
        else
            std::printf("player, 1 h - 60 s: %+.1f MiB (goal: within 1 MiB, memory does not grow with the file)\n",
                        o - minute_ours);
    }
    std::printf("goal: the player's peak at most mpv's\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "all";
    if (what == "--play-child" && argc > 3) return play_child(argv[2], std::atoi(argv[3]));
    if (what == "--play-through" && argc > 3) return play_through_child(argv[2], std::atoi(argv[3]));
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    int seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
    if (what != "start" && what != "cpu" && what != "memory" && what != "hostile" && what != "all") {
        std::fprintf(stderr, "usage: playback_bench [start|cpu|memory|hostile|all] [ROUNDS] [SECONDS]\n");
        return 2;
    }
    unsetenv("DORVEX_BASS_OUTPUT");
    ts::TempDir dir("dorvex-playback-bench");
    ts::PulseDaemon daemon;
    if (std::string why = daemon.start(); !why.empty()) fail(why);
    bass_functions bass;
    if (!load_bass_functions(playback_library_path(), bass)) fail("cannot load " + playback_library_path());
    player_bass player;
    if (what == "start" || what == "all") bench_start(player, bass, dir.path.string(), rounds);
    if (what == "cpu" || what == "all") bench_cpu(player, bass, daemon.pid(), dir.path.string(), rounds, seconds);
    if (what == "memory" || what == "all") bench_memory(dir.path.string(), rounds);
    if (what == "hostile" || what == "all") bench_hostile(dir.path.string(), rounds);
    return 0;
}
