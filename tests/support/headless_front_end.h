// A front end without windows for the controller: what the recorder's start-up, main view and exit
// do around it, with the user's answers taken from a script and every emission written down.
//
// It sets up the process's locale and boost.filesystem's path conversion, starts the log in the
// data folder, loads the settings from the data folder and a command line, registers the live
// recorder with the engine, makes the controller and registers all seven callbacks in the main
// view's order (tell_user first). It owns the calling thread's message loop, which serves the
// controller's timers: on the manual clock when one is given, else in real time. close() runs the
// exit path: the controller is destroyed, then the settings are saved.
//
// The journal holds one text per emission, in order, with its arguments:
//   play_time(1.5)  record_time(0)  monitor(0,0,1,1)  status(3)  file_name(/tmp/a.wav)
//   file_dialog()=/tmp/a.wav  tell_user(Cannot record while Playing/Converting,0)=1
// Numbers are written as printf's %g writes them, flags as 0 and 1, answers after '='. A scripted
// player or engine may write its calls into the same journal, so that their order shows too.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_controller.h"
#include "app/settings_manager.h"
#include "capture/win7_recorder.h"
#include "common/conversions.h"
#include "common/logging.h"
#include "common/process_locale.h"
#include "platform/win32/clock.h"
#include "platform/win32/message.h"

namespace testing_support {

class Journal {
public:
    void add(const std::string& entry) { entries_.push_back(entry); }
    const std::vector<std::string>& entries() const { return entries_; }
    // The entries so far, which are then forgotten.
    std::vector<std::string> take() {
        std::vector<std::string> taken;
        taken.swap(entries_);
        return taken;
    }
    void clear() { entries_.clear(); }

    // The entries whose text begins with one of the prefixes, in order.
    std::vector<std::string> only(const std::vector<std::string>& prefixes) const { return only_in(entries_, prefixes); }
    static std::vector<std::string> only_in(const std::vector<std::string>& entries,
                                            const std::vector<std::string>& prefixes) {
        std::vector<std::string> kept;
        for (const auto& e : entries)
            for (const auto& p : prefixes)
                if (e.rfind(p, 0) == 0) {
                    kept.push_back(e);
                    break;
                }
        return kept;
    }
    static std::string number(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }

private:
    std::vector<std::string> entries_;
};

class HeadlessFrontEnd {
public:
    struct Options {
        std::filesystem::path data_folder;  // its "config" folder is made when missing
        std::wstring command_line;          // the settings' command line
        std::shared_ptr<player_interface> player;
        sysclock::ManualClock* clock = nullptr;  // null: the loop runs in real time
        std::string locale = "zh_CN.UTF-8";
    };

    explicit HeadlessFrontEnd(Options options) : options_(std::move(options)) {
        install_process_locale(options_.locale, L"");
        std::filesystem::create_directories(options_.data_folder / "config");
        init_logging((options_.data_folder / "log.txt").wstring());
        settings_.load(options_.data_folder.wstring().c_str(), options_.command_line.c_str());
        register_live_recorder();
        controller_ = std::make_unique<app_controller>(settings_, options_.player);
        app_controller& c = *controller_;
        c.register_ui_handler_tell_user([this](const wchar_t* text, bool ask) {
            bool answer = !ask || next_answer(questions_, false);
            journal_.add("tell_user(" + to_ansi(text) + "," + (ask ? "1" : "0") + ")=" + (answer ? "1" : "0"));
            return answer;
        });
        c.register_ui_handler_play_time([this](double s) { journal_.add("play_time(" + Journal::number(s) + ")"); });
        c.register_ui_handler_record_time(
            [this](double s) { journal_.add("record_time(" + Journal::number(s) + ")"); });
        c.register_ui_handler_monitor([this](float high, float low, bool has_levels, bool restart) {
            journal_.add("monitor(" + Journal::number(high) + "," + Journal::number(low) + "," +
                         (has_levels ? "1" : "0") + "," + (restart ? "1" : "0") + ")");
            if (has_levels && !restart) levels_.push_back({high, low});
        });
        c.register_ui_handler_status([this](int state) { journal_.add("status(" + std::to_string(state) + ")"); });
        c.register_ui_handler_file_name([this](const std::wstring& path) { journal_.add("file_name(" + to_ansi(path) + ")"); });
        c.register_ui_handler_file_dialog([this] {
            std::wstring answer = next_answer(dialog_answers_, std::wstring());
            journal_.add("file_dialog()=" + to_ansi(answer));
            return answer;
        });
    }

    // Tests that look at the exit path call close() themselves, where its failures show.
    ~HeadlessFrontEnd() {
        try {
            close();
        } catch (...) {
        }
    }
    HeadlessFrontEnd(const HeadlessFrontEnd&) = delete;
    HeadlessFrontEnd& operator=(const HeadlessFrontEnd&) = delete;

    app_controller& controller() { return *controller_; }
    main_settings& settings() { return settings_; }
    Journal& journal() { return journal_; }
    // The (high, low) pairs of the monitor ticks that carried new levels.
    const std::vector<std::pair<float, float>>& levels() const { return levels_; }

    // The next answers of the file dialog and of the questions (tell_user with ask true). Once the
    // script has run out the dialog answers nothing and a question "no".
    void answer_dialog(const std::wstring& path) { dialog_answers_.push_back(path); }
    void answer_question(bool ok) { questions_.push_back(ok); }

    // Serves the loop until the condition holds or `limit` has passed on the loop's clock; answers
    // whether the condition held. The condition is looked at after each message and at least
    // every 10 ms.
    bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        if (options_.clock) return run_manual(condition, limit);
        const auto end = std::chrono::steady_clock::now() + limit;
        const UINT_PTR look = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) {});
        bool held = condition();
        MSG m;
        while (!held && std::chrono::steady_clock::now() < end) {
            if (GetMessageW(&m, nullptr, 0, 0) <= 0) break;
            TranslateMessage(&m);
            DispatchMessageW(&m);
            held = condition();
        }
        KillTimer(nullptr, look);
        return held;
    }
    void run_for(std::chrono::milliseconds time) {
        run_until([] { return false; }, time);
    }

    // The exit path: the controller goes (it sends "reset" and stops its timers), then the
    // settings are saved. Runs once.
    void close() {
        if (!controller_) return;
        controller_.reset();
        settings_.save();
    }

private:
    bool run_manual(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        const auto step = std::chrono::milliseconds(5);
        for (std::chrono::milliseconds passed{0};; passed += step) {
            pump();
            if (condition()) return true;
            if (passed >= limit) return false;
            options_.clock->advance(step);
        }
    }
    static void pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }

    template <class T>
    static T next_answer(std::deque<T>& script, T none) {
        if (script.empty()) return none;
        T answer = script.front();
        script.pop_front();
        return answer;
    }

    Options options_;
    main_settings settings_;
    Journal journal_;
    std::vector<std::pair<float, float>> levels_;
    std::deque<std::wstring> dialog_answers_;
    std::deque<bool> questions_;
    std::unique_ptr<app_controller> controller_;
};

}  // namespace testing_support
