// The player on its default output, the default sink of a private PulseAudio daemon that this
// process starts and stops by its process id (tests/support/pulse_daemon.h): what it plays is
// heard through the sink's monitor, and its silent stream keeps the sink running.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/player_bass.h"
#include "common/conversions.h"
#include "platform/bass/bass_loader.h"
#include "tests/support/hostile_files.h"
#include "tests/support/monitor_tap.h"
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

// Records eight seconds of the speakers' monitor into a WAV file, on a thread of its own, and
// returns once the recording has its first samples: a new recording of the monitor gets them up
// to two seconds after it connects (more on a busy machine), and a sound played before then may
// be missing from it.
std::jthread record_monitor(const std::string& file) {
    std::jthread recorder([file] {
        PulseDaemon::run("timeout 8 parec -d spk.monitor --rate=48000 --channels=2 --format=s16le --file-format=wav " +
                         file);
    });
    // Beyond the header (deadlock guard, not a measure).
    EXPECT_TRUE(wait_until(
        [&] {
            struct stat info {};
            return stat(file.c_str(), &info) == 0 && info.st_size > 4096;
        },
        10s, 20ms));
    return recorder;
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
    // What is heard, not what has been decoded: the buffered audio ahead and the sink's latency
    // do not count, so the position never runs ahead of the time since the start (the clock
    // taken before play(), in which the sound already starts), and it then moves with the clock.
    auto started = std::chrono::steady_clock::now();
    player.play();
    EXPECT_TRUE(player.is_playing());
    // Read against the clock, not a fixed bound: play() itself may take a while on a busy machine.
    const double at_once = player.position();
    EXPECT_LE(at_once, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::this_thread::sleep_for(1500ms);
    double first = player.position();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GT(first, 0.0);
    EXPECT_LE(first, elapsed.count());
    std::this_thread::sleep_for(1s);
    double second = player.position();
    // Against the time that passed, which a busy machine stretches beyond the second slept.
    const double between = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - elapsed.count();
    EXPECT_NEAR(second - first, between, 0.2);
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

// A file whose three seconds of audio lie ahead of 512 MiB of zeros (sparse on disk): while
// the library reads through the zeros, every call that the window's timers and slider make
// returns at once, each under a deadlock guard (the library once held them until the read was
// through), and the playback ends with the audio's true length.
TEST_F(PlayerOnPulse, TheWindowsCallsReturnWhileTheLibraryReadsThroughAZeroTail) {
    const testing_support::HostileFile file = testing_support::make_hostile(dir_.path, "zero_tail.mp3");
    ASSERT_NE(file.path, "");
    const double truth = testing_support::decoded_seconds(file.reference);
    player_bass player;
    player.open(to_wide(file.path));
    // Each call on a thread of its own, which must be back within the guard.
    auto returns = [](const std::function<void()>& call) {
        auto done = std::async(std::launch::async, call);
        return done.wait_for(2s) == std::future_status::ready;
    };
    ASSERT_TRUE(returns([&] { player.play(); }));
    std::this_thread::sleep_for(300ms);
    // A seek while the library reads the zeros: it does not wait for the read either.
    ASSERT_TRUE(returns([&] { player.set_position(1.0); }));
    bool playing = true;
    for (int round = 0; round < 60 && playing; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(returns([&] { playing = player.is_playing(); }));
        ASSERT_TRUE(returns([&] { player.is_paused(); }));
        ASSERT_TRUE(returns([&] { player.position(); }));
        ASSERT_TRUE(returns([&] { player.length(); }));
        ASSERT_TRUE(returns([&] { player.level(0); }));
        std::this_thread::sleep_for(100ms);
    }
    // The end comes once the zeros have been read (deadlock guard, not a measure).
    ASSERT_TRUE(wait_until([&] { return !player.is_playing(); }, 300s, 100ms));
    EXPECT_NEAR(player.length(), truth, 0.05);
    EXPECT_NEAR(player.position(), player.length(), 0.05);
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

// The sound server going away under a playing file ends the run where it was heard: the channel
// says its device went away, keeps the position the listener had reached (not the seconds that
// were buffered ahead of it), and playing again on the server that came back goes on from there.
TEST_F(PlayerOnPulse, ARunCutOffByTheServerKeepsWhereItWasHeardAndPlaysOnFromThere) {
    std::string tone = dir_ / "tone.wav";
    ASSERT_EQ(testing_support::shell("sox -R -n -r 44100 -c 2 -b 16 " + tone + " synth 20 sine 1000 vol 0.5"), 0);
    player_bass player;
    player.open(to_wide(tone));
    player.play();
    ASSERT_TRUE(wait_until([&] { return player.position() >= 1.0; }, 10s, 20ms));
    const double heard = player.position();
    sound_server.halt();
    const bool lost = wait_until([&] { return player.is_output_lost(); }, 10s, 20ms);
    const double kept = player.position();
    ASSERT_EQ(sound_server.restart(), "");
    ASSERT_TRUE(lost);
    EXPECT_FALSE(player.is_playing());
    // The server buffers 2.5 s ahead of the listener; a second covers the halt on a busy machine.
    EXPECT_GE(kept, heard);
    EXPECT_LT(kept, heard + 1.0);

    player.resume();
    EXPECT_TRUE(player.is_playing());
    EXPECT_FALSE(player.is_output_lost());
    EXPECT_GE(player.position(), kept);
    EXPECT_LT(player.position(), kept + 1.0);
    player.stop();
}

// At rest nothing of ours is open on the server, so nothing keeps the sink busy; the speakers'
// loopback still delivers to a recording, which keeps the sink awake by itself.
TEST_F(PlayerOnPulse, TheSpeakersMonitorDeliversWhileNothingPlays) {
    // The server stops a sink that has been idle for a second, as desktop set-ups do.
    int status = -1;
    PulseDaemon::run("pactl load-module module-suspend-on-idle timeout=1", &status);
    ASSERT_EQ(status, 0);
    player_bass player;

    // The device is open and its silent stream plays, yet the server has no stream of ours and
    // the sink goes to sleep.
    EXPECT_EQ(PulseDaemon::run("pactl list sink-inputs short"), "");
    EXPECT_TRUE(wait_until([] { return sink_state() == "SUSPENDED"; }, 10s, 50ms)) << sink_state();

    // A recording of the monitor with the capture's 50 ms fragments wakes the sink and keeps it
    // awake: after what the sink had mixed ahead while it slept (up to 2 s), it gets sound all
    // along, all silent: two and a half seconds' worth in five.
    std::string heard = dir_ / "monitor.raw";
    std::jthread recorder([heard] {
        PulseDaemon::run("timeout 5 parec -d spk.monitor --latency-msec=50 --rate=48000 --channels=2 --format=s16le "
                         "--raw " + heard);
    });
    std::this_thread::sleep_for(3s);
    EXPECT_NE(sink_state(), "SUSPENDED");
    recorder.join();
    struct stat info {};
    ASSERT_EQ(stat(heard.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 5 * 48000 * 4 / 2);
    std::string peak = testing_support::shell_output("sox -t raw -r 48000 -c 2 -e signed -b 16 " + heard +
                                                     " -n stat 2>&1 | grep 'Maximum amplitude'");
    EXPECT_NE(peak.find("0.000000"), std::string::npos) << peak;
}

// The playback streams of ours on the server: how many there are, and how many of them play.
struct ServerStreams {
    int open = 0;
    int playing = 0;
};

ServerStreams server_streams() {
    std::string list = PulseDaemon::run("pactl list sink-inputs");
    ServerStreams streams;
    for (std::size_t at = list.find("Corked: "); at != std::string::npos; at = list.find("Corked: ", at + 1)) {
        ++streams.open;
        if (list.compare(at + 8, 2, "no") == 0) ++streams.playing;
    }
    return streams;
}

// The latency the sink "spk" has been configured to, in seconds (what its clients ask for).
double sink_configured_latency() {
    std::string out = PulseDaemon::run("pactl list sinks | grep -A60 'Name: spk$' | grep -m1 'configured'");
    auto at = out.find("configured ");
    return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + 11) / 1e6;
}

// Whatever the player's state, no stream of ours plays on the server while nothing is heard;
// while a file plays, its one stream leaves the sink at a long latency, so the server wakes
// seldom for it.
TEST_F(PlayerOnPulse, NoStreamPlaysOnTheServerWhileNothingIsHeard) {
    std::string tone = dir_ / "tone.wav";
    ASSERT_EQ(testing_support::shell("sox -R -n -r 44100 -c 2 -b 16 " + tone + " synth 1 sine 1000 vol 0.5"), 0);
    player_bass player;
    struct Step {
        const char* state;
        std::function<void()> enter;
        int open;
        int playing;
    };
    const Step steps[] = {
        {"device open, silent stream playing", [] {}, 0, 0},
        {"file opened", [&] { player.open(to_wide(tone)); }, 0, 0},
        {"playing", [&] { player.play(); }, 1, 1},
        {"paused", [&] { player.pause(); }, 0, 0},
        {"resumed", [&] { player.resume(); }, 1, 1},
        {"stopped", [&] { player.stop(); }, 0, 0},
        {"played to its end",
         [&] {
             player.open(to_wide(tone));
             player.play();
             ASSERT_TRUE(wait_until([&] { return !player.is_playing(); }, 10s, 20ms));
         },
         0, 0},
        {"device reset", [&] { player.reset(); }, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.state);
        step.enter();
        // The server learns of a stream made or ended from our connection, pactl asks on its own:
        // the two may cross (a deadlock guard, not a measure).
        ServerStreams streams;
        wait_until(
            [&] {
                streams = server_streams();
                return streams.open == step.open && streams.playing == step.playing;
            },
            10s, 50ms);
        EXPECT_EQ(streams.open, step.open);
        EXPECT_EQ(streams.playing, step.playing);
        if (step.playing > 0) {
            EXPECT_GE(sink_configured_latency(), 1.0);
        }
    }
}

// The stretches of what the sink played between two wall times in which the tap heard a sound
// above `threshold` (gaps under 0.1 s do not part them): (start, end) as wall times.
std::vector<std::pair<double, double>> loud_stretches(testing_support::MonitorTap& tap, double from, double to,
                                                      float threshold) {
    std::int64_t first = tap.sample_at(from);
    std::vector<float> peaks = tap.take(first, tap.sample_at(to));
    std::vector<std::pair<double, double>> stretches;
    std::size_t last = 0;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        if (peaks[i] <= threshold) continue;
        double at = tap.played_at(first + static_cast<std::int64_t>(i));
        if (stretches.empty() || i - last > 4800) stretches.emplace_back(at, at);
        stretches.back().second = at;
        last = i;
    }
    return stretches;
}

// The position is what the sink has played: from the first 250 ms of play it is within 100 ms of
// what the speakers' monitor heard, and the stream ends when the last sample has been played.
// Both with the device open for a while and with the device opened just before (the sink then
// still plays the silence it mixed ahead at its idle pace), and for a file much shorter than what
// the sink mixes ahead (the server has all of it before it starts, less than it waits for before
// it plays a stream, and the sink mixes more silence after its end than the file holds). The
// position never goes back while a file plays. Pausing and stopping drop at once
// what was buffered ahead: the speakers fall silent when the player pauses or stops, and the
// position stands still while it is paused.
TEST_F(PlayerOnPulse, PositionIsWhatTheSinkHasPlayed) {
    using testing_support::MonitorTap;
    std::string tone = dir_ / "tone.wav";
    ASSERT_EQ(testing_support::shell("sox -R -n -r 44100 -c 2 -b 16 " + tone + " synth 2 sine 1000 vol 0.5"), 0);
    std::string short_tone = dir_ / "short.wav";
    ASSERT_EQ(testing_support::shell("sox -R -n -r 44100 -c 2 -b 16 " + short_tone + " synth 0.3 sine 1000 vol 0.5"),
              0);
    player_bass player;
    bass_functions library;
    ASSERT_TRUE(load_bass_functions(playback_library_path(), library));
    MonitorTap tap;
    ASSERT_EQ(tap.start(), "");

    struct Round {
        const char* state;
        const std::string& file;
        double seconds;
        bool device_just_opened;
    };
    const Round rounds[] = {
        {"device open for a while", tone, 2.0, false},
        {"device just opened", tone, 2.0, true},
        {"a file shorter than the sink mixes ahead", short_tone, 0.3, false},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.state);
        if (round.device_just_opened) {
            library.BASS_Free();
            std::this_thread::sleep_for(2500ms);
            player.reset();
        }
        player.open(to_wide(round.file));
        // Each answer was given at some moment between the two wall times around the call (a busy
        // machine may hold the thread for a while on either side of it).
        struct Reading {
            double before;
            double after;
            double position;
            bool playing;
        };
        std::vector<Reading> readings;
        // The sink mixes the start anew where it had mixed silence ahead: the recording holds the
        // new mix only if the tap had been handed none of the old one yet.
        ASSERT_TRUE(tap.wait_for_quiet());
        double started = MonitorTap::now();
        player.play();
        // Deadlock guard: the stream must end by itself.
        ASSERT_TRUE(wait_until(
            [&] {
                Reading& r = readings.emplace_back();
                r.before = MonitorTap::now();
                r.position = player.position();
                r.playing = player.is_playing();
                r.after = MonitorTap::now();
                return !r.playing;
            },
            10s, 2ms));
        double ended = MonitorTap::now();
        EXPECT_DOUBLE_EQ(player.position(), round.seconds);
        ASSERT_TRUE(tap.wait_for(ended + 0.3));
        auto onsets = tap.onsets(tap.sample_at(started - 0.05), tap.sample_at(ended + 0.3), 0.25f);
        ASSERT_EQ(onsets.size(), 1u) << [&] {
            std::string heard;
            for (auto [from, to] : loud_stretches(tap, started - 1.0, ended + 2.0, 0.25f))
                heard += " " + std::to_string(from - started) + "-" + std::to_string(to - started);
            return "sounds heard (s from the start):" + heard;
        }();
        // What had been heard at a wall time.
        auto heard = [&](double wall) {
            return std::clamp(static_cast<double>(tap.sample_at(wall) - onsets[0]) / MonitorTap::rate, 0.0,
                              round.seconds);
        };
        ASSERT_GT(readings.size(), 10u);
        bool advanced = false;
        double before = 0.0;
        for (const Reading& r : readings) {
            EXPECT_GE(r.position, before) << "at " << r.before - started << " s";
            before = r.position;
            if (r.before - started < 0.25) continue;
            if (!advanced) {
                EXPECT_GT(r.position, 0.0) << "at " << r.before - started << " s";
                advanced = true;
            }
            EXPECT_GE(r.position, heard(r.before) - 0.1) << "at " << r.before - started << " s";
            EXPECT_LE(r.position, heard(r.after) + 0.1) << "at " << r.after - started << " s";
        }
        // Every sample heard, and the end seen as soon as the last one was: the answer that the
        // run is over came after the last sample, the last answer that it plays not long after it.
        double last_played = tap.played_at(onsets[0]) + round.seconds;
        EXPECT_GE(readings.back().after, last_played - 0.01);
        EXPECT_LE(readings[readings.size() - 2].before, last_played + 0.25);
        std::this_thread::sleep_for(1s);
    }

    // The pause and the stop are heard with the sink held at a short latency: at its own 2 s the
    // monitor keeps what the sink had mixed ahead before a stream went.
    tap.use_fragments(10'000);
    // Long enough to be still playing when the pause and the stop have waited for quiet moments.
    std::string long_tone = dir_ / "long.wav";
    ASSERT_EQ(testing_support::shell("sox -R -n -r 44100 -c 2 -b 16 " + long_tone + " synth 8 sine 1000 vol 0.5"), 0);
    player.open(to_wide(long_tone));
    ASSERT_TRUE(tap.wait_for_quiet());
    double from = MonitorTap::now();
    player.play();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(tap.wait_for_quiet());
    // The pause and the stop each came between the wall times around their calls.
    double pause_wall = MonitorTap::now();
    player.pause();
    double paused_at = player.position();
    double pause_done = MonitorTap::now();
    EXPECT_GT(paused_at, 0.3);
    // Read against the clock, not a fixed bound: the sleep itself may take a while on a busy machine.
    EXPECT_LT(paused_at, pause_done - from);
    std::this_thread::sleep_for(1s);
    EXPECT_DOUBLE_EQ(player.position(), paused_at);
    player.resume();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(tap.wait_for_quiet());
    double stop_wall = MonitorTap::now();
    double stopped_at = player.position();
    EXPECT_GT(stopped_at, paused_at + 0.3);
    player.stop();
    double stop_done = MonitorTap::now();
    ASSERT_TRUE(tap.wait_for(stop_done + 1.0));
    auto stretches = loud_stretches(tap, from, stop_done + 1.0, 0.25f);
    ASSERT_EQ(stretches.size(), 2u);
    EXPECT_GE(stretches[0].second, pause_wall - 0.1);
    EXPECT_LE(stretches[0].second, pause_done + 0.1);
    EXPECT_GT(stretches[1].first - stretches[0].second, 0.9);
    EXPECT_GE(stretches[1].second, stop_wall - 0.1);
    EXPECT_LE(stretches[1].second, stop_done + 0.1);
}

}  // namespace
