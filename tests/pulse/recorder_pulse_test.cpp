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

#include "capture/win7_recorder.h"
#include "common/conversions.h"
#include "common/logging.h"
#include "engine/task_manager.h"
#include "platform/coreaudio/backend.h"
#include "platform/win32/com.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/recorder_fixtures.h"

using namespace std::chrono_literals;

namespace {

testing_support::PulseDaemon daemon_;
std::string folder;

std::string run(const std::string& command, int* status = nullptr) {
    return testing_support::PulseDaemon::run(command, status);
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
        register_live_recorder();
    }
};

}  // namespace

TEST_F(RecorderPulse, RecordsTheSpeakersAndTheMicrophoneMixed) {
    TaskManager& engine = TaskManager::instance();
    std::string log = folder + "/log.txt";
    init_logging(to_wide(log));
    std::atomic<bool> stop{false};
    // 600 Hz into the microphone's pipe, paced at about real time, for up to 20 s.
    std::thread writer([&] { testing_support::feed_tone(daemon_.mic_fifo(), 200, stop); });
    std::string tone = folder + "/tone.wav";
    int status = -1;
    run("sox -n -r 48000 -c 2 -b 16 " + tone + " synth 5 sine 3000 gain -6", &status);
    ASSERT_EQ(status, 0);
    std::string out = folder + "/out.wav";
    std::thread player([&] { run("timeout 8 paplay --device=spk " + tone); });
    ASSERT_EQ(engine.execute(to_wide("record -r 44100 -c 2 " + out)), 0);
    // The sink's monitor starts delivering only after a second or more.
    std::this_thread::sleep_for(4000ms);
    EXPECT_EQ(engine.job_state_word(), 3) << to_ansi(engine.status_text());
    engine.execute(L"reset");
    stop = true;
    writer.join();
    player.join();
    EXPECT_EQ(engine.job_state_word(), 0);
    EXPECT_EQ(engine.status_text(), L"success");
    EXPECT_GT(engine.task_session->progress(), 1.0);
    // Each tone clearly above a band where neither plays.
    testing_support::expect_both_tones(out, 600, 3000, 0.3);
    if (HasFailure()) std::cout << run("soxi " + out + "; cat " + log);
}

// "reset" stops the captures first: the file then holds all that both streams delivered until
// that moment, mixed, the shorter one padded with silence. Both are brought to 32000 Hz (the
// microphone from 44.1 kHz mono, the speakers' monitor from 48 kHz stereo), so the file is as long
// as the longer stream, within the rate conversion's rounding.
TEST_F(RecorderPulse, AStoppedRecordingHoldsWhatBothStreamsDelivered) {
    TaskManager& engine = TaskManager::instance();
    std::string log = folder + "/log-stop.txt";
    init_logging(to_wide(log));
    recorder_fixtures::WatchedRecorder watched(Win7Recorder::Options{});
    std::atomic<bool> stop{false};
    std::thread writer([&] { testing_support::feed_tone(daemon_.mic_fifo(), 200, stop); });
    std::thread player([&] { run("timeout 5 sox -q -n -r 48000 -c 2 -t pulseaudio spk synth 3 sine 3000 gain -6"); });
    std::string out = folder + "/stopped.wav";
    ASSERT_EQ(engine.execute(to_wide("record -r 32000 -c 2 " + out)), 0);
    std::this_thread::sleep_for(2500ms);
    engine.execute(L"reset");
    stop = true;
    writer.join();
    player.join();
    EXPECT_EQ(engine.status_text(), L"success");
    ASSERT_TRUE(watched.last);
    auto seconds = [](CWASAPICapture* capture, double rate) {
        return static_cast<double>(capture->frames_captured() + capture->frames_filled()) / rate;
    };
    const double microphone = seconds(watched.last->microphone_capture(), 44100);
    const double speakers = seconds(watched.last->speaker_capture(), 48000);
    const double recorded = testing_support::file_seconds(out);
    EXPECT_GT(std::min(microphone, speakers), 1.5);
    EXPECT_NEAR(recorded, std::max(microphone, speakers), 0.001);
    if (HasFailure()) std::cout << "microphone " << microphone << " s, speakers " << speakers << " s\n" << run("cat " + log);
}

// A microphone of long latency: PulseAudio's sine source keeps a fixed latency of up to two
// seconds and hands its sound over in bursts of that length, and the speakers' monitor starts late
// as well, so that much of what was captured is still on its way when the user pauses. Paused 3 s
// into the recording and stopped a second later, the file holds the 3 s captured before the pause
// (it held less than 2 s when the pause cut where the samples had got to) and nothing after it; the
// speakers' silence before their sound is as long as it lasted, though the microphone's sound that
// shows it came in a burst after the speakers' sound began.
TEST_F(RecorderPulse, APausedRecordingOnASlowMicrophoneKeepsWhatWasCapturedBeforeThePause) {
    TaskManager& engine = TaskManager::instance();
    std::string log = folder + "/log-slow.txt";
    init_logging(to_wide(log));
    int status = -1;
    const std::string module = run("pactl load-module module-sine-source source_name=slow rate=44100 frequency=440", &status);
    ASSERT_EQ(status, 0) << module;
    // The daemon serves the whole suite: its default source and modules are as before however this
    // test ends, and the tone does not play on.
    pid_t player = -1;
    struct Restore {
        const std::string& module;
        pid_t& player;
        ~Restore() {
            testing_support::stop_child(player);
            run("pactl set-default-source mic");
            run("pactl unload-module " + module);
        }
    } restore{module, player};
    run("pactl set-default-source slow", &status);
    ASSERT_EQ(status, 0);
    player = testing_support::start_child({"sox", "-q", "-n", "-r", "48000", "-c", "2", "-t", "pulseaudio", "spk",
                                           "synth", "6", "sine", "3000", "gain", "-6"},
                                          folder + "/player.log");
    std::string out = folder + "/slow.wav";
    recorder_fixtures::WatchedRecorder watched(Win7Recorder::Options{});
    const sysclock::ticks commanded = sysclock::now();
    ASSERT_EQ(engine.execute(to_wide("record -r 32000 -c 2 " + out)), 0);
    // The job starts the recorder a little after the command, later on a busy machine: what the
    // captures hold counts from that start.
    ASSERT_TRUE(watched.running());
    const sysclock::ticks started = watched.last->start_called();
    std::this_thread::sleep_for(3000ms);
    const sysclock::ticks asked = sysclock::now();
    engine.execute(L"pause");
    const sysclock::ticks paused = sysclock::now();
    std::this_thread::sleep_for(1000ms);
    engine.execute(L"reset");
    EXPECT_EQ(engine.status_text(), L"success");
    const double recorded = testing_support::file_seconds(out);
    const double least = recorder_fixtures::seconds_between(started, asked);
    const double most = recorder_fixtures::seconds_between(commanded, paused);
    EXPECT_GT(recorded, least - 0.15);
    EXPECT_LT(recorded, most + 0.02);
    testing_support::expect_both_tones(out, 440, 3000, 0.3);
    if (HasFailure())
        std::cout << "started " << recorder_fixtures::seconds_between(commanded, started) << " s after the command, "
                  << least << " s before the pause, paused by " << most << " s after the command, recorded "
                  << recorded << " s\n"
                  << run("cat " + log);
}
