// The player on its default output, the default sink of a private PulseAudio daemon that this
// process starts and stops by its process id (tests/support/pulse_daemon.h): what it plays is
// heard through the sink's monitor, and its silent stream keeps the sink running.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/player_bass.h"
#include "common/conversions.h"
#include "platform/bass/bass_loader.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/scoped_env.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

using namespace std::chrono_literals;
using testing_support::band_rms;
using testing_support::PulseDaemon;
using testing_support::wait_until;

namespace {

PulseDaemon sound_server;

// Records five seconds of the speakers' monitor into a WAV file, on a thread of its own.
std::jthread record_monitor(const std::string& file) {
    return std::jthread([file] {
        PulseDaemon::run("timeout 5 parec -d spk.monitor --rate=48000 --channels=2 --format=s16le --file-format=wav " +
                         file);
    });
}

// The state of the sink "spk" as the server reports it (RUNNING, IDLE, SUSPENDED).
std::string sink_state() {
    std::string out = PulseDaemon::run("pactl list sinks short | grep -w spk");
    for (const char* state : {"RUNNING", "IDLE", "SUSPENDED"})
        if (out.find(state) != std::string::npos) return state;
    return out;
}

class PlayerOnPulse : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string failure = sound_server.start();
        ASSERT_EQ(failure, "");
    }
    static void TearDownTestSuite() { sound_server.stop(); }
    void SetUp() override { ASSERT_TRUE(sound_server.running()); }

    ScopedEnv default_output_{"DORVEX_BASS_OUTPUT", std::nullopt};
    testing_support::TempDir dir_{"dorvex-player-pulse"};
};

TEST_F(PlayerOnPulse, AToneFileIsHeardThroughTheSinkMonitor) {
    std::string tone = dir_ / "tone.wav";
    std::string heard = dir_ / "heard.wav";
    ASSERT_EQ(testing_support::shell("sox -R -n -r 44100 -c 2 -b 16 " + tone + " synth 3 sine 1000 vol 0.5"), 0);
    player_bass player;
    player.open(to_wide(tone));
    EXPECT_DOUBLE_EQ(player.length(), 3.0);

    // The monitor's first samples come late to a new recording: start it well before the tone.
    std::jthread recorder = record_monitor(heard);
    std::this_thread::sleep_for(1s);
    player.play();
    EXPECT_TRUE(player.is_playing());
    // What is heard, not what has been decoded: the buffered audio ahead and the sink's latency
    // do not count, so the position never runs ahead of the time since the start, and it then
    // moves with the clock.
    auto started = std::chrono::steady_clock::now();
    EXPECT_LT(player.position(), 0.2);
    std::this_thread::sleep_for(1500ms);
    double first = player.position();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GT(first, 0.0);
    EXPECT_LE(first, elapsed.count());
    std::this_thread::sleep_for(1s);
    double second = player.position();
    EXPECT_NEAR(second - first, 1.0, 0.2);
    // The end of the file stops the stream (deadlock guard, not a measure).
    EXPECT_TRUE(wait_until([&] { return !player.is_playing(); }, 10s, 20ms));
    EXPECT_FALSE(player.is_paused());
    EXPECT_FALSE(player.is_output_lost()) << "an end of the file, not of the output";
    EXPECT_DOUBLE_EQ(player.position(), 3.0);
    recorder.join();

    double tone_level = band_rms(heard, 1000, 1.5);
    double control = band_rms(heard, 1800, 1.5);
    EXPECT_GT(tone_level, 0.1);
    EXPECT_GE(control, 0.0);
    EXPECT_GT(tone_level, 50 * control);
    player.stop();
}

// A sound server that is restarted (by the user, or by the session) drops the library's
// connection: the next stream connects anew instead of failing until the program restarts.
TEST_F(PlayerOnPulse, PlaybackGoesOnAfterTheSoundServerRestarts) {
    std::string tone = dir_ / "tone.wav";
    std::string heard = dir_ / "heard.wav";
    ASSERT_EQ(testing_support::shell("sox -R -n -r 44100 -c 2 -b 16 " + tone + " synth 3 sine 1000 vol 0.5"), 0);
    player_bass player;
    player.open(to_wide(tone));
    player.play();
    EXPECT_TRUE(player.is_playing());
    player.stop();

    sound_server.stop();
    ASSERT_EQ(sound_server.start(), "");
    player.open(to_wide(tone));
    std::jthread recorder = record_monitor(heard);
    std::this_thread::sleep_for(1s);
    EXPECT_NO_THROW(player.play());
    EXPECT_TRUE(wait_until([&] { return !player.is_playing(); }, 10s, 20ms));
    recorder.join();
    EXPECT_GT(band_rms(heard, 1000, 1.5), 0.1);
}

TEST_F(PlayerOnPulse, TheSilentStreamKeepsTheMonitorDelivering) {
    // The server stops a sink that has been idle for a second, as desktop set-ups do.
    int status = -1;
    PulseDaemon::run("pactl load-module module-suspend-on-idle timeout=1", &status);
    ASSERT_EQ(status, 0);
    player_bass player;

    // Without the device (and its silent stream) nothing of ours plays, and the sink goes to
    // sleep...
    bass_functions library;
    ASSERT_TRUE(load_bass_functions(playback_library_path(), library));
    library.BASS_Free();
    EXPECT_EQ(PulseDaemon::run("pactl list sink-inputs short"), "");
    EXPECT_TRUE(wait_until([] { return sink_state() == "SUSPENDED"; }, 10s, 50ms)) << sink_state();

    // ...and with it the sink runs, for as long as the device stays open.
    player.reset();
    EXPECT_TRUE(wait_until([] { return sink_state() == "RUNNING"; }, 10s, 50ms)) << sink_state();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(sink_state(), "RUNNING");

    // A recording of the monitor gets sound all along: two seconds' worth in three, all silent.
    std::string heard = dir_ / "monitor.raw";
    PulseDaemon::run("timeout 3 parec -d spk.monitor --rate=48000 --channels=2 --format=s16le --raw " + heard);
    struct stat info {};
    ASSERT_EQ(stat(heard.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 2 * 48000 * 4);
    std::string peak = testing_support::shell_output("sox -t raw -r 48000 -c 2 -e signed -b 16 " + heard +
                                                     " -n stat 2>&1 | grep 'Maximum amplitude'");
    EXPECT_NE(peak.find("0.000000"), std::string::npos) << peak;
}

}  // namespace
