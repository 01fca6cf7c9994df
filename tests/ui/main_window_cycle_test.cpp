// The whole cycle through the main view, bound to the controller of the headless front end: the
// real engine, the player on the playback library's null output and simulated devices (a 700 Hz
// microphone and speakers playing 3000 Hz), driven by clicks on the page and a scripted file
// dialog. At each step the labels, the state box, the caption and the waveform show what the
// controller did. It runs in real time, as the engine's threads do.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/coreaudio/sim.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/gdi.h"
#include "platform/win32/resource.h"
#include "platform/win32/text.h"
#include "tests/support/files.h"
#include "tests/support/headless_front_end.h"
#include "tests/support/page_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tone_devices.h"
#include "ui/main_view.h"
#include "ui/time_text.h"

using namespace std::chrono_literals;
using testing_support::HeadlessFrontEnd;
using testing_support::PageWindow;

namespace {

namespace sim = coreaudio::sim;

// The waveform as painted: a pixel picture of the widget.
std::vector<std::uint32_t> picture(const CMonitor& monitor) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, monitor.width(), monitor.height());
    cairo_t* cr = cairo_create(s);
    monitor.paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    std::vector<std::uint32_t> pixels;
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < monitor.height(); ++y)
        for (int x = 0; x < monitor.width(); ++x)
            pixels.push_back(*reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) + y * stride + x * 4));
    cairo_surface_destroy(s);
    return pixels;
}

class WindowCycle : public ::testing::Test {
protected:
    WindowCycle() {
        world = testing_support::install_tone_devices();
        win32::set_executable_resources(dorvex_embedded_resources());
        win32::set_dialog_service(dialogs);
        main_settings::instance().tutorial_loaded = true;
    }
    ~WindowCycle() override {
        // The controller goes first: its callbacks reach the view.
        if (front) front->close();
        front.reset();
        view.DestroyWindow();
        host.DestroyWindow();
        win32::set_dialog_service(nullptr);
        win32::reset_thread_messages();
    }

    void start() {
        HeadlessFrontEnd::Options options;
        options.data_folder = dir.path / "data";
        front = std::make_unique<HeadlessFrontEnd>(options);
        ASSERT_TRUE(host.CreateEx(0, nullptr, L"host", WS_VISIBLE | WS_CLIPCHILDREN, 100, 100, 482, 333, nullptr,
                                  nullptr));
        ASSERT_TRUE(view.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, CRect(0, 0, 482, 333),
                                &host, AFX_IDW_PANE_FIRST));
        ASSERT_TRUE(view.bind_controller(&front->controller()));
        front->run_for(50ms);
        ASSERT_TRUE(view.waveform().ready());
        background = picture(view.waveform());
    }

    HELEMENT element(const char* id) const {
        return htmlayout::dom::element::root_element(view.m_hWnd).find_by_id(std::wstring(id, id + strlen(id)).c_str());
    }
    std::string text(const char* id) const { return PageWindow::text(element(id)); }
    std::string caption() const { return PageWindow::style(element("caption_status"), "background-color"); }
    void click(const char* id) {
        RECT r = PageWindow::location(element(id), VIEW_RELATIVE | BORDER_BOX);
        const LPARAM at = MAKELPARAM(static_cast<WORD>((r.left + r.right) / 2), static_cast<WORD>((r.top + r.bottom) / 2));
        SendMessageW(view.m_hWnd, WM_MOUSEMOVE, 0, at);
        SendMessageW(view.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(view.m_hWnd, WM_LBUTTONUP, 0, at);
    }
    ControllerState state() { return front->controller().state(); }
    bool reaches(ControllerState wanted, std::chrono::milliseconds limit) {
        return front->run_until([&] { return state() == wanted; }, limit);
    }
    // The last time the controller published, as the journal has it.
    double last_time(const std::string& kind) const {
        const auto times = front->journal().only({kind});
        return times.empty() ? -1 : std::atof(times.back().c_str() + kind.size());
    }
    double last_record_time() const { return last_time("record_time("); }
    // The tallest column of the envelope, in pixels; 0 when the waveform shows only its background.
    int envelope_height() const {
        const std::vector<std::uint32_t> now = picture(view.waveform());
        const int w = view.waveform().width();
        int tallest = 0;
        for (int x = 0; x < w; ++x) {
            int top = -1, bottom = -1;
            for (int y = 0; y < view.waveform().height(); ++y)
                if (now[y * w + x] != background[y * w + x]) {
                    if (top < 0) top = y;
                    bottom = y;
                }
            if (top >= 0) tallest = std::max(tallest, bottom - top + 1);
        }
        return tallest;
    }

    ScopedEnv null_output{"DORVEX_BASS_OUTPUT", "null"};
    testing_support::TempDir dir{"dorvex-window-cycle"};
    std::unique_ptr<sim::World> world;
    std::shared_ptr<win32::ScriptedDialogs> dialogs = std::make_shared<win32::ScriptedDialogs>();
    CWnd host;
    CMainView view;
    std::unique_ptr<HeadlessFrontEnd> front;
    std::vector<std::uint32_t> background;
};

}  // namespace

TEST_F(WindowCycle, OpenPlayRecordPauseResumeStopThroughThePage) {
    const std::string song = dir / "song.wav";
    ASSERT_EQ(testing_support::shell("sox -R -n -r 44100 -c 2 -b 16 '" + song + "' synth 2.3 sine 440 vol 0.5"), 0);
    start();
    EXPECT_EQ(text("state_box"), "Ready");

    // Open: the file dialog's answer becomes the current file, whose length the loading finds.
    dialogs->file_answers.push_back(win32::FileChoice{win32::from_utf8(song), 3});
    click("file_button");
    EXPECT_EQ(text("filename"), "song.wav");
    EXPECT_EQ(text("state_box"), "Loading");
    ASSERT_TRUE(reaches(ControllerState::idle, 5s));
    EXPECT_EQ(text("state_box"), "Ready");
    EXPECT_EQ(text("record-time-label"), "00:02");
    HELEMENT slider = element("slider0");
    EXPECT_EQ(PageWindow::attribute(slider, "time"), "2300");
    EXPECT_FALSE(PageWindow::states(slider) & STATE_DISABLED);

    // Play to the end: the time runs, then the stop sets it back.
    click("play_button");
    EXPECT_EQ(text("state_box"), "Playing");
    EXPECT_EQ(caption(), "#99cc00 #92c500 #8abd00 #92c500");
    ASSERT_TRUE(front->run_until([&] { return text("play-time-label") != "00:00"; }, 10s));
    EXPECT_EQ(text("play-time-label"), PageWindow::narrow(format_time_label(last_time("play_time(")).c_str()));
    // In milliseconds; the journal keeps six digits.
    EXPECT_NEAR(std::atoi(PageWindow::attribute(slider, "value").c_str()), last_time("play_time(") * 1000, 1.0);
    ASSERT_TRUE(reaches(ControllerState::idle, 10s));
    EXPECT_EQ(text("state_box"), "Ready");
    EXPECT_EQ(caption(), "transparent");
    EXPECT_EQ(text("play-time-label"), "00:00");
    EXPECT_EQ(envelope_height(), 0) << "playing draws no waveform";

    // A new file to record into: a name typed without extension gets the WAV filter's.
    const std::string take = dir / "take.wav";
    dialogs->file_answers.push_back(win32::FileChoice{win32::from_utf8(dir / "take"), 3});
    click("file_button");
    EXPECT_EQ(text("filename"), "take.wav");
    EXPECT_EQ(front->controller().current_path(), win32::from_utf8(take));

    click("record_button");
    ASSERT_EQ(state(), ControllerState::recording) << testing_support::read_bytes(dir / "data/log.txt");
    EXPECT_EQ(text("state_box"), "Recording");
    EXPECT_EQ(caption(), "#d33e3e");
    // A stretch of the strip, however fast this machine serves the ticks.
    ASSERT_TRUE(front->run_until([&] { return view.waveform().column() >= 40 && last_record_time() > 0.5; }, 30s));
    EXPECT_EQ(text("record-time-label"), PageWindow::narrow(format_time_label(last_record_time()).c_str()));
    float highest = 0, lowest = 0;
    for (const auto& [high, low] : front->levels()) {
        highest = std::max(highest, high);
        lowest = std::max(lowest, low);
    }
    ASSERT_GT(highest, 0.1f);
    // The envelope is as tall as the loudest levels (37 pixels a side for full scale).
    const int height = envelope_height();
    EXPECT_GE(height, static_cast<int>(37 * (highest + lowest) * 0.5f));
    EXPECT_LE(height, static_cast<int>(37 * (highest + lowest)) + 3);
    // For people to look at: the window as it paints itself while it records.
    UpdateWindow(host.m_hWnd);
    if (cairo_surface_t* painted = win32::window_surface(host.m_hWnd))
        cairo_surface_write_to_png(painted, DORVEX_BINARY_DIR "/mainwin-recording.png");

    click("pause_button");
    EXPECT_EQ(text("state_box"), "Pause (Recording)");
    EXPECT_EQ(caption(), "transparent");
    front->run_for(300ms);
    const double paused_at = last_record_time();
    const int paused_column = view.waveform().column();
    ASSERT_TRUE(front->run_until([&] { return view.waveform().column() >= paused_column + 20; }, 30s))
        << "the waveform goes on";
    EXPECT_LE(last_record_time() - paused_at, 0.15) << "the time stands still";

    click("record_button");
    EXPECT_EQ(text("state_box"), "Recording");
    EXPECT_EQ(caption(), "#d33e3e");
    EXPECT_TRUE(front->run_until([&] { return last_record_time() > paused_at + 0.4; }, 30s));

    click("stop_button");
    EXPECT_EQ(state(), ControllerState::idle);
    EXPECT_EQ(text("state_box"), "Ready");
    EXPECT_EQ(caption(), "transparent");
    EXPECT_EQ(text("filename"), "take.wav");
    EXPECT_EQ(text("record-time-label"), PageWindow::narrow(format_time_label(last_record_time()).c_str()));
    EXPECT_EQ(view.waveform().column(), -1);
    EXPECT_EQ(envelope_height(), 0) << "a stop clears the waveform";
    const double seconds = testing_support::file_seconds(take);
    EXPECT_NEAR(seconds, last_record_time(), 0.1);
    EXPECT_TRUE(dialogs->boxes.empty());
    EXPECT_EQ(dialogs->file_requests.size(), 2u);
}
