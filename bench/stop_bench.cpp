// stop_bench [ROUNDS] [SECONDS] [ENGINE...]: what a stopped recording keeps of the sound still on
// its way, against ffmpeg recording the same devices in the same run.
//
// On a private PulseAudio daemon (tests/support/pulse_daemon.h, started and stopped by its process
// id): a 600 Hz tone written into the microphone's pipe at real time in blocks of 5 ms, a 3 kHz tone
// played into the speakers, and both devices held at 50 ms fragments by a client of each that
// records them all along (parec, as the level meters keep the devices awake). Each round starts
// `dorvex-engine record -r 32000 -c 2 OUT` (each ENGINE given, side by side; default the build's)
// and ffmpeg recording the microphone and the speakers' monitor (`-f pulse`, its own 50 ms
// fragments, one file a device) at the same moment, and SECONDS (default 3) after all have their
// streams running on the server sends all SIGINT at the same moment: an engine stops its job as
// "reset" does, ffmpeg finishes its files. (A second ENGINE, an earlier build's, shows what a change
// made, measured in the same rounds.)
// Per round and engine: the length of our file and of ffmpeg's two, and where each tone stops in
// our file.
// Goals: our file at least as long as ffmpeg's longer one; the two tones stop within one fragment
// (50 ms) of each other. Prints each round, then the medians and the worst rounds.
// The lengths also count how soon each program starts recording. What the stop itself keeps is
// told by the tones' short gaps, every half second of their sound: how much of each device's sound
// follows its last gap, in our file against ffmpeg's of the same device (both were stopped at the
// same moment), is how much more of what the device captured before the stop we kept.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/shell.h"
#include "tests/support/tone_analysis.h"
#include "tests/support/wait_until.h"

namespace {

namespace ts = testing_support;
using namespace std::chrono_literals;

constexpr double fragment = 0.05;
constexpr double gap_every = 0.5;

// The difference of two places on the tones' cycle of gaps, between -gap_every / 2 and gap_every / 2.
double on_cycle(double d) { return d - gap_every * std::round(d / gap_every); }

// The samples of a file of any rate and channel count, brought to 32000 Hz stereo by the sox command.
std::vector<sox_sample_t> samples_at_32k(const std::string& path) {
    const std::string converted = path + ".32k.wav";
    if (ts::shell("sox '" + path + "' -r 32000 -c 2 '" + converted + "'") != 0) return {};
    return ts::file_samples(converted);
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "stop_bench: %s\n", why.c_str());
    std::exit(1);
}

// Waits (bounded) for a child to end after its stop signal; one that does not is killed, and fails.
bool ended_within(pid_t pid, std::chrono::seconds guard) {
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + guard;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Whether the process records both devices: the server has two record streams of it, neither corked
// (ours are made corked and started when the recording starts).
bool records(pid_t pid) {
    return ts::shell("pactl list source-outputs | awk -v id='application.process.id = \"" + std::to_string(pid) +
                     "\"' 'BEGIN { RS = \"\" } index($0, id) { n++; if ($0 ~ /Corked: no/) on++ } "
                     "END { exit !(n >= 2 && on == n) }'") == 0;
}

// What one engine's file held in one round, against ffmpeg's files of the same round.
struct Take {
    double ours = 0, ffmpeg_longer = 0;
    double microphone_end = 0, speakers_end = 0;  // where each tone stops in our file
    // How much more of each device's sound after its last gap our file holds than ffmpeg's.
    double microphone_kept = 0, speakers_kept = 0;
    double tones_apart() const { return std::fabs(microphone_end - speakers_end); }
    double shortfall() const { return ffmpeg_longer - ours; }
};

// One round: every engine and ffmpeg recording at once, stopped at once. One take per engine.
std::vector<Take> record_round(const ts::PulseDaemon& daemon, const std::vector<std::string>& engines, double seconds,
                               int n) {
    const std::string dir = daemon.dir() + "/round" + std::to_string(n);
    std::filesystem::create_directories(dir);
    const std::string microphone = dir + "/ffmpeg-mic.wav", speakers = dir + "/ffmpeg-spk.wav";
    const std::string logs = dir + "/*.log";
    std::vector<pid_t> pids;
    std::vector<std::string> files;
    for (std::size_t e = 0; e < engines.size(); ++e) {
        files.push_back(dir + "/ours" + std::to_string(e) + ".wav");
        pids.push_back(ts::start_child({engines[e], "record", "-r", "32000", "-c", "2", files.back()},
                                       dir + "/engine" + std::to_string(e) + ".log"));
    }
    pids.push_back(ts::start_child({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "pulse", "-sample_rate",
                                    "44100", "-channels", "1", "-i", "mic", "-f", "pulse", "-sample_rate", "48000",
                                    "-channels", "2", "-i", "spk.monitor", "-map", "0", "-c:a", "pcm_s16le", microphone,
                                    "-map", "1", "-c:a", "pcm_s16le", speakers},
                                   dir + "/ffmpeg.log"));
    if (std::any_of(pids.begin(), pids.end(), [](pid_t p) { return p <= 0; })) fail("could not start the recorders");
    // The time runs from the moment all record (how soon each program gets there is not the stop's).
    if (!ts::wait_until([&] { return std::all_of(pids.begin(), pids.end(), records); }, 30s, 10ms))
        fail("a recorder has no streams on the server:\n" + ts::shell_output("pactl list source-outputs; cat " + logs));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (pid_t pid : pids) kill(pid, SIGINT);
    for (pid_t pid : pids)
        if (!ended_within(pid, 30s)) fail("a recorder did not end after SIGINT");
    const double ffmpeg_microphone = ts::file_seconds(microphone), ffmpeg_speakers = ts::file_seconds(speakers);
    if (ffmpeg_microphone <= 0 || ffmpeg_speakers <= 0)
        fail("ffmpeg's files are missing:\n" + ts::shell_output("ls -l " + dir + "; cat " + logs));
    const double microphone_after_gap = ts::tone_after_last_gap(samples_at_32k(microphone), 600);
    const double speakers_after_gap = ts::tone_after_last_gap(samples_at_32k(speakers), 3000);
    std::vector<Take> takes;
    for (const std::string& file : files) {
        Take t;
        t.ours = ts::file_seconds(file);
        if (t.ours <= 0) fail("a file is missing:\n" + ts::shell_output("ls -l " + dir + "; cat " + logs));
        t.ffmpeg_longer = std::max(ffmpeg_microphone, ffmpeg_speakers);
        const std::vector<sox_sample_t> samples = ts::file_samples(file);
        t.microphone_end = ts::tone_end(samples, 600);
        t.speakers_end = ts::tone_end(samples, 3000);
        t.microphone_kept = on_cycle(ts::tone_after_last_gap(samples, 600) - microphone_after_gap);
        t.speakers_kept = on_cycle(ts::tone_after_last_gap(samples, 3000) - speakers_after_gap);
        takes.push_back(t);
    }
    return takes;
}

double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double most(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    std::vector<std::string> engines(argv + std::min(argc, 3), argv + argc);
    if (engines.empty()) engines.push_back(DORVEX_BINARY_DIR "/tools/dorvex-engine");
    unsetenv("DORVEX_AUDIO");
    ts::PulseDaemon daemon;
    if (std::string failure = daemon.start(); !failure.empty()) fail("no daemon: " + failure);
    std::atomic<bool> stop{false};
    std::thread microphone([&] { ts::feed_tone(daemon.mic_fifo(), 1000000, stop, 5, gap_every); });
    pid_t tone = ts::start_speaker_tone(daemon, gap_every);
    // The clients that keep both devices running at 50 ms fragments.
    pid_t awake_microphone = ts::start_child({"parec", "--latency-msec=50", "-d", "mic", "/dev/null"},
                                             daemon.dir() + "/awake-mic.log");
    pid_t awake_speakers = ts::start_child({"parec", "--latency-msec=50", "-d", "spk.monitor", "/dev/null"},
                                           daemon.dir() + "/awake-spk.log");
    // The monitor of a null sink delivers the played tone a while after it starts.
    std::this_thread::sleep_for(3s);

    for (std::size_t e = 0; e < engines.size(); ++e) std::printf("engine %zu: %s\n", e, engines[e].c_str());
    std::printf("%-6s %-6s %9s %13s %9s %9s %9s %9s %12s %12s\n", "round", "engine", "ours_s", "ffmpeg_max_s",
                "short_ms", "mic_end", "spk_end", "apart_ms", "mic_kept_ms", "spk_kept_ms");
    std::vector<std::vector<Take>> all(engines.size());
    for (int n = 0; n < rounds; ++n) {
        const std::vector<Take> takes = record_round(daemon, engines, seconds, n);
        for (std::size_t e = 0; e < takes.size(); ++e) {
            const Take& t = takes[e];
            std::printf("%-6d %-6zu %9.3f %13.3f %9.1f %9.3f %9.3f %9.1f %12.1f %12.1f\n", n + 1, e, t.ours,
                        t.ffmpeg_longer, t.shortfall() * 1e3, t.microphone_end, t.speakers_end, t.tones_apart() * 1e3,
                        t.microphone_kept * 1e3, t.speakers_kept * 1e3);
            all[e].push_back(t);
        }
    }
    ts::stop_child(awake_microphone);
    ts::stop_child(awake_speakers);
    ts::stop_child(tone);
    stop = true;
    microphone.join();
    daemon.stop();

    for (std::size_t e = 0; e < engines.size(); ++e) {
        std::vector<double> shortfalls, apart, ratios, microphone_kept, speakers_kept;
        for (const Take& t : all[e]) {
            shortfalls.push_back(t.shortfall());
            apart.push_back(t.tones_apart());
            ratios.push_back(t.ours / t.ffmpeg_longer);
            microphone_kept.push_back(t.microphone_kept);
            speakers_kept.push_back(t.speakers_kept);
        }
        std::printf("\nengine %zu\n", e);
        std::printf("  length ours / ffmpeg's longer: median %.4f, worst %.4f (goal: at least 1)\n", ts::median(ratios),
                    least(ratios));
        std::printf("  ffmpeg's longer file minus ours: median %.1f ms, worst %.1f ms (goal: at most 0)\n",
                    ts::median(shortfalls) * 1e3, most(shortfalls) * 1e3);
        std::printf("  tones' ends apart in our file: median %.1f ms, worst %.1f ms (goal: at most %.0f ms)\n",
                    ts::median(apart) * 1e3, most(apart) * 1e3, fragment * 1e3);
        std::printf("  sound after the last gap, ours minus ffmpeg's: microphone median %.1f ms (least %.1f), "
                    "speakers median %.1f ms (least %.1f)\n",
                    ts::median(microphone_kept) * 1e3, least(microphone_kept) * 1e3, ts::median(speakers_kept) * 1e3,
                    least(speakers_kept) * 1e3);
    }
    return 0;
}
