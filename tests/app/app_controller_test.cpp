// The controller's operations in each state, their failures, and the signals and registrations,
// with a scripted player and engine on the manual clock.
#include "app/app_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/controller_fixtures.h"

using namespace controller_fixtures;
using namespace std::chrono_literals;

namespace {

// The operations of the transition table, each applied by Controller::apply.
enum class Op { open, play, stop, pause, record, set_position };

// One row of the transition table: the journal the operation writes, the state it ends in and the
// timers left running.
struct Cell {
    ControllerState from;
    Op op;
    std::vector<std::string> journal;  // {a}, {b}: the paths of a.wav and b.wav
    ControllerState to;
    // The running timers as running_timers() lists them, for example "recorder monitor", or empty
    // when none runs.
    std::string timers;
};

// Short names so that each table row fits on a line.
constexpr auto idle = ControllerState::idle;
constexpr auto loading = ControllerState::loading;
constexpr auto playing = ControllerState::playing;
constexpr auto recording = ControllerState::recording;
constexpr auto playback_paused = ControllerState::playback_paused;
constexpr auto recording_paused = ControllerState::recording_paused;

// The journal entries written when the controller refuses an operation in the current state.
const char* const cannot_record = "tell_user(Cannot record while Playing/Converting,0)=1";
const char* const cannot_open = "tell_user(Cannot open a file while recording/playing,0)=1";

// open b.wav, play, stop, pause, record, set_position(3) from each state. The player's file is
// 12.5 s long, the engine's job time 4.25 s.
const std::vector<std::string> stop_playback = {"player.stop()", "monitor(0,0,1,1)", "play_time(0)", "status(0)"};
// Taking b.wav: the new name and a zero record time, then the player opens it and the status
// becomes loading.
const std::vector<std::string> take_b = {"file_name({b})", "record_time(0)", "player.open({b})", "status(1)"};
// Stopping a recording resets the engine, reports its 4.25 s job time and gives back a.wav as the
// file name.
const std::vector<std::string> stop_recording = {"engine(reset)", "record_time(4.25)", "file_name({a})",
                                                 "monitor(0,0,1,1)", "status(0)"};

// Joins two journals. first is taken by value, so the named tables stay unchanged.
std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Six states by six operations gives 36 rows, grouped by starting state. An operation that a state
// does not accept writes nothing and keeps both the state and its timers.
const Cell cells[] = {
    {idle, Op::open, take_b, loading, "analyze"},
    {idle, Op::play, {"player.open({a})", "player.play()", "status(2)"}, playing, "player"},
    {idle, Op::stop, {}, idle, ""},
    {idle, Op::pause, {}, idle, ""},
    {idle, Op::record,
     {"tell_user(Are you sure you want to overwrite '{a}'?,1)=1", "player.stop()",
      "engine(record -r 22050 -c 2 \"{a}\")", "status(3)"},
     recording, "recorder monitor"},
    {idle, Op::set_position, {}, idle, ""},

    {loading, Op::open, std::vector<std::string>{"record_time(12.5)", "status(0)"} + take_b, loading, "analyze"},
    {loading, Op::play, {}, loading, "analyze"},
    {loading, Op::stop, {"record_time(12.5)", "status(0)"}, idle, ""},
    {loading, Op::pause, {}, loading, "analyze"},
    {loading, Op::record, {}, loading, "analyze"},
    {loading, Op::set_position, {}, loading, "analyze"},

    {playing, Op::open, stop_playback + take_b, loading, "analyze"},
    {playing, Op::play, {"player.play()"}, playing, "player"},
    {playing, Op::stop, stop_playback, idle, ""},
    {playing, Op::pause, {"player.pause()", "status(4)"}, playback_paused, "player"},
    {playing, Op::record, {cannot_record}, playing, "player"},
    {playing, Op::set_position, {"player.set_position(3)"}, playing, "player"},

    {recording, Op::open, {cannot_open}, recording, "recorder monitor"},
    {recording, Op::play, {}, recording, "recorder monitor"},
    {recording, Op::stop, stop_recording, idle, ""},
    {recording, Op::pause, {"engine(pause)", "status(5)"}, recording_paused, "recorder monitor"},
    {recording, Op::record, {}, recording, "recorder monitor"},
    {recording, Op::set_position, {}, recording, "recorder monitor"},

    {playback_paused, Op::open, stop_playback + take_b, loading, "analyze"},
    {playback_paused, Op::play, {"player.resume()", "status(2)"}, playing, "player"},
    {playback_paused, Op::stop, stop_playback, idle, ""},
    {playback_paused, Op::pause, {}, playback_paused, "player"},
    {playback_paused, Op::record, {cannot_record}, playback_paused, "player"},
    {playback_paused, Op::set_position, {"player.set_position(3)"}, playback_paused, "player"},

    {recording_paused, Op::open, {cannot_open}, recording_paused, "recorder monitor"},
    {recording_paused, Op::play, {}, recording_paused, "recorder monitor"},
    {recording_paused, Op::stop, stop_recording, idle, ""},
    {recording_paused, Op::pause, {}, recording_paused, "recorder monitor"},
    {recording_paused, Op::record, {"engine(resume)", "status(3)"}, recording, "recorder monitor"},
    {recording_paused, Op::set_position, {}, recording_paused, "recorder monitor"},
};

// Names the operation in the trace of a failing row.
const char* name_of(Op op) {
    switch (op) {
    case Op::open: return "open";
    case Op::play: return "play";
    case Op::stop: return "stop";
    case Op::pause: return "pause";
    case Op::record: return "record";
    case Op::set_position: return "set_position";
    }
    return "?";
}

// Adds to the scripted fixture ways to reach each state and to apply each operation.
class Controller : public ScriptedController {
protected:
    // Reaches the state through the public interface, with a.wav as the current path; the journal
    // is cleared afterwards.
    void reach(ControllerState state) {
        // Every state is reached from idle through the public operations. Recording needs a yes to
        // the overwrite question because a.wav exists.
        app_controller& c = controller();
        switch (state) {
        case idle:
            c.open(to_wide(a));
            c.stop();
            break;
        case loading: c.open(to_wide(a)); break;
        case playing:
            reach(idle);
            c.play();
            break;
        case recording:
            reach(idle);
            front->answer_question(true);
            c.record();
            break;
        case playback_paused:
            reach(playing);
            c.pause();
            break;
        case recording_paused:
            reach(recording);
            c.pause();
            break;
        }
        // A failing ASSERT returns from reach only, so the caller's checks still run and report
        // the rest.
        ASSERT_EQ(c.state(), state);
        // The journal is cleared so each row's expectations hold only what its own operation
        // wrote.
        journal().clear();
    }

    void apply(Op op) {
        app_controller& c = controller();
        switch (op) {
        case Op::open: c.open(to_wide(b)); break;
        case Op::play: c.play(); break;
        case Op::stop: c.stop(); break;
        case Op::pause: c.pause(); break;
        case Op::record:
            // The yes is queued before record so that the overwrite question, when it comes, is
            // answered.
            front->answer_question(true);
            c.record();
            break;
        // The 3.0 s position shows in the journal as set_position(3).
        case Op::set_position: c.set_position(3.0); break;
        }
    }
};

}  // namespace

TEST_F(Controller, EveryOperationInEveryState) {
    // The engine's job time, reported as record_time(4.25) when a recording stops.
    engine->seconds = 4.25;
    for (const Cell& cell : cells) {
        SCOPED_TRACE(std::string("from state ") + std::to_string(int(cell.from)) + ", " + name_of(cell.op));
        start_front_end();
        reach(cell.from);
        // Only seeking sleeps: 200 ms on the clock.
        const bool seeks = cell.op == Op::set_position && (cell.from == playing || cell.from == playback_paused);
        auto slept = run_sleeping([&] { apply(cell.op); }, seeks ? 200ms : 0ms);
        // with_paths replaces {a} and {b} with the test files' paths.
        EXPECT_EQ(journal().entries(), with_paths(cell.journal));
        EXPECT_EQ(controller().state(), cell.to);
        EXPECT_EQ(running_timers(), cell.timers);
        EXPECT_EQ(slept, seeks ? 200ms : 0ms);
    }
}

namespace {

// One failure scenario: the scripted failure, the operation that meets it and what it must leave
// behind.
struct FailureCase {
    const char* name;
    ControllerState from;
    const char* operation;  // the scripted failure: player operation, or "execute" for the engine
    std::string message;    // {a}, {b} as in the journal
    // With -1 every call fails, and with 1 only the next one does.
    int times;              // how many calls fail (-1: all)
    bool engine;
    Op op;
    std::vector<std::string> journal;
    ControllerState to;
    std::string timers;
};

// In most rows the state stays as it was, yet most timers are gone, because the clean-up stops
// them before the error is shown.
const FailureCase failure_cases[] = {
    {"the player cannot play", idle, "play", "Failed in player_bass::play().", -1, false, Op::play,
     {"player.open({a})", "player.play()", "monitor(0,0,1,1)", "tell_user(Failed in player_bass::play().,0)=1"},
     idle, ""},
    {"the player cannot open the file to play", idle, "open", "Can not open {a}.", -1, false, Op::play,
     {"player.open({a})", "monitor(0,0,1,1)", "tell_user(Can not open {a}.,0)=1"}, idle, ""},
    {"the player cannot open the file taken", idle, "open", "Can not open {b}.", -1, false, Op::open,
     {"file_name({b})", "record_time(0)", "player.open({b})", "tell_user(Can not open {b}.,0)=1"}, idle, ""},
    // The clean-up stops the player once more; its failure is logged and the rest still runs.
    {"the player cannot stop", playing, "stop", "Failed in player_bass::stop().", -1, false, Op::stop,
     {"player.stop()", "player.stop()", "engine(reset)", "monitor(0,0,1,1)",
      "tell_user(Failed in player_bass::stop().,0)=1"},
     playing, ""},
    {"the engine fails while a recording stops", recording, "execute", "Engine failure.", 1, true, Op::stop,
     {"engine(reset)", "player.stop()", "engine(reset)", "monitor(0,0,1,1)", "tell_user(Engine failure.,0)=1"},
     recording, ""},
    {"the engine refuses the record command", idle, "execute", "Channels value '0' is not a positive integer", 1,
     true, Op::record,
     {"tell_user(Are you sure you want to overwrite '{a}'?,1)=1", "player.stop()",
      "engine(record -r 22050 -c 2 \"{a}\")", "monitor(0,0,1,1)",
      "tell_user(Channels value '0' is not a positive integer,0)=1"},
     idle, ""},
    {"the player cannot pause", playing, "pause", "Failed in player_bass::pause().", -1, false, Op::pause,
     {"player.pause()", "tell_user(Failed in player_bass::pause().,0)=1"}, playing, "player"},
    {"the player cannot resume", playback_paused, "resume", "Failed in player_bass::resume().", -1, false, Op::play,
     {"player.resume()", "monitor(0,0,1,1)", "tell_user(Failed in player_bass::resume().,0)=1"}, playback_paused,
     ""},
    {"the player cannot seek", playing, "set_position", "Failed in player_bass::set_position().", -1, false,
     Op::set_position, {"player.set_position(3)", "tell_user(Failed in player_bass::set_position().,0)=1"}, playing,
     "player"},
};

}  // namespace

// Each failure: the operation's clean-up, the message logged with its location and shown as a
// notice, and the state as it was when the error came.
TEST_F(Controller, AFailureCleansUpLogsAndShowsItsMessage) {
    for (const FailureCase& f : failure_cases) {
        SCOPED_TRACE(f.name);
        start_front_end();
        reach(f.from);
        // The message as logged, with the file paths filled in.
        const std::string message = with_paths({f.message}).front();
        if (f.engine)
            engine->fail(f.operation, to_wide(message), f.times);
        else
            player->fail(f.operation, to_wide(message), f.times);
        apply(f.op);
        EXPECT_EQ(journal().entries(), with_paths(f.journal));
        EXPECT_EQ(controller().state(), f.to);
        EXPECT_EQ(running_timers(), f.timers);
        // The message, then where it was thrown.
        const std::string log = log_text();
        // The last time the message appears, followed by a line naming the function that threw it.
        // After these checks the engine is replaced by a fresh one so that nothing scripted
        // carries into the next case.
        const std::size_t at = log.rfind(message + "\n");
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_NE(log.find("Function: ", at), std::string::npos) << log;
        *engine = ScriptedEngine();
    }
    // The refused recording left the old file as it was.
    EXPECT_EQ(read_text(a), "a");
}

// Neither an empty path nor c.wav, which does not exist, gives play a file.
TEST_F(Controller, PlayWithoutAFileToPlayDoesNothing) {
    for (const std::string& path : {std::string(), c}) {
        SCOPED_TRACE(path);
        start_front_end();
        // Opening c.wav only records its name, so the controller stays idle.
        if (!path.empty()) controller().open(to_wide(path));
        journal().clear();
        controller().play();
        EXPECT_EQ(journal().entries(), std::vector<std::string>{});
        EXPECT_EQ(controller().state(), idle);
    }
}

// open with an empty path asks the file dialog. No answer changes nothing, a missing file only
// becomes the current path, and an existing file is opened.
TEST_F(Controller, OpenAsksForAPathWhenGivenNone) {
    struct Case {
        const char* name;
        std::string answer;
        std::vector<std::string> journal;
        ControllerState state;
        std::string current;
    } cases[] = {
        {"no answer", "", {"file_dialog()="}, idle, ""},
        {"a file that does not exist", "{c}", {"file_dialog()={c}", "file_name({c})", "record_time(0)"}, idle, "{c}"},
        {"an existing file", "{a}",
         {"file_dialog()={a}", "file_name({a})", "record_time(0)", "player.open({a})", "status(1)"}, loading, "{a}"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        start_front_end();
        front->answer_dialog(to_wide(with_paths({k.answer}).front()));
        controller().open(L"");
        EXPECT_EQ(journal().entries(), with_paths(k.journal));
        EXPECT_EQ(controller().state(), k.state);
        EXPECT_EQ(to_ansi(controller().current_path()), with_paths({k.current}).front());
    }
}

// record without a path asks for one first. An existing file is opened, the load is ended, and the
// overwrite question is asked. A new file is recorded without a question.
TEST_F(Controller, RecordWithoutAPathAsksForOneAndComesBackToIdle) {
    struct Case {
        const char* name;
        std::string answer;
        bool overwrite;
        std::vector<std::string> journal;
        ControllerState state;
    } cases[] = {
        {"no answer", "", false, {"file_dialog()=", "record_time(0)", "status(0)"}, idle},
        {"an existing file, not overwritten", "{a}", false,
         {"file_dialog()={a}", "file_name({a})", "record_time(0)", "player.open({a})", "status(1)", "record_time(12.5)",
          "status(0)", "tell_user(Are you sure you want to overwrite '{a}'?,1)=0"},
         idle},
        {"a new file", "{c}", true,
         {"file_dialog()={c}", "file_name({c})", "record_time(0)", "record_time(0)", "status(0)", "player.stop()",
          "engine(record -r 22050 -c 2 \"{c}\")", "status(3)"},
         recording},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        start_front_end();
        front->answer_dialog(to_wide(with_paths({k.answer}).front()));
        front->answer_question(k.overwrite);
        controller().record();
        EXPECT_EQ(journal().entries(), with_paths(k.journal));
        EXPECT_EQ(controller().state(), k.state);
        EXPECT_EQ(running_timers(), k.state == recording ? "recorder monitor" : "");
    }
}

// Declining the overwrite question leaves everything as it was: the file, the player's file, the timers.
TEST_F(Controller, ANoToTheOverwriteQuestionEndsTheRecord) {
    // A pass through play, pause and stop, then a load, during which record does nothing.
    reach(idle);
    controller().play();
    controller().pause();
    controller().stop();
    controller().open(to_wide(a));
    journal().clear();
    front->answer_question(false);
    controller().record();  // loading: nothing
    controller().stop();
    journal().clear();
    front->answer_question(false);
    controller().record();
    EXPECT_EQ(journal().entries(), with_paths({"tell_user(Are you sure you want to overwrite '{a}'?,1)=0"}));
    EXPECT_EQ(player->file(), to_wide(a));
    EXPECT_EQ(running_timers(), "");
    EXPECT_EQ(controller().state(), idle);
    EXPECT_EQ(read_text(a), "a");
}

// These handlers are registered after the front end's own, so both run in that order and the later
// answer decides.
TEST_F(Controller, CallbacksRegisteredTwiceRunInOrderAndTheLastAnswerCounts) {
    std::vector<std::string> calls;
    controller().register_ui_handler_tell_user([&](const wchar_t*, bool) {
        calls.push_back("second tell_user");
        return false;
    });
    controller().register_ui_handler_file_dialog([&] {
        calls.push_back("second file_dialog");
        return to_wide(c);
    });
    controller().register_ui_handler_status([&](int state) { calls.push_back("second status " + std::to_string(state)); });
    front->answer_dialog(to_wide(a));
    front->answer_question(true);
    controller().record();
    // The first dialog answered a.wav, the second c.wav, which counts: a new file, recorded at once.
    EXPECT_EQ(controller().current_path(), to_wide(c));
    EXPECT_EQ(controller().state(), recording);
    // The journal shows only what the front end's handlers saw, and calls shows what the second
    // ones saw.
    EXPECT_EQ(journal().only({"file_dialog", "status"}),
              (std::vector<std::string>{"file_dialog()=" + a, "status(0)", "status(3)"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"second file_dialog", "second status 0", "second status 3"}));
    // The first question callback says yes, the second no: no overwrite.
    controller().stop();
    // The front end answers yes and the second handler no, and the no decides, so nothing is
    // recorded.
    calls.clear();
    front->answer_question(true);
    controller().record();
    EXPECT_EQ(calls, (std::vector<std::string>{"second tell_user"}));
    EXPECT_EQ(controller().state(), idle);
}

// With nothing connected every emission is silent; a question without an answer is a no, a dialog
// without one gives no path.
TEST_F(Controller, AControllerWithoutCallbacksWorksSilentlyAndAsksNothing) {
    // The front end is ended and the engine stops journaling, so the bare controller runs with no
    // callbacks connected.
    end_front_end();
    main_settings settings;
    engine->journal = nullptr;
    {
        // The controller is scoped so it is destroyed before the front end starts again.
        app_controller bare(settings, player);
        bare.open(L"");
        EXPECT_EQ(bare.current_path(), L"");
        bare.record();
        EXPECT_EQ(bare.state(), idle);
        bare.open(to_wide(a));
        EXPECT_EQ(bare.state(), loading);
        bare.stop();
        bare.play();
        EXPECT_EQ(bare.state(), playing);
        bare.stop();
        // a.wav exists, so the unanswered overwrite question counts as a no, and the engine's
        // state stays 0.
        bare.record();  // the overwrite question has no answer: no
        EXPECT_EQ(bare.state(), idle);
        EXPECT_EQ(engine->state, 0);
        // c.wav does not exist, so record asks nothing and starts.
        bare.open(to_wide(c));
        bare.record();
        EXPECT_EQ(bare.state(), recording);
        bare.stop();
    }
    start_front_end();
}

TEST_F(Controller, AnEmptyCallbackIsRefusedAndLogged) {
    // Both empty handlers are refused, and the controller still works through the open that
    // follows.
    controller().register_ui_handler_status({});
    controller().register_ui_handler_tell_user({});
    controller().open(to_wide(a));
    EXPECT_EQ(controller().state(), loading);
    const std::string log = log_text();
    EXPECT_NE(log.find("error while registering event - register_ui_handler_status()"), std::string::npos);
    EXPECT_NE(log.find("error while registering event - register_ui_handler_tell_user()"), std::string::npos);
}

// The destructor sends "reset" and leaves no callback of its own in the process-wide timers.
TEST_F(Controller, DestructionResetsTheEngineAndEmptiesTheTimers) {
    reach(recording);
    std::vector<std::string> at_destruction;
    engine->journal = nullptr;
    // Wraps the scripted engine and records each command along with whether the monitor timer
    // still has an id at that moment.
    struct Spy : EnginePort {
        std::shared_ptr<ScriptedEngine> inner;
        std::vector<std::string>* calls;
        int execute(const std::wstring& command) override {
            calls->push_back(to_ansi(command) + (monitor_timer.id() ? " (timers running)" : " (timers killed)"));
            return inner->execute(command);
        }
        std::wstring status_text() override { return inner->status_text(); }
        bool levels(double* h, double* l) override { return inner->levels(h, l); }
        double time() override { return inner->time(); }
        int job_state() override { return inner->job_state(); }
    };
    auto spy = std::make_shared<Spy>();
    spy->inner = engine;
    spy->calls = &at_destruction;
    // The spy sees only the destructor's commands, because it is installed just before the front
    // end ends and replaced just after.
    set_engine_port(spy);
    end_front_end();
    set_engine_port(engine);
    // The reset comes while the timers still run, so the controller resets the engine before it
    // kills its timers.
    EXPECT_EQ(at_destruction, std::vector<std::string>{"reset (timers running)"});
    // Each of the four timers is then ticked, and each meets an empty callback and logs a
    // bad_function_call.
    EXPECT_EQ(running_timers(), "");
    // An empty callback is what a tick then meets.
    for (ControllerTimer* timer : {&analyze_timer, &player_timer, &recorder_timer, &monitor_timer}) timer->tick();
    const std::string log = log_text();
    std::size_t lines = 0;
    // ++at moves past each match, so every logged line is counted once.
    for (std::size_t at = 0; (at = log.find("timerproc - std::exception( bad_function_call )", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 4u) << log;
    start_front_end();
}

namespace {

// A step of a sequence: an operation, a failure of the player's next call of an operation, the
// sound output going away under the player, or the loop served on the clock for a while.
struct Step {
    // One step of a playback sequence, with only the fields its kind uses.
    enum class Kind { operate, fail_once, lose_output, run } kind;
    Op op = Op::play;
    const char* failing = "";
    std::chrono::milliseconds time{0};
};
// Factories for the four kinds of step. Op::play and the empty string fill the fields a kind does
// not use.
Step operate(Op op) { return {Step::Kind::operate, op}; }
Step fail_once(const char* operation) { return {Step::Kind::fail_once, Op::play, operation}; }
Step lose_output() { return {Step::Kind::lose_output}; }
Step run(std::chrono::milliseconds time) { return {Step::Kind::run, Op::play, "", time}; }

// The player timer's emissions while the 12.5 s file plays from `from` seconds on: every 500 ms
// up to the tick before the end.
std::vector<std::string> play_times(double from) {
    std::vector<std::string> times;
    for (double t = from + 0.5; t < 12.5; t += 0.5) times.push_back("play_time(" + Journal::number(t) + ")");
    return times;
}

// What the controller writes when the player loses its sound output in the middle of a file.
const std::vector<std::string> lost_output = {"player.stop()", "monitor(0,0,1,1)", "play_time(0)", "status(0)",
                                              "tell_user(Playback stopped: the sound output went away.,0)=1"};

struct Sequence {
    const char* name;
    ControllerState from;
    std::vector<Step> steps;
    std::vector<std::string> journal;
    ControllerState to;
    std::string timers;
};

// In the second sequence the player timer keeps ticking while paused, so the same 1 s is reported
// twice before the resume.
const Sequence sequences[] = {
    // The failed resume kills the player timer; the next resume starts it again, so the end of the
    // file is seen and the controller is ready to record.
    {"a resume that failed once, then succeeds",
     playback_paused,
     {fail_once("resume"), operate(Op::play), operate(Op::play), run(13s)},
     std::vector<std::string>{"player.resume()", "monitor(0,0,1,1)", "tell_user(Failed in player_bass::resume().,0)=1",
                              "player.resume()", "status(2)"} +
         play_times(0) + std::vector<std::string>{"player.stop()", "monitor(0,0,1,1)", "play_time(0)", "status(0)"},
     idle,
     ""},
    // A resume of a running timer keeps it: one tick every 500 ms, never two.
    {"a pause and a resume while the timer runs",
     playing,
     {run(1s), operate(Op::pause), run(1s), operate(Op::play), run(13s)},
     std::vector<std::string>{"play_time(0.5)", "play_time(1)", "player.pause()", "status(4)", "play_time(1)",
                              "play_time(1)", "player.resume()", "status(2)"} +
         play_times(1) + std::vector<std::string>{"player.stop()", "monitor(0,0,1,1)", "play_time(0)", "status(0)"},
     idle,
     ""},
    {"the sound server goes away while a file plays",
     playing,
     {run(1s), lose_output(), run(1s)},
     std::vector<std::string>{"play_time(0.5)", "play_time(1)"} + lost_output,
     idle,
     ""},
};

}  // namespace

// Sequences of operations, failures and ticks of the player timer: the state, the timers and what
// the user is told follow what really plays.
TEST_F(Controller, PlaybackSequencesEndWhereThePlayerEnds) {
    // Each sequence starts afresh from its state. The journal is compared as written, since these
    // journals hold no {a} or {b}.
    for (const Sequence& q : sequences) {
        SCOPED_TRACE(q.name);
        start_front_end();
        reach(q.from);
        for (const Step& step : q.steps) {
            switch (step.kind) {
            case Step::Kind::operate: apply(step.op); break;
            case Step::Kind::fail_once:
                // The failure message is built from the operation's name, so "resume" gives
                // "Failed in player_bass::resume().".
                player->fail(step.failing, L"Failed in player_bass::" + to_wide(step.failing) + L"().", 1);
                break;
            case Step::Kind::lose_output: player->lose_output(); break;
            // The front end's loop runs on the manual clock for the step's time, firing the ticks
            // that fall due.
            case Step::Kind::run: front->run_for(step.time); break;
            }
        }
        EXPECT_EQ(journal().entries(), q.journal);
        EXPECT_EQ(controller().state(), q.to);
        EXPECT_EQ(running_timers(), q.timers);
    }
    // The lost output is in the log, for whoever looks into it later.
    EXPECT_NE(log_text().find("Playback stopped: the sound output went away.\n"), std::string::npos);
}
