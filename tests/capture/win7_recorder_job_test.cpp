// Record jobs of the engine on simulated devices: what reaches the file, pause, a device that
// goes away, and devices that deliver nothing.
#include <gtest/gtest.h>

#include "capture/win7_recorder.h"
#include "common/conversions.h"
#include "engine/task_manager.h"
#include "tests/capture/recorder_fixtures.h"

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

TEST_F(RecordJob, APausedStretchIsMissingFromTheFile) {
    tone_devices();
    std::string path = dir / "paused.wav";
    run(L"record -r 32000 -c 2 " + to_wide(path));
    sleep_s(0.5);
    run(L"pause");
    double paused_at = engine().task_session->progress();
    sleep_s(1.0);
    EXPECT_NEAR(engine().task_session->progress(), paused_at, 0.1);  // a block in flight may still land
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
