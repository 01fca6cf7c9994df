// A record job on a private PulseAudio daemon that this process starts and stops by its process
// id (tests/support/pulse_daemon.h): a tone played into the null sink "spk" (the speakers) and another written into the pipe
// source "mic" (the microphone) must both be in the recorded file.
#include <gtest/gtest.h>

#include <fcntl.h>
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
#include "tests/support/pulse_daemon.h"

using namespace std::chrono_literals;

namespace {

testing_support::PulseDaemon daemon_;
std::string folder;

std::string run(const std::string& command, int* status = nullptr) {
    return testing_support::PulseDaemon::run(command, status);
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
    static inline std::string failure;
    static void SetUpTestSuite() {
        unsetenv("DORVEX_AUDIO");
        failure = daemon_.start();
        folder = daemon_.dir();
    }
    static void TearDownTestSuite() { daemon_.stop(); }
    void SetUp() override {
        ASSERT_TRUE(daemon_.running()) << failure;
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
        int fd = ::open(daemon_.mic_fifo().c_str(), O_WRONLY | O_NONBLOCK);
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
