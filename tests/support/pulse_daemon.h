// A private PulseAudio daemon for tests: its own runtime folder, home and socket under a fresh
// temporary folder, a null sink "spk" (48 kHz stereo) as the speakers and a pipe source "mic"
// (44.1 kHz mono s16le, fed through mic_fifo()) as the microphone, both made the defaults.
// start() points this process's PULSE_SERVER, XDG_RUNTIME_DIR and HOME at it, so libpulse and
// the pactl/paplay commands that run() starts reach it; stop() ends it by its process id and
// removes the folder. Every test process gets its own daemon, so tests may run in parallel.
// feed_tone() writes a tone into the microphone's pipe.
//
// Header only: include it from the test programs that need a daemon.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/shell.h"

namespace testing_support {

class PulseDaemon {
public:
    ~PulseDaemon() { stop(); }

    // Runs a shell command (stderr folded into the result); status gets its exit code.
    static std::string run(const std::string& command, int* status = nullptr) {
        return shell_output(command, status);
    }

    // Empty on success, else what went wrong (with the daemon's log).
    std::string start() {
        char tmpl[] = "/tmp/dorvex-pulse-XXXXXX";
        if (!mkdtemp(tmpl)) return "mkdtemp failed";
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/run");
        std::filesystem::create_directories(dir_ + "/home");
        chmod((dir_ + "/run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
        setenv("HOME", (dir_ + "/home").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
        signal(SIGPIPE, SIG_IGN);  // a write into the pipe of a stopped daemon must not end us
        return launch();
    }

    // start(), with the process's audio on this daemon: the real Core Audio backend rather than the
    // simulated devices, and the playback library's default output.
    std::string start_for_this_process() {
        unsetenv("DORVEX_AUDIO");
        unsetenv("DORVEX_BASS_OUTPUT");
        return start();
    }

    // Ends the daemon by its process id and keeps its folder: the server is gone from its address
    // until restart().
    void halt() { stop_child(pid_); }

    // A new daemon at the same address (ending the running one first), as a user or the session
    // does when the sound server is restarted. Empty on success.
    std::string restart() {
        halt();
        // The pipe source makes its pipe anew; one left by a daemon that had to be killed goes.
        ::unlink(mic_fifo().c_str());
        return launch();
    }

    void stop() {
        stop_child(pid_);
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            dir_.clear();
        }
    }

    bool running() const { return pid_ > 0; }
    // The daemon's process id (its CPU is the server's), -1 when none runs.
    pid_t pid() const { return pid_; }
    const std::string& dir() const { return dir_; }
    std::string mic_fifo() const { return dir_ + "/mic.fifo"; }

private:
    // Starts the daemon in the folder and makes its devices the defaults.
    std::string launch() {
        std::string socket = "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native";
        std::string sink = "module-null-sink sink_name=spk rate=48000 channels=2";
        std::string mic = "module-pipe-source source_name=mic file=" + mic_fifo() +
                          " format=s16le rate=44100 channels=1";
        std::string log = dir_ + "/daemon.log";
        pid_ = fork();
        if (pid_ < 0) return "fork failed";
        if (pid_ == 0) {
            // A test that dies (a crash, the deadlock guard's kill) takes its server with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                   "--use-pid-file=false", "--disallow-exit", "-L", socket.c_str(), "-L", sink.c_str(), "-L",
                   mic.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Deadlock guard: the daemon has 15 s to answer.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            int status = -1;
            run("pactl info", &status);
            if (status == 0) break;
            int ws;
            if (waitpid(pid_, &ws, WNOHANG) != 0) {
                pid_ = -1;
                return "the daemon ended:\n" + run("cat " + log);
            }
            if (std::chrono::steady_clock::now() > until) return "the daemon does not answer:\n" + run("cat " + log);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        int status = -1;
        std::string out = run("pactl set-default-source mic", &status);
        if (status != 0) return out;
        out = run("pactl set-default-sink spk", &status);
        if (status != 0) return out;
        return "";
    }

    std::string dir_;
    pid_t pid_ = -1;
};

// Writes a 600 Hz tone (44.1 kHz mono s16le, as the pipe source "mic" takes it) into the pipe at
// `fifo`, `block_ms` a block, paced at real time (the pipe source takes what comes as it comes, so a
// faster writer would make a faster microphone), for `blocks` blocks or until `stop`. With `gap_every`
// (seconds) the tone is silent for the last tone_gap of each such stretch: marks that a recording
// holds at known places of the sound. Meant for a thread of its own; a pipe that cannot be opened
// gets nothing.
inline constexpr double tone_gap = 0.02;
inline void feed_tone(const std::string& fifo, int blocks, const std::atomic<bool>& stop, int block_ms = 100,
                      double gap_every = 0) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    std::vector<std::int16_t> tone(static_cast<std::size_t>(441 * block_ms / 10));
    std::size_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < blocks && !stop; ++k) {
        for (auto& v : tone) {
            const double t = double(n++) / 44100;
            const bool gap = gap_every > 0 && std::fmod(t, gap_every) >= gap_every - tone_gap;
            v = gap ? 0 : static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 600 * t));
        }
        const char* p = reinterpret_cast<const char*>(tone.data());
        std::size_t left = tone.size() * 2;
        while (left > 0 && !stop) {
            ssize_t w = write(fd, p, left);
            if (w > 0) {
                p += w;
                left -= static_cast<std::size_t>(w);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(block_ms) * (k + 1));
    }
    close(fd);
}

// A 3 kHz tone at half of full scale in the speakers of the daemon for up to an hour, by a player
// of its own (a child process, to be ended with stop_child); with `gap_every`, silent for the last
// tone_gap of each such stretch, as feed_tone makes it.
inline pid_t start_speaker_tone(const PulseDaemon& daemon, double gap_every = 0) {
    std::vector<std::string> argv{"sox", "-q", "-n", "-r", "48000", "-c", "2", "-t", "pulseaudio", "spk", "synth"};
    if (gap_every > 0) {
        const std::string stretch = std::to_string(gap_every - tone_gap), gap = std::to_string(tone_gap);
        argv.insert(argv.end(), {stretch, "sine", "3000", "gain", "-6", "pad", "0", gap, "repeat",
                                 std::to_string(static_cast<int>(3600 / gap_every))});
    } else {
        argv.insert(argv.end(), {"3600", "sine", "3000", "gain", "-6"});
    }
    return start_child(argv, daemon.dir() + "/speakers.log");
}

}  // namespace testing_support
