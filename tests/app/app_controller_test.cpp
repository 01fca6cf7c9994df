// The controller's operations in each state, their failures, and the signals and registrations,
// with a scripted player and engine on the manual clock.
#include "app/app_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/app/controller_fixtures.h"

using namespace controller_fixtures;
using namespace std::chrono_literals;

namespace {

enum class Op { open, play, stop, pause, record, set_position };

struct Cell {
    ControllerState from;
    Op op;
    std::vector<std::string> journal;  // {a}, {b}: the paths of a.wav and b.wav
    ControllerState to;
    std::string timers;
};

constexpr auto idle = ControllerState::idle;
constexpr auto loading = ControllerState::loading;
constexpr auto playing = ControllerState::playing;
constexpr auto recording = ControllerState::recording;
constexpr auto playback_paused = ControllerState::playback_paused;
constexpr auto recording_paused = ControllerState::recording_paused;

const char* const cannot_record = "tell_user(Cannot record while Playing/Converting,0)=1";
const char* const cannot_open = "tell_user(Cannot open a file while recording/playing,0)=1";

// open b.wav, play, stop, pause, record, set_position(3) from each state. The player's file is
// 12.5 s long, the engine's job time 4.25 s.
const std::vector<std::string> stop_playback = {"player.stop()", "monitor(0,0,1,1)", "play_time(0)", "status(0)"};
const std::vector<std::string> take_b = {"file_name({b})", "record_time(0)", "player.open({b})", "status(1)"};
const std::vector<std::string> stop_recording = {"engine(reset)", "record_time(4.25)", "file_name({a})",
                                                 "monitor(0,0,1,1)", "status(0)"};

std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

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

class Controller : public ScriptedController {
protected:
    // Reaches the state through the public interface, with a.wav as the current path; the journal
    // is cleared afterwards.
    void reach(ControllerState state) {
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
        ASSERT_EQ(c.state(), state);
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
            front->answer_question(true);
            c.record();
            break;
        case Op::set_position: c.set_position(3.0); break;
        }
    }

    std::vector<std::string> with_paths(std::vector<std::string> entries) const {
        for (auto& e : entries)
            for (const auto& [mark, path] : {std::pair<std::string, std::string>{"{a}", a}, {"{b}", b}, {"{c}", c}})
                for (std::size_t at; (at = e.find(mark)) != std::string::npos;) e.replace(at, mark.size(), path);
        return entries;
    }
};

}  // namespace

TEST_F(Controller, EveryOperationInEveryState) {
    engine->seconds = 4.25;
    for (const Cell& cell : cells) {
        SCOPED_TRACE(std::string("from state ") + std::to_string(int(cell.from)) + ", " + name_of(cell.op));
        start_front_end();
        reach(cell.from);
        // Only seeking sleeps: 200 ms on the clock.
        const bool seeks = cell.op == Op::set_position && (cell.from == playing || cell.from == playback_paused);
        auto slept = run_sleeping([&] { apply(cell.op); }, seeks ? 200ms : 0ms);
        EXPECT_EQ(journal().entries(), with_paths(cell.journal));
        EXPECT_EQ(controller().state(), cell.to);
        EXPECT_EQ(running_timers(), cell.timers);
        EXPECT_EQ(slept, seeks ? 200ms : 0ms);
    }
}
