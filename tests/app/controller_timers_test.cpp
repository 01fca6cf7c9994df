// The four timers and their handlers on the manual clock, served by the front end's loop.
#include "app/controller_timers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/controller_fixtures.h"

using namespace controller_fixtures;
using namespace std::chrono_literals;

namespace {

class Timers : public ScriptedController {
protected:
    double now_seconds() const { return double(clock->now()) / double(sysclock::ticks_per_second); }
    bool state_is(ControllerState state) {
        return front->run_until([&] { return controller().state() == state; }, 10min);
    }
    std::size_t count_in_log(const std::string& text) const {
        const std::string log = log_text();
        std::size_t n = 0;
        for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++n;
        return n;
    }
    // Records into c.wav, which does not exist before.
    void start_recording() {
        std::filesystem::remove(c);
        controller().open(to_wide(c));
        controller().record();
        ASSERT_EQ(controller().state(), ControllerState::recording);
        journal().clear();
    }
};

}  // namespace

TEST_F(Timers, StartKeepsARunningTimerAndKillIsHarmlessOnAStoppedOne) {
    analyze_timer.start();
    const UINT_PTR id = analyze_timer.id();
    EXPECT_NE(id, 0u);
    analyze_timer.start();
    EXPECT_EQ(analyze_timer.id(), id);
    analyze_timer.kill();
    EXPECT_EQ(analyze_timer.id(), 0u);
    analyze_timer.kill();
    EXPECT_EQ(analyze_timer.id(), 0u);
    EXPECT_EQ(analyze_timer.period_ms(), 250u);
    EXPECT_EQ(player_timer.period_ms(), 500u);
    EXPECT_EQ(recorder_timer.period_ms(), 200u);
    EXPECT_EQ(monitor_timer.period_ms(), 25u);
}

// An opened file leaves the loading state once, 250 ms later, with its length.
TEST_F(Timers, TheAnalyzeTimerIsASingleDelayOf250Milliseconds) {
    controller().open(to_wide(a));
    journal().clear();
    front->run_for(245ms);
    EXPECT_EQ(controller().state(), ControllerState::loading);
    ASSERT_TRUE(state_is(ControllerState::idle));
    EXPECT_NEAR(now_seconds(), 0.250, 0.006);
    front->run_for(1s);
    EXPECT_EQ(journal().entries(), (std::vector<std::string>{"record_time(12.5)", "status(0)"}));
    EXPECT_EQ(running_timers(), "");
}

// A five-minute file plays to its end on the manual clock: a time every 500 ms, and the stop
// within 500 ms of the end.
TEST_F(Timers, PlaybackThatReachesItsEndStopsWithinHalfASecond) {
    player->file_length = 300.2;
    controller().open(to_wide(a));
    controller().stop();
    controller().play();
    journal().clear();
    const double started = now_seconds();
    ASSERT_TRUE(state_is(ControllerState::idle));
    const double stopped = now_seconds() - started;
    EXPECT_GE(stopped, 300.2);
    EXPECT_LE(stopped, 300.2 + 0.5 + 0.005);
    const auto& entries = journal().entries();
    ASSERT_GE(entries.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(entries.end() - 4, entries.end()),
              (std::vector<std::string>{"player.stop()", "monitor(0,0,1,1)", "play_time(0)", "status(0)"}));
    auto times = journal().only({"play_time("});
    EXPECT_EQ(times.size(), 601u);  // 600 ticks, then the 0 of the stop
    EXPECT_EQ(times.front(), "play_time(0.5)");
    EXPECT_EQ(times[599], "play_time(300)");
    EXPECT_EQ(running_timers(), "");
}

TEST_F(Timers, APausedPlaybackKeepsReportingItsPosition) {
    controller().open(to_wide(a));
    controller().stop();
    controller().play();
    front->run_for(1200ms);
    controller().pause();
    journal().clear();
    front->run_for(1000ms);
    EXPECT_EQ(journal().entries(), (std::vector<std::string>{"play_time(1.2)", "play_time(1.2)"}));
    EXPECT_EQ(controller().state(), ControllerState::playback_paused);
}

TEST_F(Timers, TheRecorderTimerReportsTheJobTimeEvery200Milliseconds) {
    start_recording();
    engine->seconds = 1.5;
    front->run_for(1000ms);
    EXPECT_EQ(journal().only({"record_time("}), std::vector<std::string>(5, "record_time(1.5)"));
}

// A job that ends by itself: back to idle within 200 ms; a status other than "success" becomes a
// question after the same stop, whose answer is not used.
TEST_F(Timers, ARecordingThatEndsByItselfStopsAndShowsAFailure) {
    struct Case {
        std::wstring status;
        std::vector<std::string> after_stop;
    } cases[] = {
        {L"success", {}},
        {L"The recording device stopped delivering sound.",
         {"tell_user(The recording device stopped delivering sound.,1)=0"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(to_ansi(k.status));
        start_front_end();
        start_recording();
        front->run_for(330ms);
        journal().clear();
        engine->seconds = 7.5;
        engine->status = k.status;
        engine->state = 0;
        const double ended = now_seconds();
        ASSERT_TRUE(state_is(ControllerState::idle));
        EXPECT_LE(now_seconds() - ended, 0.200 + 0.005);
        front->run_for(1s);
        std::vector<std::string> expected = with_paths({"engine(reset)", "record_time(7.5)", "file_name({c})",
                                                    "monitor(0,0,1,1)", "status(0)"});
        expected.insert(expected.end(), k.after_stop.begin(), k.after_stop.end());
        EXPECT_EQ(journal().entries(), expected);
        EXPECT_EQ(running_timers(), "");
    }
}

// The write probe creates the target of a new recording. A recording that failed before its job
// wrote anything (no device, a type that no handler writes) leaves no empty file of the probe's
// behind, whether its own end or the user's stop finds the failure; a file that existed before,
// or that the job wrote into, stays.
TEST_F(Timers, ARecordingThatFailedBeforeWritingLeavesNoEmptyFileBehind) {
    struct Case {
        const char* name;
        bool existed;         // the target is an empty file that was there before
        std::string written;  // what the job put into the file before it ended
        std::wstring status;
        bool user_stop;  // the user's stop comes before the recorder timer's tick
        bool kept;
    } cases[] = {
        {"failed at once", false, "", L"Can not open c.wav: no device", false, false},
        {"failed at once, stopped by the user", false, "", L"Can not open c.wav: no device", true, false},
        {"stopped before any audio came", false, "", L"success", true, true},
        {"failed after writing", false, "RIFF", L"write error: No space left on device", false, true},
        {"failed at once into a file that existed", true, "", L"Can not open c.wav: no device", false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        start_front_end();
        std::filesystem::remove(c);
        if (k.existed) std::ofstream{c};
        controller().open(to_wide(c));
        if (controller().state() == ControllerState::loading) controller().stop();
        front->answer_question(true);
        controller().record();
        ASSERT_EQ(controller().state(), ControllerState::recording);
        ASSERT_TRUE(std::filesystem::exists(c)) << "the write probe makes the file";
        if (!k.written.empty()) std::ofstream(c) << k.written;
        engine->status = k.status;
        engine->state = 0;
        if (k.user_stop) controller().stop();
        ASSERT_TRUE(state_is(ControllerState::idle));
        EXPECT_EQ(std::filesystem::exists(c), k.kept);
        if (k.kept) {
            EXPECT_EQ(read_text(c), k.written);
        }
        engine->status = L"success";
    }
}

// A pause that comes after the job has ended still moves to the paused state; the next tick stops.
TEST_F(Timers, APauseAfterTheJobEndedIsStoppedByTheNextTick) {
    start_recording();
    engine->state = 0;
    controller().pause();
    EXPECT_EQ(controller().state(), ControllerState::recording_paused);
    ASSERT_TRUE(state_is(ControllerState::idle));
    EXPECT_LE(now_seconds(), 0.200 + 0.005);
    EXPECT_EQ(journal().only({"engine(", "status("}),
              (std::vector<std::string>{"engine(pause)", "status(5)", "engine(reset)", "status(0)"}));
}

TEST_F(Timers, MonitorTicksCarryNewLevelsOrZeros) {
    start_recording();
    engine->level_script = {std::nullopt, std::pair{0.5, 0.25}, std::nullopt, std::pair{1.0, 0.0}};
    front->run_for(100ms);
    EXPECT_EQ(journal().only({"monitor("}), (std::vector<std::string>{"monitor(0,0,0,0)", "monitor(0.5,0.25,1,0)",
                                                                     "monitor(0,0,0,0)", "monitor(1,0,1,0)"}));
    // While the engine has no job, a tick emits nothing.
    journal().clear();
    engine->state = 0;
    monitor_timer.tick();
    EXPECT_EQ(journal().entries(), std::vector<std::string>{});
}

TEST_F(Timers, AnEmptyCallbackLogsTheTimerProcedureLineAndStopsItsTimer) {
    analyze_timer.set_callback({});
    analyze_timer.start();
    front->run_for(1s);
    EXPECT_EQ(analyze_timer.id(), 0u);
    EXPECT_EQ(count_in_log("timerproc - std::exception( bad_function_call )"), 1u) << log_text();
}

// A failing handler kills its own timer and logs; the others go on and nothing is shown.
TEST_F(Timers, AFailingHandlerKillsOnlyItsOwnTimer) {
    struct Case {
        const char* name;
        const char* operation;
        std::wstring message;
        std::string logged;
        std::string timers;
    } cases[] = {
        {"the job time", "time", L"No time.", "No time.", "monitor"},
        {"the levels", "levels", L"std::runtime_error", "Something wrong in on_monitor_timer()", "recorder"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        start_front_end();
        start_recording();
        engine->fail(k.operation, k.message);
        front->run_for(500ms);
        EXPECT_EQ(running_timers(), k.timers);
        EXPECT_EQ(controller().state(), ControllerState::recording);
        EXPECT_EQ(count_in_log(k.logged), 1u) << log_text();
        // The location follows the message of a kv_error.
        if (k.message != L"std::runtime_error") {
            EXPECT_NE(log_text().find("Function: ", log_text().find(k.logged)), std::string::npos) << log_text();
        }
        EXPECT_EQ(journal().only({"tell_user", "status"}), std::vector<std::string>{});
        *engine = ScriptedEngine();
    }
}

TEST_F(Timers, AFailingPlayerTimerLeavesPlaybackGoingWithoutTimes) {
    controller().open(to_wide(a));
    controller().stop();
    controller().play();
    player->fail("is_playing", L"Lost the stream.");
    journal().clear();
    front->run_for(2s);
    EXPECT_EQ(journal().entries(), std::vector<std::string>{});
    EXPECT_EQ(running_timers(), "");
    EXPECT_EQ(controller().state(), ControllerState::playing);
    EXPECT_EQ(count_in_log("Lost the stream."), 1u);
}
