// The program across a restart of the sound server: a private PulseAudio daemon
// (tests/support/pulse_daemon.h) is ended by its process id and started again at the same address
// under a running controller whose main page shows the level meters, as when a user or the
// session restarts the server. A tone plays into the speakers ("spk") and another is written into
// the microphone's pipe ("mic"), each started again with the server.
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
#include "platform/win32/clock.h"
#include "platform/win32/com.h"
#include "platform/win32/resource.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/headless_front_end.h"
#include "tests/support/meter_pixels.h"
#include "tests/support/page_fixture.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/recorder_fixtures.h"
#include "tests/support/shell.h"
#include "tests/support/shell_fixtures.h"
#include "ui/level_meter.h"

using namespace std::chrono_literals;
using testing_support::Pixels;

namespace {

// What the recording lacks at its start: the capture streams' start, at most a poll and a
// fragment or two of each device.
constexpr double start_allowance = 0.35;


class ServerRestart : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string failure = daemon.start_for_this_process();
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_EQ(coreaudio::current_backend(), coreaudio::Backend::pulse);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        win32::set_executable_resources(dorvex_embedded_resources());
        folder = daemon.dir() + "/takes";
        std::filesystem::create_directories(folder);
        testing_support::HeadlessFrontEnd::Options options;
        options.data_folder = daemon.dir() + "/data";
        options.command_line = L"--wav-frq 44100";
        front = std::make_unique<testing_support::HeadlessFrontEnd>(options);
        // The program's own recorder, made after the front end has registered it.
        watched = std::make_unique<recorder_fixtures::WatchedRecorder>(Win7Recorder::Options{});
        // The main page with the program's meters, served by the same loop as the controller.
        page = std::make_unique<testing_support::PageWindow>(480, 333);
        page->attach_behavior = [](NMHL_ATTACH_BEHAVIOR& n) { return htmlayout::on_attach_behavior(n); };
        ASSERT_TRUE(page->load_program_page("Default"));
        ASSERT_TRUE(front->run_until([&] { return win32::window_surface(page->hwnd()) != nullptr; }, 10s));
        unlit_speaker = shown("speaker");
        unlit_mic = shown("mic");
    }
    void TearDown() override {
        end_tones();
        if (front) front->close();
        page.reset();
        watched.reset();
        front.reset();
        win32::reset_thread_messages();
        CoUninitialize();
        if (HasFailure()) std::cout << testing_support::read_bytes(daemon.dir() + "/data/log.txt");
        daemon.stop();
    }

    // A tone of 0.5 (3 kHz) into the speakers and one of 0.37 (600 Hz) into the microphone's pipe,
    // until end_tones(); both light half of their meter.
    void start_tones() {
        stop_feeding = false;
        feeder = std::thread([this] { testing_support::feed_tone(daemon.mic_fifo(), 600, stop_feeding); });
        player = testing_support::start_child({"sox", "-q", "-n", "-r", "48000", "-c", "2", "-t", "pulseaudio", "spk",
                                               "synth", "60", "sine", "3000", "gain", "-6"},
                                              daemon.dir() + "/player.log");
        ASSERT_GT(player, 0);
    }
    void end_tones() {
        stop_feeding = true;
        if (feeder.joinable()) feeder.join();
        testing_support::stop_child(player);
    }

    Pixels shown(const char* name) {
        const std::string selector = std::string("[name=") + name + "]";
        return testing_support::shown_pixels(page->hwnd(),
                                             testing_support::MessageBoxUser::select(page->hwnd(), selector.c_str()));
    }
    // Both meters show nothing within the guard.
    bool meters_dark() {
        return front->run_until([&] { return shown("speaker") == unlit_speaker && shown("mic") == unlit_mic; }, 10s);
    }
    // Both meters light half of their height within the guard.
    bool meters_move() {
        return front->run_until(
            [&] {
                return shown("speaker") == testing_support::lit_rows(unlit_speaker, 5) &&
                       shown("mic") == testing_support::lit_rows(unlit_mic, 5);
            },
            15s);
    }

    // When the job of the record operation asked at `asked` started its recorder: the recording
    // runs from there. The record operation's own moment when it was never started (a failure).
    sysclock::ticks recorder_started(sysclock::ticks asked) {
        std::lock_guard<std::mutex> lock(watched->mutex);
        const sysclock::ticks started = watched->last ? watched->last->start_called() : 0;
        EXPECT_GE(started, asked) << "the recording's job did not start its recorder";
        return started >= asked ? started : asked;
    }

    struct Take {
        double wall = 0;  // seconds from the recorder's start to the stop operation
        double file = 0;  // seconds of audio in the file
        std::string path;
    };
    // Records for `time` through the controller into a new file. The job starts the recorder once
    // both devices are prepared and the file is open, which a busy machine delays by most of a
    // second; the stop ends the file where the devices were capturing when it was asked for, and
    // closing the file takes a while after that.
    Take record(const std::string& name, std::chrono::milliseconds time) {
        Take take;
        take.path = folder + "/" + name;
        app_controller& controller = front->controller();
        controller.open(to_wide(take.path));
        const sysclock::ticks asked = sysclock::now();
        controller.record();
        EXPECT_EQ(controller.state(), ControllerState::recording);
        front->run_for(time);
        EXPECT_EQ(controller.state(), ControllerState::recording) << to_ansi(engine_status_text());
        const sysclock::ticks stop_asked = sysclock::now();
        controller.stop();
        take.wall = recorder_fixtures::seconds_between(recorder_started(asked), stop_asked);
        take.file = testing_support::file_seconds(take.path);
        return take;
    }

    // With the server gone: the meters go dark; then the server is started again, and the meters
    // and a recording of `time` work again.
    Take restart_and_record(const std::string& name, std::chrono::milliseconds time) {
        EXPECT_TRUE(meters_dark()) << "the meters went on showing a level without a server";
        const std::string failure = daemon.restart();
        EXPECT_TRUE(failure.empty()) << failure;
        start_tones();
        EXPECT_TRUE(meters_move()) << "the meters stayed dark after the restart";
        const Take after = record(name, time);
        EXPECT_NEAR(after.file, after.wall, start_allowance);
        testing_support::expect_both_tones(after.path, 600, 3000, 0.3);
        return after;
    }

    testing_support::PulseDaemon daemon;
    std::string folder;
    htmlayout::peakvolume meters;
    std::unique_ptr<testing_support::HeadlessFrontEnd> front;
    std::unique_ptr<recorder_fixtures::WatchedRecorder> watched;
    std::unique_ptr<testing_support::PageWindow> page;
    Pixels unlit_speaker, unlit_mic;
    std::atomic<bool> stop_feeding{false};
    std::thread feeder;
    pid_t player = -1;
};

}  // namespace

TEST_F(ServerRestart, RecordingsAndMetersWorkAgainAfterTheServerIsRestarted) {
    ASSERT_NO_FATAL_FAILURE(start_tones());
    EXPECT_TRUE(meters_move()) << "the meters did not move before the restart";
    const Take before = record("before.wav", 4000ms);
    EXPECT_NEAR(before.file, before.wall, start_allowance);

    end_tones();
    daemon.halt();
    const Take after = restart_and_record("after.wav", 4000ms);
    EXPECT_EQ(front->journal().only({"tell_user"}), std::vector<std::string>{});
    std::cout << "before: " << before.file << " s of " << before.wall << " s; after: " << after.file << " s of "
              << after.wall << " s\n";
}

// A recording that is running when the server goes ends as one whose device disappeared: the file
// keeps what was recorded and the user is told why; once the server is back, the next recording
// and the meters work.
TEST_F(ServerRestart, ARecordingEndsWithItsReasonWhenTheServerGoes) {
    ASSERT_NO_FATAL_FAILURE(start_tones());
    app_controller& controller = front->controller();
    const std::string cut = folder + "/cut.wav";
    controller.open(to_wide(cut));
    const sysclock::ticks asked = sysclock::now();
    controller.record();
    ASSERT_EQ(controller.state(), ControllerState::recording);
    front->run_for(3000ms);
    end_tones();
    // The server sends nothing more once it is told to go.
    const sysclock::ticks server_ended = sysclock::now();
    daemon.halt();
    const double recorded = recorder_fixtures::seconds_between(recorder_started(asked), server_ended);
    EXPECT_TRUE(front->run_until([&] { return controller.state() == ControllerState::idle; }, 10s))
        << "the recording went on without its server";
    EXPECT_EQ(front->journal().only({"tell_user"}),
              std::vector<std::string>{"tell_user(The recording device stopped delivering sound.,1)=0"});
    const double kept = testing_support::file_seconds(cut);
    EXPECT_NEAR(kept, recorded, start_allowance + 0.2);

    restart_and_record("after.wav", 3000ms);
}
