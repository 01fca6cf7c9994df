// The level meters on a private PulseAudio daemon that this process starts and stops by its
// process id (tests/support/pulse_daemon.h): the speakers' meter reads a tone played into the
// default sink, the microphone's a tone written into the default source, and the main page's
// meters move to another sink or source when it becomes the default.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/coreaudio/backend.h"
#include "platform/win32/com.h"
#include "platform/win32/resource.h"
#include "tests/support/child_process.h"
#include "tests/support/message_pump.h"
#include "tests/support/meter_pixels.h"
#include "tests/support/page_fixture.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/shell_fixtures.h"
#include "tests/support/wait_until.h"
#include "app/device_meter.h"
#include "ui/level_meter.h"

using namespace std::chrono_literals;
using testing_support::Pixels;

namespace {

testing_support::PulseDaemon daemon_;

std::string run(const std::string& command, int* status = nullptr) {
    return testing_support::PulseDaemon::run(command, status);
}

// Runs the UI thread's loop until the condition holds; false when the guard ran out first.
bool pump_until(const std::function<bool()>& condition, std::chrono::seconds guard = 10s) {
    return testing_support::wait_until(
        [&] {
            testing_support::pump_messages();
            return condition();
        },
        guard, 5ms);
}

// The highest peak the meter reads within `time`, reading every 50 ms.
float highest_peak(LevelMeter& meter, std::chrono::milliseconds time) {
    float highest = -1.0f;
    for (auto until = std::chrono::steady_clock::now() + time; std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        highest = std::max(highest, meter.peak());
    }
    return highest;
}

class MeterPulse : public ::testing::Test {
protected:
    static inline std::string failure;
    static void SetUpTestSuite() {
        unsetenv("DORVEX_AUDIO");
        failure = daemon_.start();
    }
    static void TearDownTestSuite() { daemon_.stop(); }

    void SetUp() override {
        ASSERT_TRUE(daemon_.running()) << failure;
        ASSERT_EQ(coreaudio::current_backend(), coreaudio::Backend::pulse);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        win32::set_executable_resources(dorvex_embedded_resources());
    }
    void TearDown() override {
        page.reset();
        end_tone(true);
        stop = true;
        if (feeder.joinable()) feeder.join();
        run("pactl set-default-sink spk && pactl set-default-source mic");
        for (const std::string& index : modules) run("pactl unload-module " + index);
        win32::reset_thread_messages();
        CoUninitialize();
    }

    // Loads a module and answers its index.
    std::string load_module(const std::string& arguments) {
        int status = -1;
        std::string index = run("pactl load-module " + arguments, &status);
        EXPECT_EQ(status, 0) << index;
        index.erase(index.find_last_not_of("\n ") + 1);
        modules.push_back(index);
        return index;
    }

    // Plays a 0.5 tone (a 500 Hz sine at -6 dB) of `seconds` into the sink, by a player of its own.
    void play_tone(const std::string& sink, int seconds) {
        std::string wav = daemon_.dir() + "/tone.wav";
        int status = -1;
        run("sox -n -r 48000 -c 2 -b 16 " + wav + " synth " + std::to_string(seconds) + " sine 500 gain -6", &status);
        ASSERT_EQ(status, 0);
        player_pid = testing_support::start_child({"paplay", "--device=" + sink, wav}, daemon_.dir() + "/paplay.log");
        ASSERT_GE(player_pid, 0);
    }
    // Ends the player by its process id (kill_first) or waits until it has played everything.
    void end_tone(bool kill_first) {
        if (player_pid <= 0) return;
        if (kill_first) kill(player_pid, SIGTERM);
        waitpid(player_pid, nullptr, 0);
        player_pid = -1;
    }

    // The main page with the program's meters on the default devices.
    void load_main_page() {
        page = std::make_unique<testing_support::PageWindow>(480, 333);
        page->attach_behavior = [](NMHL_ATTACH_BEHAVIOR& n) { return htmlayout::on_attach_behavior(n); };
        ASSERT_TRUE(page->load_program_page("Default"));
        ASSERT_TRUE(pump_until([&] { return win32::window_surface(page->hwnd()) != nullptr; }));
    }
    Pixels shown(const char* name) {
        const std::string selector = std::string("[name=") + name + "]";
        return testing_support::shown_pixels(page->hwnd(),
                                             testing_support::MessageBoxUser::select(page->hwnd(), selector.c_str()));
    }

    htmlayout::peakvolume meters;
    std::unique_ptr<testing_support::PageWindow> page;
    std::vector<std::string> modules;
    pid_t player_pid = -1;
    std::thread feeder;
    std::atomic<bool> stop{false};
};

}  // namespace

TEST_F(MeterPulse, TheSpeakerMeterReadsTheDefaultSinkAndMovesToTheNewDefault) {
    {
        device_meter speakers(true);
        play_tone("spk", 2);
        float peak = -1.0f;
        ASSERT_TRUE(testing_support::wait_until([&] { return (peak = speakers.peak()) > 0.4f; }, 10s))
            << "no sound from the sink's monitor";
        peak = std::max(peak, highest_peak(speakers, 300ms));
        EXPECT_NEAR(peak, 0.5f, 0.02f);
        end_tone(false);
    }
    load_module("module-null-sink sink_name=spk2 rate=48000 channels=2");
    load_main_page();
    const Pixels unlit = shown("speaker");
    play_tone("spk2", 30);
    // The tone plays on a sink that is not the default: the meter stays dark.
    pump_until([] { return false; }, 1s);
    EXPECT_EQ(shown("speaker"), unlit);
    run("pactl set-default-sink spk2");
    // A tone of 0.5 lights half of the meter.
    EXPECT_TRUE(pump_until([&] { return shown("speaker") == testing_support::lit_rows(unlit, 5); }))
        << "the meter did not move to the new default sink";
}

TEST_F(MeterPulse, TheMicrophoneMeterMovesToTheNewDefaultSource) {
    const std::string fifo = daemon_.dir() + "/mic2.fifo";
    load_module("module-pipe-source source_name=mic2 file=" + fifo + " format=s16le rate=44100 channels=1");
    load_main_page();
    const Pixels unlit = shown("mic");
    // A tone of 12000 / 32768 (0.37) into the source that is not the default.
    feeder = std::thread([this, fifo] { testing_support::feed_tone(fifo, 300, stop); });
    pump_until([] { return false; }, 1s);
    EXPECT_EQ(shown("mic"), unlit);
    run("pactl set-default-source mic2");
    EXPECT_TRUE(pump_until([&] { return shown("mic") == testing_support::lit_rows(unlit, 5); }))
        << "the meter did not move to the new default source";
    device_meter microphone(false);
    float peak = -1.0f;
    ASSERT_TRUE(testing_support::wait_until([&] { return (peak = microphone.peak()) > 0.3f; }, 10s));
    peak = std::max(peak, highest_peak(microphone, 300ms));
    EXPECT_NEAR(peak, 12000.0f / 32768.0f, 0.02f);
}
