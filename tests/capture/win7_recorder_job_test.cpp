// Record jobs of the engine on simulated devices: what reaches the file, pause, a device that
// goes away, and devices that deliver nothing.
#include <gtest/gtest.h>

#include <tuple>

#include "capture/win7_recorder.h"
#include "common/conversions.h"
#include "engine/task_manager.h"
#include "tests/support/recorder_fixtures.h"

using namespace recorder_fixtures;

namespace {

struct RecordJob : SimulatedDevices {
    void SetUp() override {
        register_live_recorder();
        ASSERT_EQ(engine().job_state_word(), 0) << "a job of another test still runs";
    }
    void TearDown() override {
        // Never leave a job behind for the next test, whatever failed.
        engine().execute(L"reset");
    }

    void tone_devices(sim::DeviceConfig speaker_changes = {}) {
        add_defaults(*world, device(L"mic", eCapture, sim::Signal::sine(700, 0.3)),
                     speaker_changes.id.empty() ? device(L"spk", eRender, sim::Signal::sine(3000, 0.3), 44100)
                                                : speaker_changes);
    }

    static void run(const std::wstring& command) { ASSERT_EQ(engine().execute(command), 0) << to_ansi(command); }
    static void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }
    static bool job_ends() {
        return testing_support::wait_until([] { return engine().job_state_word() == 0; }, guard_time,
                                           std::chrono::milliseconds(5));
    }
};

}  // namespace

// Each signal's presence is told by its band's level against a band where neither plays.
TEST_F(RecordJob, TheFileHoldsBothSignalsMixed) {
    tone_devices();
    struct Case {
        const char* name;
        const char* options;
    } cases[] = {{"out.wav", "-r 44100 -c 2"}, {"out.mp3", "-r 44100 -c 2 -C 128"}, {"out.ogg", "-r 44100 -c 2"},
                   {"out.m4a", "-r 44100 -c 2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / c.name;
        run(to_wide(std::string("record ") + c.options + " " + path));
        sleep_s(1.5);
        run(L"reset");
        EXPECT_EQ(engine().job_state_word(), 0);
        EXPECT_EQ(engine().status_text(), L"success");
        path = sox_readable(path);
        double seconds = file_seconds(path);
        EXPECT_GT(seconds, 1.0);
        EXPECT_LT(seconds, 2.5);
        testing_support::expect_both_tones(path, 700, 3000, 0.5);
    }
}

// Tones at -6 dBFS in both streams (the microphone at 44.1 kHz mono, the speakers at 48 kHz
// stereo), through the real voice processors: the recording starts below full scale and no
// sample of it is clipped, in a WAV file and in an M4A file alike.
TEST_F(RecordJob, TwoMinus6DbfsTonesStartBelowFullScale) {
    add_defaults(*world, device(L"mic", eCapture, sim::Signal::sine(600, 0.5), 44100, 1),
                 device(L"spk", eRender, sim::Signal::sine(3000, 0.5)));
    // The M4A without options, as the window sends it: the recorder's own rate and channels.
    for (const char* name : {"tones.wav", "tones.m4a"}) {
        SCOPED_TRACE(name);
        std::string path = dir / name;
        run(to_wide(std::string("record ") + (path.ends_with(".wav") ? "-r 32000 -c 2 " : "") + path));
        sleep_s(1.5);
        run(L"reset");
        std::vector<sox_sample_t> samples = file_samples(sox_readable(path));
        ASSERT_GT(samples.size(), 2u * 32000);
        double first_100ms = 0;
        for (std::size_t i = 0; i < 2 * 3200; ++i) first_100ms = std::max(first_100ms, std::fabs(samples[i] / 2147483648.0));
        EXPECT_LT(first_100ms, 0.9);
        EXPECT_GT(first_100ms, 0.2);  // the tones are there
        const double whole = std::fabs(*std::max_element(samples.begin(), samples.end(), [](sox_sample_t a, sox_sample_t b) {
                                           return std::fabs(double(a)) < std::fabs(double(b));
                                       }) / 2147483648.0);
        EXPECT_LT(whole, 0.99);
    }
}

// In real time. What was captured before the pause still reaches the file after it (the time
// moves on by what was on its way), then the time stands still while paused.
TEST_F(RecordJob, APausedStretchIsMissingFromTheFile) {
    tone_devices();
    std::string path = dir / "paused.wav";
    run(L"record -r 32000 -c 2 " + to_wide(path));
    sleep_s(0.5);
    run(L"pause");
    sleep_s(0.5);
    double paused_at = engine().task_session->progress();
    sleep_s(0.5);
    EXPECT_NEAR(engine().task_session->progress(), paused_at, 0.01);
    run(L"resume");
    sleep_s(0.5);
    run(L"reset");
    double seconds = file_seconds(path);
    // 1 s of the 2 s recorded is missing.
    EXPECT_GT(seconds, 0.6);
    EXPECT_LT(seconds, 1.5);
}

TEST_F(RecordJob, ARemovedDeviceWithoutReplacementEndsTheRecordingWithAnError) {
    tone_devices();
    std::string path = dir / "removed.wav";
    run(L"record -r 32000 -c 2 " + to_wide(path));
    sleep_s(0.7);
    world->remove_device(L"mic");
    ASSERT_TRUE(job_ends());
    EXPECT_EQ(engine().status_text(), L"The recording device stopped delivering sound.");
    // What was recorded is kept, in a file whose header is complete.
    double seconds = file_seconds(path);
    EXPECT_GT(seconds, 0.3);
    EXPECT_NEAR(seconds, engine().task_session->progress(), 0.01);
}

TEST_F(RecordJob, ResetReturnsWhenADeviceDeliversNothing) {
    struct Case {
        const char* name;
        std::function<void(sim::DeviceConfig&)> change;
    } cases[] = {
        {"loopback while nothing plays", [](sim::DeviceConfig& c) { c.active = {{1000.0, 1001.0}}; }},
        {"stalled for ever", [](sim::DeviceConfig& c) { c.stalls = {{0.3, sim::forever}}; }},
        {"packets held back for ever", [](sim::DeviceConfig& c) { c.late = {{0.3, sim::forever}}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.reset();
        world = sim::World::install();
        auto speaker = device(L"spk", eRender, sim::Signal::sine(3000, 0.3));
        c.change(speaker);
        tone_devices(speaker);
        std::string path = dir / "nothing.wav";
        run(L"record -r 32000 -c 2 " + to_wide(path));
        sleep_s(0.8);
        EXPECT_EQ(engine().job_state_word(), 3);
        ASSERT_TRUE(returns_within([] { engine().execute(L"reset"); }));
        EXPECT_EQ(engine().job_state_word(), 0);
        EXPECT_EQ(engine().status_text(), L"success");
        EXPECT_GE(file_seconds(path), 0.0);
    }
}

namespace {

// Record jobs on simulated devices under the manual clock. Both devices run at 32000 Hz stereo
// and the voice processor is left out, so the recording's frames are the devices' frames one to
// one (and silence filled in counts the same).
struct ManualRecordJob : SimulatedDevices {
    ManualRecordJob() : SimulatedDevices(true) {}
    // A recording that a failure left running stops on the real clock: its stop would otherwise
    // wait for virtual time that nobody moves.
    void TearDown() override {
        clock.reset();
        engine().execute(L"reset");
    }

    // Fresh time and devices (a microphone and speakers of the given signals, changed as the case
    // says), for each case of a table.
    void devices(sim::Signal microphone, sim::Signal speaker,
                 const std::function<void(sim::DeviceConfig&, sim::DeviceConfig&)>& change) {
        world.reset();
        clock.reset();
        clock = sysclock::ManualClock::install();
        world = sim::World::install();
        auto mic = device(L"mic", eCapture, std::move(microphone), 32000);
        auto spk = device(L"spk", eRender, std::move(speaker), 32000);
        change(mic, spk);
        add_defaults(*world, mic, spk);
    }
    // A command sent during the recording, `at` seconds of virtual time after the captures
    // started (a negative time: together with "record", before the recorder is made).
    struct Timed {
        double at;
        const wchar_t* command;
    };
    // Records `seconds` of virtual time into the path, sending the commands at their times (in
    // steps of 100 ms), then sends "reset" (virtual time going on until the captures have ended,
    // which took `stop_seconds`); the recorder stays reachable through `watched.last`. Call it
    // under ASSERT_NO_FATAL_FAILURE.
    void record(const std::string& path, double seconds, const std::vector<Timed>& commands = {},
                double* stop_seconds = nullptr) {
        ASSERT_EQ(engine().execute(L"record -r 32000 -c 2 " + to_wide(path)), 0);
        double now = 0;
        for (const Timed& t : commands) {
            if (t.at < 0) {
                ASSERT_EQ(engine().execute(t.command), 0);
            }
        }
        std::shared_ptr<Win7Recorder> rec = watched.started(*clock);
        ASSERT_TRUE(rec) << "the recording did not start";
        const std::size_t block = sox_get_globals()->bufsiz;
        for (const Timed& t : commands) {
            if (t.at < 0) continue;
            EXPECT_TRUE(run_recording(*clock, *rec, t.at - now, block));
            now = t.at;
            ASSERT_EQ(engine().execute(t.command), 0);
        }
        EXPECT_TRUE(run_recording(*clock, *rec, seconds - now, block));
        ASSERT_TRUE(reset_on_clock(*clock, *rec, stop_seconds));
        EXPECT_EQ(engine().job_state_word(), 0);
    }
    // Frames that each stream brought: from its device, and silence filled in.
    static std::uint64_t brought(CWASAPICapture* capture) { return capture->frames_captured() + capture->frames_filled(); }

    WatchedRecorder watched;
};

std::uint64_t file_frames(const std::string& path) {
    return std::strtoull(shell_output("soxi -s '" + path + "'").c_str(), nullptr, 10);
}

}  // namespace

// "reset" stops the captures first; the file then takes all that they delivered up to that
// moment, mixed, the shorter stream padded with silence: as many frames as the longer one brought.
TEST_F(ManualRecordJob, AStoppedRecordingHoldsEverythingCapturedUntilTheStop) {
    struct Case {
        const char* name;
        std::function<void(sim::DeviceConfig&, sim::DeviceConfig&)> change;
    } cases[] = {
        {"both deliver", [](auto&, auto&) {}},
        {"speakers 1 % slow", [](auto&, auto& s) { s.clock_ratio = 0.99; }},
        {"speakers idle after 1 s", [](auto&, auto& s) { s.active = {{0, 1}}; }},
        {"microphone stalled after 1 s", [](auto& m, auto&) { m.stalls = {{1, sim::forever}}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devices(sim::Signal::sine(700, 0.3), sim::Signal::sine(3000, 0.3), c.change);
        std::string path = dir / "stopped.wav";
        ASSERT_NO_FATAL_FAILURE(record(path, 3.37));
        EXPECT_EQ(engine().status_text(), L"success");
        CWASAPICapture* microphone = watched.last->microphone_capture();
        CWASAPICapture* speaker = watched.last->speaker_capture();
        // Every frame the devices delivered went into the recording.
        EXPECT_EQ(microphone->frames_captured(), world->counters(L"mic").frames_delivered);
        EXPECT_EQ(speaker->frames_captured(), world->counters(L"spk").frames_delivered);
        const std::uint64_t longer = std::max(brought(microphone), brought(speaker));
        EXPECT_EQ(file_frames(path), longer);
        EXPECT_GE(longer, 33500u);  // 3.37 s, less the start
        watched.last.reset();
    }
}

// "reset" at 3 s while a device holds its packets back (its clock runs on: it has captured them):
// the stop waits for them, and the file holds every frame that both devices had captured before
// the request, the burst at 2.96 s of each included, and nothing after it. A device that holds its
// packets back for good holds the stop for CWASAPICapture::stop_wait of the program's clock, no
// longer; its stream then ends where its last packet did, padded with silence.
TEST_F(ManualRecordJob, AStopTakesWhatTheDevicesHadCapturedAndNotHandedOver) {
    constexpr double stop_at = 3.0, forever = sim::forever;
    const double wait = CWASAPICapture::stop_wait;
    struct Case {
        const char* name;
        std::function<void(sim::DeviceConfig&, sim::DeviceConfig&)> change;
        double microphone_end, speaker_end;  // where each stream's sound ends in the file (s)
        double stop_seconds;                 // virtual time from the request until both ended
    } cases[] = {
        {"nothing held back", [](auto&, auto&) {}, stop_at, stop_at, 0},
        {"the speakers' packets held back over the stop", [](auto&, auto& s) { s.late = {{2.95, 3.03}}; },
         stop_at, stop_at, 0.03},
        {"the microphone's packets held back over the stop", [](auto& m, auto&) { m.late = {{2.92, 3.07}}; },
         stop_at, stop_at, 0.07},
        {"both held back, the speakers' longer",
         [](auto& m, auto& s) {
             m.late = {{2.97, 3.02}};
             s.late = {{2.93, 3.08}};
         },
         stop_at, stop_at, 0.08},
        // The captures poll at each step of 100 ms: the last packets they took came at 2.9 s (2.8 s).
        {"the speakers' packets held back for good", [](auto&, auto& s) { s.late = {{2.95, forever}}; }, stop_at,
         2.9, wait},
        {"the microphone's packets held back for good", [](auto& m, auto&) { m.late = {{2.85, forever}}; }, 2.8,
         stop_at, wait},
    };
    const std::vector<double> times = {0.5, 1.5, 2.5, 2.96};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devices(sim::Signal::markers(times, 0.02, 1000.0), sim::Signal::markers(times, 0.02, 3000.0), c.change);
        std::string path = dir / "held.wav";
        double stop_seconds = -1;
        ASSERT_NO_FATAL_FAILURE(record(path, stop_at, {}, &stop_seconds));
        EXPECT_EQ(engine().status_text(), L"success");
        EXPECT_NEAR(stop_seconds, c.stop_seconds, 0.0101);
        CWASAPICapture* microphone = watched.last->microphone_capture();
        CWASAPICapture* speaker = watched.last->speaker_capture();
        std::vector<sox_sample_t> samples = file_samples(path);
        std::uint64_t longer = 0;
        for (auto [capture, hz, end] : {std::tuple{microphone, 1000.0, c.microphone_end},
                                        std::tuple{speaker, 3000.0, c.speaker_end}}) {
            SCOPED_TRACE(hz);
            std::vector<double> found = onsets(samples, hz);
            ASSERT_FALSE(found.empty());
            // A stream starts at 0 s, or on a busy machine a step or two of the clock later (its start
            // is not this test's subject), with silence filled in before it when it trailed by 0.2 s:
            // read from where its first burst lands.
            const double start = std::round((times[0] - found[0]) / 0.1) * 0.1;
            // It brought its device's frames from its start up to its end, each burst in its place.
            const auto frames = static_cast<std::uint64_t>(std::llround((end - start) * 32000));
            EXPECT_EQ(brought(capture), frames);
            longer = std::max(longer, frames);
            std::vector<double> expected;
            for (double t : times)
                if (t + 0.02 <= end) expected.push_back(t - start);
            ASSERT_EQ(found.size(), expected.size());
            for (std::size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], expected[i], 0.006) << "burst " << i;
        }
        EXPECT_EQ(file_frames(path), longer);
        watched.last.reset();
    }
}

// One stream stops delivering while the other goes on: the recording goes on, the silent stream
// filled with silence at its own pace. The file holds the whole time, and every burst of the
// speakers lies beside the microphone's burst of the same moment, also after a gap.
TEST_F(ManualRecordJob, ARecordingGoesOnWhileOneStreamDeliversNothing) {
    struct Case {
        const char* name;
        double seconds;
        std::function<void(sim::DeviceConfig&, sim::DeviceConfig&)> change;
        std::size_t microphone_bursts, speaker_bursts;  // one every 5 s from 2.5 s while delivering
    } cases[] = {
        {"speakers idle after the first 10 s", 150, [](auto&, auto& s) { s.active = {{0, 10}}; }, 30, 2},
        {"speakers idle from 20 to 35 s", 60, [](auto&, auto& s) { s.active = {{0, 20}, {35, sim::forever}}; }, 12, 9},
        {"microphone stalled from 20 s for good", 60, [](auto& m, auto&) { m.stalls = {{20, sim::forever}}; }, 4, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> times;
        for (double t = 2.5; t < c.seconds; t += 5) times.push_back(t);
        devices(sim::Signal::markers(times, 0.05, 1000.0), sim::Signal::markers(times, 0.05, 3000.0), c.change);
        std::string path = dir / "gap.wav";
        ASSERT_NO_FATAL_FAILURE(record(path, c.seconds));
        EXPECT_EQ(engine().status_text(), L"success");
        const std::uint64_t frames = file_frames(path);
        EXPECT_EQ(frames, std::max(brought(watched.last->microphone_capture()), brought(watched.last->speaker_capture())));
        EXPECT_NEAR(frames / 32000.0, c.seconds, 0.05);
        std::vector<sox_sample_t> samples = file_samples(path);
        std::vector<double> microphone = onsets(samples, 1000.0), speaker = onsets(samples, 3000.0);
        EXPECT_EQ(microphone.size(), c.microphone_bursts);
        EXPECT_EQ(speaker.size(), c.speaker_bursts);
        const auto& fewer = microphone.size() < speaker.size() ? microphone : speaker;
        const auto& more = microphone.size() < speaker.size() ? speaker : microphone;
        for (double t : fewer) {
            auto nearest = std::min_element(more.begin(), more.end(), [&](double a, double b) {
                return std::fabs(a - t) < std::fabs(b - t);
            });
            ASSERT_NE(nearest, more.end());
            EXPECT_NEAR(*nearest, t, 0.015) << "burst at " << t << " s";
        }
        watched.last.reset();
    }
}

namespace {

// Seconds between each burst of `fewer` and the nearest burst of `more`, the largest.
double largest_offset(const std::vector<double>& fewer, const std::vector<double>& more) {
    double largest = 0;
    for (double t : fewer) {
        double nearest = 1e9;
        for (double u : more) nearest = std::min(nearest, std::fabs(u - t));
        largest = std::max(largest, nearest);
    }
    return largest;
}

}  // namespace

// One stream's packets stall for 500 ms and then come all at once, while the other delivers on
// time. Bursts at the same device times in both streams stay side by side in the file (under
// 20 ms apart) for the rest of the recording, and the file is as long as the time recorded:
// whether the device's clock shows the late packets (then nothing is filled in) or counts only
// what was handed out (then silence fills in and the late sound it stands for is dropped, so that
// the burst inside the stall is missing from that stream).
TEST_F(ManualRecordJob, LatePacketsAfterAStallKeepTheStreamsAligned) {
    struct Case {
        const char* name;
        std::function<void(sim::DeviceConfig&, sim::DeviceConfig&)> change;
        std::size_t microphone_bursts, speaker_bursts;
    } cases[] = {
        {"speakers late, their clock running", [](auto&, auto& s) { s.late = {{2.1, 2.6}}; }, 12, 12},
        {"speakers late, their clock counting what they handed out",
         [](auto&, auto& s) {
             s.late = {{2.1, 2.6}};
             s.clock_counts_handed_out = true;
         },
         12, 11},
        {"microphone late, its clock running", [](auto& m, auto&) { m.late = {{2.1, 2.6}}; }, 12, 12},
        {"microphone late, its clock counting what it handed out",
         [](auto& m, auto&) {
             m.late = {{2.1, 2.6}};
             m.clock_counts_handed_out = true;
         },
         11, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> times;
        for (double t = 0.25; t < 6; t += 0.5) times.push_back(t);
        devices(sim::Signal::markers(times, 0.02, 1000.0), sim::Signal::markers(times, 0.02, 3000.0), c.change);
        std::string path = dir / "late.wav";
        ASSERT_NO_FATAL_FAILURE(record(path, 6));
        EXPECT_EQ(engine().status_text(), L"success");
        EXPECT_NEAR(file_frames(path) / 32000.0, 6.0, 0.03);
        std::vector<sox_sample_t> samples = file_samples(path);
        std::vector<double> microphone = onsets(samples, 1000.0), speaker = onsets(samples, 3000.0);
        EXPECT_EQ(microphone.size(), c.microphone_bursts);
        EXPECT_EQ(speaker.size(), c.speaker_bursts);
        const bool fewer_speaker = speaker.size() < microphone.size();
        EXPECT_LT(largest_offset(fewer_speaker ? speaker : microphone, fewer_speaker ? microphone : speaker), 0.02);
        watched.last.reset();
    }
}

// Pause and resume act at the moment of the request in the captured sound, not where the samples
// have got to on their way to the file: the file holds everything captured before each pause and
// after each resume, and nothing in between. Bursts every 250 ms (the microphone's at 1000 Hz, the
// speakers' at 3000 Hz) show that the content joins where the pause was: each burst sits at its
// capture time less the time paused before it.
TEST_F(ManualRecordJob, PauseAndResumeActWhereTheRequestWasCaptured) {
    struct Case {
        const char* name;
        double seconds;
        std::vector<Timed> commands;
    } cases[] = {
        {"paused from 1 s to 2 s", 3, {{1, L"pause"}, {2, L"resume"}}},
        {"paused from 1 s until the stop", 2, {{1, L"pause"}}},
        {"paused from 1.3 s to 2.7 s", 4, {{1.3, L"pause"}, {2.7, L"resume"}}},
        {"paused from the very start to 1 s", 3, {{-1, L"pause"}, {1, L"resume"}}},
        {"paused at 0 s, resumed at 1 s", 3, {{0, L"pause"}, {1, L"resume"}}},
        {"resumed without a pause", 2, {{1, L"resume"}}},
        {"paused twice", 3.5, {{0.5, L"pause"}, {1, L"resume"}, {1.5, L"pause"}, {2.5, L"resume"}}},
        {"paused twice in a row", 3, {{1, L"pause"}, {1.5, L"pause"}, {2, L"resume"}}},
    };
    const double burst = 0.02;
    std::vector<double> times;
    for (double t = 0.1; t < 4; t += 0.25) times.push_back(t);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devices(sim::Signal::markers(times, burst, 1000.0), sim::Signal::markers(times, burst, 3000.0),
                [](auto&, auto&) {});
        // Where each captured second lands in the file (none while paused).
        std::vector<std::pair<double, double>> paused;  // spans of capture time
        for (const Timed& t : c.commands) {
            const double at = std::max(0.0, t.at);
            if (std::wstring(t.command) == L"pause" && (paused.empty() || paused.back().second < 1e9))
                paused.push_back({at, 1e18});
            else if (std::wstring(t.command) == L"resume" && !paused.empty() && paused.back().second > 1e9)
                paused.back().second = at;
        }
        double kept = c.seconds;
        for (auto [from, to] : paused) kept -= std::min(to, c.seconds) - from;
        std::vector<double> expected;
        for (double t : times) {
            if (t + burst > c.seconds) break;
            double shift = 0;
            bool dropped = false;
            for (auto [from, to] : paused) {
                if (t + burst > from && t < to) dropped = true;
                if (t >= to) shift += to - from;
            }
            if (!dropped) expected.push_back(t - shift);
        }
        std::string path = dir / "paused.wav";
        ASSERT_NO_FATAL_FAILURE(record(path, c.seconds, c.commands));
        EXPECT_EQ(engine().status_text(), L"success");
        EXPECT_NEAR(file_frames(path) / 32000.0, kept, 0.02);
        EXPECT_NEAR(engine().task_session->progress(), kept, 0.02);
        std::vector<sox_sample_t> samples = file_samples(path);
        for (double hz : {1000.0, 3000.0}) {
            SCOPED_TRACE(hz);
            std::vector<double> found = onsets(samples, hz);
            ASSERT_EQ(found.size(), expected.size());
            for (std::size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], expected[i], 0.006) << "burst " << i;
        }
        watched.last.reset();
    }
}
