// A record job on a private PulseAudio daemon that this process starts and stops by its process
// id: a tone played into the null sink "spk" (the speakers) and another written into the pipe
// source "mic" (the microphone) must both be in the recorded file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/conversions.h"
#include "common/logging.h"
#include "engine/task_manager.h"
#include "platform/coreaudio/backend.h"
#include "platform/win32/com.h"

using namespace std::chrono_literals;

namespace {

std::string folder;
pid_t daemon_pid = -1;

std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int s = pclose(p);
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

void start_daemon() {
    char tmpl[] = "/tmp/dorvex-recorder-pulse-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder = tmpl;
    std::filesystem::create_directories(folder + "/run");
    std::filesystem::create_directories(folder + "/home");
    chmod((folder + "/run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
    setenv("HOME", (folder + "/home").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + folder + "/native").c_str(), 1);
    unsetenv("DORVEX_AUDIO");
    signal(SIGPIPE, SIG_IGN);
    std::string socket = "module-native-protocol-unix auth-anonymous=1 socket=" + folder + "/native";
    std::string sink = "module-null-sink sink_name=spk rate=48000 channels=2";
    std::string mic =
        "module-pipe-source source_name=mic file=" + folder + "/mic.fifo format=s16le rate=44100 channels=1";
    std::string log = folder + "/daemon.log";
    daemon_pid = fork();
    ASSERT_GE(daemon_pid, 0);
    if (daemon_pid == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
               "--use-pid-file=false", "--disallow-exit", "-L", socket.c_str(), "-L", sink.c_str(), "-L", mic.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // Deadlock guard: the daemon has 15 s to answer.
    auto until = std::chrono::steady_clock::now() + 15s;
    for (int status = -1; run("pactl info", &status), status != 0;) {
        int ended;
        ASSERT_EQ(waitpid(daemon_pid, &ended, WNOHANG), 0) << "the daemon ended:\n" << run("cat " + log);
        ASSERT_LT(std::chrono::steady_clock::now(), until) << run("cat " + log);
        std::this_thread::sleep_for(50ms);
    }
    int status = -1;
    run("pactl set-default-source mic", &status);
    ASSERT_EQ(status, 0);
    run("pactl set-default-sink spk", &status);
    ASSERT_EQ(status, 0);
}

void stop_daemon() {
    if (daemon_pid > 0) {
        kill(daemon_pid, SIGTERM);
        int status;
        auto until = std::chrono::steady_clock::now() + 5s;
        while (waitpid(daemon_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(daemon_pid, SIGKILL);
                waitpid(daemon_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        daemon_pid = -1;
    }
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        folder.clear();
    }
}

// RMS of the first channel in a band around hz, from `from` seconds on, measured by sox.
double band_rms(const std::string& path, double hz, double from) {
    char command[1024];
    std::snprintf(command, sizeof command, "sox '%s' -n trim %.3f remix 1 sinc %.0f-%.0f stat", path.c_str(), from,
                  hz - 100, hz + 100);
    std::string out = run(command);
    auto at = out.find("RMS     amplitude:");
    return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + std::strlen("RMS     amplitude:"));
}

class RecorderPulse : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_daemon(); }
    static void TearDownTestSuite() { stop_daemon(); }
    void SetUp() override {
        ASSERT_GT(daemon_pid, 0);
        ASSERT_EQ(coreaudio::current_backend(), coreaudio::Backend::pulse);
    }
};

}  // namespace

TEST_F(RecorderPulse, RecordsTheSpeakersAndTheMicrophoneMixed) {
    TaskManager& engine = TaskManager::instance();
    std::string log = folder + "/log.txt";
    init_logging(to_wide(log));
    std::atomic<bool> stop{false};
    // 600 Hz into the microphone's pipe, paced at about real time, for up to 20 s.
    std::thread writer([&] {
        int fd = ::open((folder + "/mic.fifo").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return;
        std::vector<std::int16_t> tone(4410);
        std::size_t n = 0;
        for (int k = 0; k < 200 && !stop; ++k) {
            for (auto& v : tone) v = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 600 * double(n++) / 44100));
            const char* p = reinterpret_cast<const char*>(tone.data());
            std::size_t left = tone.size() * 2;
            while (left > 0 && !stop) {
                ssize_t w = write(fd, p, left);
                if (w > 0) {
                    p += w;
                    left -= static_cast<std::size_t>(w);
                } else {
                    std::this_thread::sleep_for(5ms);
                }
            }
            std::this_thread::sleep_for(90ms);
        }
        close(fd);
    });
    std::string tone = folder + "/tone.wav";
    int status = -1;
    run("sox -n -r 48000 -c 2 -b 16 " + tone + " synth 5 sine 3000 gain -6", &status);
    ASSERT_EQ(status, 0);
    std::string out = folder + "/out.wav";
    std::thread player([&] { run("timeout 8 paplay --device=spk " + tone); });
    ASSERT_EQ(engine.execute(to_wide("record -r 44100 -c 2 " + out)), 0);
    // The sink's monitor starts delivering only after a second or more.
    std::this_thread::sleep_for(4000ms);
    EXPECT_EQ(engine.job_state.load(), 3) << to_ansi(engine.status_text());
    engine.execute(L"reset");
    stop = true;
    writer.join();
    player.join();
    EXPECT_EQ(engine.job_state.load(), 0);
    EXPECT_EQ(engine.status_text(), L"success");
    EXPECT_GT(engine.task_session->progress(), 1.0);
    // Each tone clearly above a band where neither plays.
    double control = band_rms(out, 1800, 0.3);
    double microphone = band_rms(out, 600, 0.3);
    double speaker = band_rms(out, 3000, 0.3);
    EXPECT_GE(control, 0.0);
    EXPECT_GT(microphone, 0.01);
    EXPECT_GT(speaker, 0.01);
    EXPECT_GT(microphone, 10 * control);
    EXPECT_GT(speaker, 10 * control);
    if (HasFailure()) std::cout << run("soxi " + out + "; cat " + log);
}
