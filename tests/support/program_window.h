// The dorvex program's main window as another program on the display sees it: where its page's
// elements stand (the page "Default" laid out in this process at the window's first size), and a
// user who answers the file dialog that record opens for a new file's name.
//
// Header only: include it from the test programs and benchmarks that drive the program on a
// display (they link the page engine, the program's resources, X11 and Xtst).
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/page_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb.h"

namespace testing_support {

// The main window's first size: the page's 480 pixels and a border on each side, its least height.
constexpr int main_window_width = 482;
constexpr int main_window_height = 333;
// Where it opens the first time: centred on the 1280 by 800 screen of XvfbServer.
constexpr int main_window_x = (1280 - main_window_width) / 2;
constexpr int main_window_y = (800 - main_window_height) / 2;
// The caption status's colour while recording.
constexpr unsigned long recording_red = 0xD33E3E;

inline POINT middle(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The waveform's background: the zero line across its middle (row 38 of the widget), between its
// grid's columns, and the line's colour.
constexpr unsigned long waveform_midline_colour = 0xC6D3DC;
inline POINT waveform_midline(const RECT& monitor) { return POINT{monitor.left + 20, monitor.top + 38}; }

inline RECT border_box(HELEMENT he) { return PageWindow::location(he, VIEW_RELATIVE | BORDER_BOX); }

// The boxes in the window's own coordinates; the options menu's first item once the menu is open.
struct MainWindowBoxes {
    RECT caption_status, record, stop, play, pause, file, options, settings_item, monitor, min_box, close_box;

    // Lays the page out in a window of this process, which is gone when it returns.
    static MainWindowBoxes lay_out() {
        PageWindow page(main_window_width, main_window_height);
        MainWindowBoxes b{};
        if (!page.load_program_page("Default")) return b;
        b.caption_status = border_box(page.by_id("caption_status"));
        b.record = border_box(page.by_id("record_button"));
        b.stop = border_box(page.by_id("stop_button"));
        b.play = border_box(page.by_id("play_button"));
        b.pause = border_box(page.by_id("pause_button"));
        b.file = border_box(page.by_id("file_button"));
        b.options = border_box(page.by_id("help-button"));
        b.monitor = border_box(page.by_id("monitor"));
        b.min_box = border_box(page.by_id("min_box"));
        b.close_box = border_box(page.by_id("close_box"));
        page.click(page.by_id("help-button"));
        HELEMENT first = nullptr;
        HTMLayoutGetNthChild(page.by_id("options_menu"), 0, &first);
        b.settings_item = border_box(first);
        return b;
    }
};

// Waits for the program's file dialog ("Open"), types `name` into its name field (which has the
// keyboard where the pointer stands) and presses Return, again until the dialog is gone; false
// when it did not come or did not go within the guard.
// `accepted_at`, when given, gets the time of the first Return: nothing that the answer starts
// can have started before it (a busy program takes longer to close the dialog than the Returns
// that follow take to come).
inline bool answer_file_dialog(XInput& x, const std::string& name,
                               std::chrono::milliseconds guard = std::chrono::milliseconds(10000),
                               std::chrono::steady_clock::time_point* accepted_at = nullptr) {
    XRectangle chooser{};
    if (!wait_until([&] { return x.find_window("Open", &chooser) != 0; }, guard, std::chrono::milliseconds(20)))
        return false;
    // At its place: the keys go to the window under the pointer, and a dialog may still be placed
    // again once it knows its size.
    if (!wait_until(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                XRectangle now{};
                const bool same = x.find_window("Open", &now) != 0 && now.x == chooser.x && now.y == chooser.y &&
                                  now.width == chooser.width && now.height == chooser.height;
                chooser = now;
                return same;
            },
            guard))
        return false;
    x.move(chooser.x + chooser.width / 2, chooser.y + 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x.type(name);
    // Return accepts the name once the chooser has taken it in.
    bool first = true;
    return wait_until(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (accepted_at != nullptr && std::exchange(first, false)) *accepted_at = std::chrono::steady_clock::now();
            x.key(XK_Return, true);
            x.key(XK_Return, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return x.find_window("Open") == 0;
        },
        guard);
}

}  // namespace testing_support
