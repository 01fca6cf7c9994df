// The main window in tests: a frame over a recording app_core (the operations it is asked for
// are written down, its callbacks kept so that a test can play the controller), the program's
// resources, scripted dialogs, a recording launcher, a PATH of the test's own and a log file of
// the test's own. Frame windows' system commands are written down instead of carried out.
//
// Header only: include it from the ui test program's files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/settings_manager.h"
#include "common/conversions.h"
#include "common/logging.h"
#include "platform/htmlayout/sdk/dom_element.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/launcher.h"
#include "platform/win32/resource.h"
#include "tests/support/fake_path.h"
#include "tests/support/page_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "ui/main_frame.h"

namespace testing_support {

class RecordingCore : public app_core {
public:
    // "open(PATH)", "play", "stop", "pause", "record", "set_position(SECONDS)".
    std::vector<std::string> calls;
    // Thrown by the operations when set.
    std::string failure;
    // Thrown by the registration of this callback ("status", ...) when set.
    std::string failing_registration;

    play_time_handler play_time;
    record_time_handler record_time;
    monitor_handler monitor;
    status_handler status;
    file_name_handler file_name;
    file_dialog_handler file_dialog;
    tell_user_handler tell_user;
    std::vector<std::string> registered;

    void open(const std::wstring& path) override { call("open(" + to_ansi(path) + ")"); }
    void play() override { call("play"); }
    void stop() override { call("stop"); }
    void pause() override { call("pause"); }
    void record() override { call("record"); }
    void set_position(double seconds) override { call("set_position(" + number(seconds) + ")"); }

    void register_ui_handler_play_time(const play_time_handler& h) override { keep("play_time", play_time, h); }
    void register_ui_handler_record_time(const record_time_handler& h) override { keep("record_time", record_time, h); }
    void register_ui_handler_monitor(const monitor_handler& h) override { keep("monitor", monitor, h); }
    void register_ui_handler_status(const status_handler& h) override { keep("status", status, h); }
    void register_ui_handler_file_name(const file_name_handler& h) override { keep("file_name", file_name, h); }
    void register_ui_handler_file_dialog(const file_dialog_handler& h) override { keep("file_dialog", file_dialog, h); }
    void register_ui_handler_tell_user(const tell_user_handler& h) override { keep("tell_user", tell_user, h); }

private:
    static std::string number(double value) {
        std::ostringstream out;
        out << value;
        return out.str();
    }
    void call(const std::string& what) {
        calls.push_back(what);
        if (!failure.empty()) throw std::runtime_error(failure);
    }
    template <class H>
    void keep(const std::string& name, H& slot, const H& handler) {
        if (name == failing_registration) throw std::runtime_error("cannot register " + name);
        registered.push_back(name);
        slot = handler;
    }
};

// A main frame whose system commands (wParam, lParam) are written down, and carried out only when
// `carry_out` is set.
class TestFrame : public CMainFrame {
public:
    TestFrame(std::unique_ptr<app_core> core, std::vector<std::pair<WPARAM, LPARAM>>& commands)
        : CMainFrame(std::move(core)), commands_(commands) {}
    bool carry_out = false;

    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message == WM_SYSCOMMAND) {
            commands_.emplace_back(wparam, lparam);
            if (!carry_out) return 0;
        }
        return CMainFrame::WindowProc(message, wparam, lparam);
    }

private:
    std::vector<std::pair<WPARAM, LPARAM>>& commands_;
};

class MainWindow : public ::testing::Test {
protected:
    MainWindow() {
        win32::set_executable_resources(dorvex_embedded_resources());
        init_logging((data.path / "log.txt").wstring());
        win32::set_dialog_service(dialogs);
        win32::set_launcher(launcher);
        win32::set_desktop({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}});
        main_settings& s = main_settings::instance();
        s.tutorial_loaded = true;
        s.winx = s.winy = main_settings::no_position;
        s.default_dir = (data.path / "recordings").wstring();
        s.default_index = 1;
    }
    ~MainWindow() override {
        if (frame != nullptr && IsWindow(frame_window)) frame->DestroyWindow();
        win32::set_dialog_service(nullptr);
        win32::set_launcher(nullptr);
        win32::set_desktop({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}});
        win32::reset_thread_messages();
    }

    // Creates and shows the frame; false when its window could not be made (the frame is gone).
    bool open_window(const std::function<void(RecordingCore&)>& prepare = nullptr) {
        auto owned = std::make_unique<RecordingCore>();
        if (prepare) prepare(*owned);
        core = owned.get();
        frame = new TestFrame(std::move(owned), commands);
        if (!frame->LoadFrame(128, WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN)) {
            frame = nullptr;
            core = nullptr;
            return false;
        }
        frame_window = frame->m_hWnd;
        frame->ShowWindow(SW_SHOW);
        frame->UpdateWindow();
        pump_messages();
        return true;
    }

    HWND view_window() const { return frame->view().m_hWnd; }
    HELEMENT root() const {
        HELEMENT r = nullptr;
        HTMLayoutGetRootElement(view_window(), &r);
        return r;
    }
    HELEMENT element(const char* id) const {
        // The element stays in its page after the wrapper lets go of it.
        return htmlayout::dom::element(root()).find_by_id(std::wstring(id, id + std::strlen(id)).c_str());
    }
    // A control's text, as the view sets it.
    std::string value_text(const char* id) const { return PageWindow::text(element(id)); }
    std::string style(const char* id, const char* name) const { return PageWindow::style(element(id), name); }
    void mouse(UINT message, int x, int y, WPARAM keys = 0) {
        SendMessageW(view_window(), message, keys, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    }
    void click(HELEMENT he) {
        RECT r = PageWindow::location(he, VIEW_RELATIVE | BORDER_BOX);
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        mouse(WM_MOUSEMOVE, x, y);
        mouse(WM_LBUTTONDOWN, x, y, MK_LBUTTON);
        mouse(WM_LBUTTONUP, x, y);
        pump_messages();
    }
    void click(const char* id) {
        HELEMENT he = element(id);
        ASSERT_NE(he, nullptr) << id;
        click(he);
    }
    std::string log() const {
        std::ifstream in(data.path / "log.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::wstring> box_texts() const {
        std::vector<std::wstring> texts;
        for (const auto& b : dialogs->boxes) texts.push_back(b.text);
        return texts;
    }

    TempDir data{"dorvex-mainwin"};
    ScopedEnv data_home{"XDG_DATA_HOME", data.path.string()};
    // No session bus: the file manager is reached by its folder.
    ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", data.path.string()};
    FakePath path;
    std::shared_ptr<win32::ScriptedDialogs> dialogs = std::make_shared<win32::ScriptedDialogs>();
    std::shared_ptr<win32::RecordingLauncher> launcher = std::make_shared<win32::RecordingLauncher>();
    std::vector<std::pair<WPARAM, LPARAM>> commands;
    TestFrame* frame = nullptr;
    HWND frame_window = nullptr;
    RecordingCore* core = nullptr;
};

}  // namespace testing_support
