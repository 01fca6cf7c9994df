// The controller on a private PulseAudio daemon that this process starts and stops by its process
// id. One record cycle: the player opens the daemon's default sink, a tone plays into the
// speakers ("spk") and another into the microphone's pipe, and the file that the controller
// records holds both. And a playback that the daemon's end cuts off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_controller.h"
#include "app/engine_front_end.h"
#include "platform/coreaudio/backend.h"
#include "tests/support/files.h"
#include "tests/support/headless_front_end.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// The process on its own daemon: the real Core Audio backend and the player's default output.
class ControllerPulse : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string failure = daemon.start_for_this_process();
        ASSERT_TRUE(failure.empty()) << failure;
    }

    testing_support::PulseDaemon daemon;
};

}  // namespace

TEST_F(ControllerPulse, RecordsWhatTheSpeakersPlay) {
    ASSERT_EQ(coreaudio::current_backend(), coreaudio::Backend::pulse);
    const std::string folder = daemon.dir();

    std::atomic<bool> stop{false};
    std::thread microphone([&] { testing_support::feed_tone(daemon.mic_fifo(), 200, stop); });
    const std::string tone = folder + "/tone.wav";
    ASSERT_EQ(testing_support::shell("sox -n -r 48000 -c 2 -b 16 " + tone + " synth 5.5 sine 3000 gain -6"), 0);
    std::thread speakers([&] { testing_support::PulseDaemon::run("timeout 8 paplay --device=spk " + tone); });

    const std::string take = folder + "/take.wav";
    {
        testing_support::HeadlessFrontEnd::Options options;
        options.data_folder = folder + "/data";
        options.command_line = L"--wav-frq 44100";
        testing_support::HeadlessFrontEnd front(options);
        app_controller& controller = front.controller();
        controller.open(to_wide(take));
        controller.record();
        ASSERT_EQ(controller.state(), ControllerState::recording);
        // The sink's monitor starts delivering only after a second or more.
        front.run_for(4000ms);
        EXPECT_EQ(controller.state(), ControllerState::recording) << to_ansi(engine_status_text());
        controller.stop();
        EXPECT_EQ(front.journal().only({"status", "tell_user"}),
                  (std::vector<std::string>{"status(3)", "status(0)"}));
        front.close();
    }
    stop = true;
    microphone.join();
    speakers.join();
    EXPECT_EQ(engine_status_text(), L"success");
    EXPECT_EQ(testing_support::shell_output("soxi -r " + take), "44100\n");
    testing_support::expect_both_tones(take, 600, 3000, 0.3);
    if (HasFailure()) std::cout << testing_support::shell_output("soxi " + take + "; cat " + folder + "/data/log.txt");
}

// The sound server goes away while a file plays: the user is told, and the controller is ready
// again (deadlock guards, not measures).
TEST_F(ControllerPulse, PlaybackCutOffByTheSoundServerIsToldAndEndsReady) {
    // Outside the daemon's folder, which goes with it.
    testing_support::TempDir folder("dorvex-controller-pulse");
    const std::string tone = folder / "tone.wav";
    ASSERT_EQ(testing_support::shell("sox -n -r 48000 -c 2 -b 16 " + tone + " synth 20 sine 1000 gain -6"), 0);
    testing_support::HeadlessFrontEnd::Options options;
    options.data_folder = folder / "data";
    testing_support::HeadlessFrontEnd front(options);
    app_controller& controller = front.controller();
    controller.open(to_wide(tone));
    ASSERT_TRUE(front.run_until([&] { return controller.state() == ControllerState::idle; }, 10s));
    controller.play();
    ASSERT_EQ(controller.state(), ControllerState::playing);
    front.run_for(1000ms);
    daemon.stop();
    ASSERT_TRUE(front.run_until([&] { return controller.state() == ControllerState::idle; }, 10s));
    EXPECT_EQ(front.journal().only({"status", "tell_user"}),
              (std::vector<std::string>{"status(1)", "status(0)", "status(2)", "status(0)",
                                        "tell_user(Playback stopped: the sound output went away.,0)=1"}));
    front.close();
    EXPECT_NE(testing_support::read_bytes(folder / "data/log.txt").find(
                  "Playback stopped: the sound output went away."),
              std::string::npos);
}
