// stop_bench [ROUNDS] [SECONDS] [ENGINE]: what a stopped recording keeps of the sound still on its
// way, against ffmpeg recording the same devices in the same run.
//
// On a private PulseAudio daemon (tests/support/pulse_daemon.h, started and stopped by its process
// id): a 600 Hz tone written into the microphone's pipe at real time in blocks of 5 ms, a 3 kHz tone
// played into the speakers, and both devices held at 50 ms fragments by a client of each that
// records them all along (parec, as the level meters keep the devices awake). Each round starts
// `dorvex-engine record -r 32000 -c 2 OUT` (ENGINE, default the build's) and ffmpeg recording the
// microphone and the speakers' monitor (`-f pulse`, its own 50 ms fragments, one file a device) at
// the same moment, and SECONDS (default 3) after both have their streams running on the server
// sends both SIGINT at the same moment: the engine stops its job as "reset" does, ffmpeg finishes
// its files.
// Per round: the length of our file and of ffmpeg's two, and where each tone stops in our file.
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

struct Round {
    double ours = 0, ffmpeg_microphone = 0, ffmpeg_speakers = 0;
    double microphone_end = 0, speakers_end = 0;  // where each tone stops in our file
    // How much more of each device's sound after its last gap our file holds than ffmpeg's.
    double microphone_kept = 0, speakers_kept = 0;
    double tone_gap() const { return std::fabs(microphone_end - speakers_end); }
    double shortfall() const { return std::max(ffmpeg_microphone, ffmpeg_speakers) - ours; }
};

Round record_round(const ts::PulseDaemon& daemon, const std::string& engine, double seconds, int n) {
    const std::string dir = daemon.dir() + "/round" + std::to_string(n);
    std::filesystem::create_directories(dir);
    const std::string ours = dir + "/ours.wav", microphone = dir + "/ffmpeg-mic.wav", speakers = dir + "/ffmpeg-spk.wav";
    pid_t ours_pid = ts::start_child({engine, "record", "-r", "32000", "-c", "2", ours}, dir + "/engine.log");
    pid_t ffmpeg_pid = ts::start_child({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "pulse", "-sample_rate",
                                        "44100", "-channels", "1", "-i", "mic", "-f", "pulse", "-sample_rate", "48000",
                                        "-channels", "2", "-i", "spk.monitor", "-map", "0", "-c:a", "pcm_s16le",
                                        microphone, "-map", "1", "-c:a", "pcm_s16le", speakers},
                                       dir + "/ffmpeg.log");
    if (ours_pid <= 0 || ffmpeg_pid <= 0) fail("could not start the recorders");
    // The time runs from the moment both record (how soon each program gets there is not the stop's).
    if (!ts::wait_until([&] { return records(ours_pid) && records(ffmpeg_pid); }, 30s, 10ms))
        fail("a recorder has no streams on the server:\n" +
             ts::shell_output("pactl list source-outputs; cat " + dir + "/engine.log " + dir + "/ffmpeg.log"));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    kill(ours_pid, SIGINT);
    kill(ffmpeg_pid, SIGINT);
    if (!ended_within(ours_pid, 30s) || !ended_within(ffmpeg_pid, 30s)) fail("a recorder did not end after SIGINT");
    Round r;
    r.ours = ts::file_seconds(ours);
    r.ffmpeg_microphone = ts::file_seconds(microphone);
    r.ffmpeg_speakers = ts::file_seconds(speakers);
    const std::vector<sox_sample_t> samples = ts::file_samples(ours);
    r.microphone_end = ts::tone_end(samples, 600);
    r.speakers_end = ts::tone_end(samples, 3000);
    r.microphone_kept = on_cycle(ts::tone_after_last_gap(samples, 600) -
                                 ts::tone_after_last_gap(samples_at_32k(microphone), 600));
    r.speakers_kept = on_cycle(ts::tone_after_last_gap(samples, 3000) -
                               ts::tone_after_last_gap(samples_at_32k(speakers), 3000));
    if (r.ours <= 0 || r.ffmpeg_microphone <= 0 || r.ffmpeg_speakers <= 0)
        fail("a file is missing:\n" + ts::shell_output("ls -l " + dir + "; cat " + dir + "/engine.log " + dir + "/ffmpeg.log"));
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    const std::string engine = argc > 3 ? argv[3] : DORVEX_BINARY_DIR "/tools/dorvex-engine";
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

    std::printf("%-6s %9s %11s %11s %9s %9s %9s %9s %12s %12s\n", "round", "ours_s", "ffmpeg_mic", "ffmpeg_spk",
                "short_ms", "mic_end", "spk_end", "apart_ms", "mic_kept_ms", "spk_kept_ms");
    std::vector<Round> all;
    for (int n = 0; n < rounds; ++n) {
        Round r = record_round(daemon, engine, seconds, n);
        std::printf("%-6d %9.3f %11.3f %11.3f %9.1f %9.3f %9.3f %9.1f %12.1f %12.1f\n", n + 1, r.ours,
                    r.ffmpeg_microphone, r.ffmpeg_speakers, r.shortfall() * 1e3, r.microphone_end, r.speakers_end,
                    r.tone_gap() * 1e3, r.microphone_kept * 1e3, r.speakers_kept * 1e3);
        all.push_back(r);
    }
    ts::stop_child(awake_microphone);
    ts::stop_child(awake_speakers);
    ts::stop_child(tone);
    stop = true;
    microphone.join();
    daemon.stop();

    std::vector<double> shortfalls, gaps, ratios, microphone_kept, speakers_kept;
    for (const Round& r : all) {
        shortfalls.push_back(r.shortfall());
        gaps.push_back(r.tone_gap());
        microphone_kept.push_back(r.microphone_kept);
        speakers_kept.push_back(r.speakers_kept);
        ratios.push_back(r.ours / std::max(r.ffmpeg_microphone, r.ffmpeg_speakers));
    }
    const double worst_short = *std::max_element(shortfalls.begin(), shortfalls.end());
    const double worst_gap = *std::max_element(gaps.begin(), gaps.end());
    const double worst_ratio = *std::min_element(ratios.begin(), ratios.end());
    std::printf("\nlength ours / ffmpeg's longer: median %.4f, worst %.4f (goal: at least 1)\n", ts::median(ratios),
                worst_ratio);
    std::printf("ffmpeg's longer file minus ours: median %.1f ms, worst %.1f ms (goal: at most 0)\n",
                ts::median(shortfalls) * 1e3, worst_short * 1e3);
    std::printf("tones' ends apart in our file: median %.1f ms, worst %.1f ms (goal: at most %.0f ms)\n",
                ts::median(gaps) * 1e3, worst_gap * 1e3, fragment * 1e3);
    std::printf("sound after the last gap, ours minus ffmpeg's: microphone median %.1f ms (least %.1f), speakers "
                "median %.1f ms (least %.1f)\n",
                ts::median(microphone_kept) * 1e3, *std::min_element(microphone_kept.begin(), microphone_kept.end()) * 1e3,
                ts::median(speakers_kept) * 1e3, *std::min_element(speakers_kept.begin(), speakers_kept.end()) * 1e3);
    return 0;
}
