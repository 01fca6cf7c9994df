// Stand-ins for the controller's tests: a player and an engine that do what a script says and
// write their calls into the front end's journal, so that calls and emissions show in one order.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_controller.h"
#include "app/controller_timers.h"
#include "app/engine_front_end.h"
#include "common/conversions.h"
#include "common/kv_error.h"
#include "platform/win32/clock.h"
#include "tests/support/headless_front_end.h"
#include "tests/support/temp_dir.h"

namespace controller_fixtures {

using testing_support::Journal;

// Failures by operation name: the next `times` calls of the operation throw (-1: every call).
class Failures {
public:
    void fail(const std::string& operation, std::wstring message, int times = -1) {
        planned_[operation] = {std::move(message), times};
    }
    // Throws the planned failure of the operation, if any.
    void check(const std::string& operation) {
        auto it = planned_.find(operation);
        if (it == planned_.end() || it->second.times == 0) return;
        if (it->second.times > 0) --it->second.times;
        const std::wstring message = it->second.message;
        if (message == L"std::runtime_error") throw std::runtime_error("scripted");
        KV_THROW(message);
    }

private:
    struct Planned {
        std::wstring message;
        int times;
    };
    std::map<std::string, Planned> planned_;
};

// Plays on the clock: while it plays its position moves with the clock, and at the file's length
// it stops by itself as a real file does at its end. lose_output() stops it as the sound server
// going away does.
class ScriptedPlayer final : public player_interface, public Failures {
public:
    Journal* journal = nullptr;
    double file_length = 12.5;

    void open(const std::wstring& path) override {
        note("open(" + to_ansi(path) + ")");
        check("open");
        file_ = path;
        mode_ = Mode::stopped;
        offset_ = 0.0;
        lost_ = false;
    }
    void play() override {
        note("play()");
        check("play");
        if (file_.empty()) return;
        run();
    }
    void stop() override {
        note("stop()");
        check("stop");
        file_.clear();
        mode_ = Mode::stopped;
        lost_ = false;
    }
    void pause() override {
        note("pause()");
        check("pause");
        offset_ = position();
        mode_ = Mode::paused;
    }
    void resume() override {
        note("resume()");
        check("resume");
        run();
    }
    void reset() override { note("reset()"); }
    double length() override { return file_.empty() ? 0.0 : file_length; }
    double position() override {
        if (file_.empty()) return 0.0;
        if (mode_ != Mode::playing) return offset_;
        return std::min(file_length, offset_ + seconds_since(started_));
    }
    void set_position(double seconds) override {
        note("set_position(" + Journal::number(seconds) + ")");
        check("set_position");
        offset_ = seconds;
        started_ = sysclock::now();
    }
    bool is_playing() override {
        check("is_playing");
        return mode_ == Mode::playing && position() < file_length;
    }
    bool is_paused() override { return mode_ == Mode::paused; }
    bool is_output_lost() override { return lost_; }
    void lose_output() {
        offset_ = position();
        mode_ = Mode::stopped;
        lost_ = true;
    }
    float level(int) override { return 0.0f; }

    const std::wstring& file() const { return file_; }

private:
    enum class Mode { stopped, playing, paused };
    void note(const std::string& call) {
        if (journal) journal->add("player." + call);
    }
    void run() {
        started_ = sysclock::now();
        mode_ = Mode::playing;
        lost_ = false;
    }
    static double seconds_since(sysclock::ticks t) {
        return double(sysclock::now() - t) / double(sysclock::ticks_per_second);
    }

    std::wstring file_;
    Mode mode_ = Mode::stopped;
    bool lost_ = false;
    double offset_ = 0.0;
    sysclock::ticks started_ = 0;
};

// An engine whose job, time, levels and status text the test sets.
class ScriptedEngine final : public EnginePort, public Failures {
public:
    Journal* journal = nullptr;
    int state = 0;
    double seconds = 0.0;
    std::wstring status = L"success";
    // Each levels() call takes the next entry; nothing queued answers "no new values".
    std::deque<std::optional<std::pair<double, double>>> level_script;

    int execute(const std::wstring& command) override {
        // The command's bytes as the engine takes them: a name that is not UTF-8 shows as it is.
        if (journal) journal->add("engine(" + to_ansi_path(command.c_str()) + ")");
        check("execute");
        if (command.starts_with(L"record")) state = 3;
        if (command == L"reset") state = 0;
        return 0;
    }
    std::wstring status_text() override { return status; }
    bool levels(double* high, double* low) override {
        check("levels");
        if (level_script.empty()) return false;
        auto next = level_script.front();
        level_script.pop_front();
        if (!next) return false;
        *high = next->first;
        *low = next->second;
        return true;
    }
    double time() override {
        check("time");
        return seconds;
    }
    int job_state() override { return state; }
};

// Which of the four timers run, by name, in a fixed order.
inline std::string running_timers() {
    std::string names;
    const std::pair<const char*, ControllerTimer*> timers[] = {
        {"analyze", &analyze_timer}, {"player", &player_timer}, {"recorder", &recorder_timer}, {"monitor", &monitor_timer}};
    for (const auto& [name, timer] : timers)
        if (timer->id() != 0) names += std::string(names.empty() ? "" : " ") + name;
    return names;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// A controller with the scripted player and engine on the manual clock, behind the headless front
// end; a.wav and b.wav exist in the data folder, c.wav does not.
class ScriptedController : public ::testing::Test {
protected:
    ScriptedController() {
        std::ofstream(a) << "a";
        std::ofstream(b) << "b";
        previous_port = set_engine_port(engine);
        start_front_end();
    }
    ~ScriptedController() override {
        end_front_end();
        set_engine_port(previous_port);
    }

    // A new front end and controller (settings from the command line): idle, no current path, no
    // timer running, a player without a file.
    void start_front_end(const std::wstring& command_line = L"") {
        end_front_end();
        *player = ScriptedPlayer();
        engine->state = 0;
        testing_support::HeadlessFrontEnd::Options options;
        options.data_folder = dir.path;
        options.command_line = command_line;
        options.player = player;
        options.clock = clock.get();
        front = std::make_unique<testing_support::HeadlessFrontEnd>(options);
        player->journal = &front->journal();
        engine->journal = &front->journal();
    }
    void end_front_end() {
        front.reset();
        player->journal = nullptr;
        engine->journal = nullptr;
    }

    app_controller& controller() { return front->controller(); }
    Journal& journal() { return front->journal(); }
    std::string log_text() const { return read_text(dir.path / "log.txt"); }

    // The entries with {a}, {b} and {c} replaced by the paths of a.wav, b.wav and c.wav.
    std::vector<std::string> with_paths(std::vector<std::string> entries) const {
        for (auto& e : entries)
            for (const auto& [mark, path] : {std::pair<std::string, std::string>{"{a}", a}, {"{b}", b}, {"{c}", c}})
                for (std::size_t at; (at = e.find(mark)) != std::string::npos;) e.replace(at, mark.size(), path);
        return entries;
    }

    // Runs an operation that sleeps on the clock for `sleep`: another thread moves the clock on once
    // the operation waits. Answers how far the clock moved.
    template <class Operation>
    std::chrono::milliseconds run_sleeping(Operation&& operation, std::chrono::milliseconds sleep) {
        const sysclock::ticks before = clock->now();
        std::thread mover;
        if (sleep.count() > 0) mover = std::thread([&] {
            if (clock->await_waiters(1)) clock->advance(sleep);
        });
        operation();
        if (mover.joinable()) mover.join();
        return std::chrono::milliseconds((clock->now() - before) / 10'000);
    }

    testing_support::TempDir dir{"dorvex-controller"};
    std::string a = dir / "a.wav";
    std::string b = dir / "b.wav";
    std::string c = dir / "c.wav";
    std::unique_ptr<sysclock::ManualClock> clock = sysclock::ManualClock::install();
    std::shared_ptr<ScriptedPlayer> player = std::make_shared<ScriptedPlayer>();
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<EnginePort> previous_port;
    std::unique_ptr<testing_support::HeadlessFrontEnd> front;
};

}  // namespace controller_fixtures
