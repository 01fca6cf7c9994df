// The main view in its frame over a recording app_core: what each button, menu item, slider seek
// and drop asks of the controller or starts outside, the first-start tutorial on the fixed-metrics
// layout, and the failures the view reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/drop.h"
#include "platform/win32/gdi.h"
#include "platform/win32/text.h"
#include "tests/ui/main_window_fixture.h"
#include "tests/ui/settings_user.h"
#include "ui/desktop_actions.h"
#include "ui/time_slider.h"

using testing_support::MainWindow;
using testing_support::PageWindow;
using testing_support::pump_messages;
using Launches = std::vector<std::vector<std::string>>;
using Commands = std::vector<std::pair<WPARAM, LPARAM>>;

namespace {

// One row per clickable element: the controller calls, the launched commands (program and
// arguments) and the system commands that clicking it must give, and nothing more.
struct Click {
    const char* id;
    std::vector<std::string> calls;
    Launches launches;
    std::vector<WPARAM> commands;
};

// The border box relative to the root, the page pixels in which the tutorial's layout is checked.
RECT box(HELEMENT he) { return PageWindow::location(he, ROOT_RELATIVE | BORDER_BOX); }
bool shown(HELEMENT he) { return PageWindow::visible(he); }

// Creates any missing parent folders, then writes one character, so the file exists and is not
// empty.
void touch(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// pavucontrol is installed on the path before the window opens, for the speaker and microphone
// icons to launch.
class View : public MainWindow {
protected:
    void SetUp() override {
        path.install("pavucontrol");
        ASSERT_TRUE(open_window());
    }
    // Clears all three records, so each table row sees only what its own click did.
    void forget() {
        core->calls.clear();
        commands.clear();
        launcher->launched.clear();
    }
    // Only the WPARAM of each recorded command is kept; the rows do not compare the LPARAM.
    std::vector<WPARAM> command_words() const {
        std::vector<WPARAM> words;
        for (const auto& c : commands) words.push_back(c.first);
        return words;
    }
    // Files dropped in the middle of the window.
    void drop(const std::vector<std::filesystem::path>& files) {
        // The drop lands at the centre of the frame in screen coordinates; pumping delivers it,
        // and afterwards no drop may be left open.
        std::vector<std::wstring> paths;
        for (const auto& f : files) paths.push_back(win32::from_utf8(f.string()));
        RECT r;
        GetWindowRect(frame_window, &r);
        ASSERT_TRUE(win32::drop_files(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, paths));
        pump_messages();
        EXPECT_EQ(win32::open_drops(), 0u);
    }
    // item starts as nullptr, so an index with no child gives nullptr.
    HELEMENT menu_item(unsigned index) {
        HELEMENT item = nullptr;
        HTMLayoutGetNthChild(element("options_menu"), index, &item);
        return item;
    }
    // Sets the value, then sends the change as a seek made by the user; the slider's handler must
    // report it handled.
    void seek_to(const wchar_t* value) {
        HELEMENT slider = element("slider0");
        HTMLayoutSetAttributeByName(slider, "value", value);
        BOOL handled = FALSE;
        HTMLayoutSendEvent(slider, EDIT_VALUE_CHANGED, slider, htmlayout::slider_seek_reason, &handled);
        EXPECT_TRUE(handled);
    }
};

}  // namespace

// Transport buttons call the controller, the window boxes send system commands, and the icons
// launch pavucontrol on tab 3 (speaker) or 4 (microphone).
TEST_F(View, EachButtonAsksForItsOwnThing) {
    const std::vector<Click> table = {
        {"record_button", {"record"}, {}, {}},
        {"file_button", {"open()"}, {}, {}},
        {"stop_button", {"stop"}, {}, {}},
        {"play_button", {"play"}, {}, {}},
        {"pause_button", {"pause"}, {}, {}},
        {"min_box", {}, {}, {SC_MINIMIZE}},
        {"max_box", {}, {}, {SC_MAXIMIZE}},
        {"close_box", {}, {}, {SC_CLOSE}},
        {"speaker_icon", {}, {{"pavucontrol", "--tab=3"}}, {}},
        {"mic_icon", {}, {{"pavucontrol", "--tab=4"}}, {}},
        // No file yet: nothing to show.
        {"filename", {}, {}, {}},
        // The menu button opens its menu and clicks nothing.
        {"help-button", {}, {}, {}},
    };
    for (const Click& c : table) {
        forget();
        click(c.id);
        EXPECT_EQ(core->calls, c.calls) << c.id;
        EXPECT_EQ(launcher->launched, c.launches) << c.id;
        EXPECT_EQ(command_words(), c.commands) << c.id;
    }
    // help-button was the last click, so its menu is still open after the loop.
    EXPECT_TRUE(shown(element("options_menu")));
    EXPECT_TRUE(dialogs->boxes.empty());
}

// With carry_out the frame carries the commands out, so the window really zooms; the second click
// then sends SC_RESTORE instead of SC_MAXIMIZE.
TEST_F(View, TheMaximiseButtonRestoresAMaximisedWindow) {
    frame->carry_out = true;
    click("max_box");
    EXPECT_TRUE(IsZoomed(frame_window));
    click("max_box");
    EXPECT_FALSE(IsZoomed(frame_window));
    EXPECT_EQ(command_words(), (std::vector<WPARAM>{SC_MAXIMIZE, SC_RESTORE}));
    // Maximised, the system buttons take the border's place: with a 1-pixel border, none moves.
    EXPECT_EQ(style("sys_boxes", "top"), "0");
}

// Clicking the name opens the file's folder, the path up to the last slash, passed to xdg-open as
// one argument with its space kept.
TEST_F(View, TheFileNameShowsTheFileInItsFolder) {
    core->file_name(L"/rec/a b/take.mp3");
    EXPECT_EQ(value_text("filename"), "take.mp3");
    EXPECT_EQ(frame->view().current_path(), L"/rec/a b/take.mp3");
    forget();
    click("filename");
    EXPECT_EQ(launcher->launched, (Launches{{"xdg-open", "/rec/a b"}}));
}

// The log lives under the data path in Dorvex/log.txt. Item 1 opens the log and item 3 the support
// page beside the program; each click closes the menu and calls nothing in the controller.
TEST_F(View, TheOptionsMenu) {
    const std::string log_file = (data.path / "Dorvex/log.txt").string();
    const std::vector<std::pair<unsigned, Launches>> table = {
        {1, {{"xdg-open", log_file}}},
        {3, {{"xdg-open", testing_support::support_page_beside_this_program()}}},
    };
    for (const auto& [index, launches] : table) {
        forget();
        click("help-button");
        ASSERT_TRUE(shown(element("options_menu")));
        click(menu_item(index));
        EXPECT_FALSE(shown(element("options_menu")));
        EXPECT_EQ(launcher->launched, launches) << index;
        EXPECT_TRUE(core->calls.empty());
    }
    // "Settings" runs the settings dialog, here cancelled.
    click("help-button");
    using testing_support::SettingsUser;
    // The user callback is run on the settings dialog when it appears; found shows it appeared and
    // left_open false that cancel closed it.
    SettingsUser user([](HWND dialog) { SettingsUser::click(dialog, SettingsUser::element(dialog, "cancel-button")); });
    click(menu_item(0));
    EXPECT_TRUE(user.found);
    EXPECT_FALSE(user.left_open);
    EXPECT_FALSE(shown(element("options_menu")));
}

// A length of 120 s is given first, because the slider stays disabled without one.
TEST_F(View, TheSliderSeeksToItsValueInSeconds) {
    core->record_time(120.0);
    pump_messages();
    EXPECT_FALSE(PageWindow::states(element("slider0")) & STATE_DISABLED);
    // The value is in milliseconds, so 90500 seeks to 90.5 s; a value that is not a number still
    // seeks, to 0.
    seek_to(L"90500");
    seek_to(L"soon");
    seek_to(L"0");
    EXPECT_EQ(core->calls, (std::vector<std::string>{"set_position(90.5)", "set_position(0)", "set_position(0)"}));

    // Dragged: 100 pixels into the slider is 93 of its 432-pixel track.
    forget();
    // Press, move and release make one set_position, on release, not one per mouse message.
    RECT r = PageWindow::location(element("slider0"), VIEW_RELATIVE | BORDER_BOX);
    const int y = (r.top + r.bottom) / 2;
    mouse(WM_LBUTTONDOWN, r.left + 100, y, MK_LBUTTON);
    mouse(WM_MOUSEMOVE, r.left + 100, y, MK_LBUTTON);
    mouse(WM_LBUTTONUP, r.left + 100, y);
    // 120000 ms × 93 / 432 = 25833.3 ms, reported as 25.833 s.
    EXPECT_EQ(core->calls, (std::vector<std::string>{"set_position(25.833)"}));  // 120000 * 93 / 432 ms
}

// While the left button is held at 200 pixels in, the time popup is shown.
TEST_F(View, LosingTheMouseDuringADragSeeksNothing) {
    core->record_time(120.0);
    pump_messages();
    RECT r = PageWindow::location(element("slider0"), VIEW_RELATIVE | BORDER_BOX);
    const int y = (r.top + r.bottom) / 2;
    mouse(WM_LBUTTONDOWN, r.left + 200, y, MK_LBUTTON);
    ASSERT_TRUE(PageWindow::states(element("poptime")) & STATE_POPUP);
    // A box comes up over the window and takes the mouse.
    CWnd box;
    ASSERT_TRUE(box.CreateEx(0, nullptr, L"box", WS_POPUP | WS_VISIBLE, 10, 10, 100, 50, nullptr, nullptr));
    SetCapture(box.m_hWnd);
    // Once another window takes the capture, the popup closes and the slider is no longer active,
    // so the later release at the same spot seeks nothing.
    EXPECT_FALSE(PageWindow::states(element("poptime")) & STATE_POPUP);
    EXPECT_FALSE(PageWindow::states(element("slider0")) & STATE_ACTIVE);
    ReleaseCapture();
    mouse(WM_LBUTTONUP, r.left + 200, y);
    box.DestroyWindow();
    EXPECT_TRUE(core->calls.empty());
    EXPECT_EQ(std::atoi(style("slider0", "foreground-position-left").c_str()), 0) << "the thumb back at the start";
}

// The core records the call before it throws; on_event logs the exception and shows one box.
TEST_F(View, AFailureInTheControllerIsLoggedAndShown) {
    core->failure = "the engine is gone";
    click("play_button");
    EXPECT_EQ(core->calls, (std::vector<std::string>{"play"}));
    EXPECT_NE(log().find("CMainView::on_event() - std::exception( the engine is gone )"), std::string::npos);
    EXPECT_EQ(box_texts(), (std::vector<std::wstring>{L"Something went wrong!"}));
}

// Extensions match without case (A.MP3) and only the last one counts (a.mp3.txt is refused, as is
// .flac). Of several files only the first playable one is opened, and a missing one is skipped. In
// tree, b/c/deep.wav is found before b/later.mp3 and z.ogg, since c sorts before later.mp3. In
// loop the link again is met before song.ogg and passed over.
TEST_F(View, DroppedFilesAndFolders) {
    const std::filesystem::path d = data.path / "drops";
    touch(d / "A.MP3");
    touch(d / "a.mp3.txt");
    touch(d / "a.flac");
    touch(d / "x.wav");
    touch(d / "y.mp3");
    touch(d / "z.ogg");
    // Depth first, by name: "b" is searched before "z.ogg" is met.
    touch(d / "tree/a.txt");
    touch(d / "tree/b/c/deep.wav");
    touch(d / "tree/b/later.mp3");
    touch(d / "tree/z.ogg");
    // A link back up is neither followed nor taken.
    touch(d / "loop/song.ogg");
    std::filesystem::create_directory_symlink(d / "loop", d / "loop/again");
    std::filesystem::create_directories(d / "only_a_loop");
    std::filesystem::create_directory_symlink(d / "only_a_loop", d / "only_a_loop/again");
    std::filesystem::create_directory_symlink(d / "tree/b", d / "linked");
    // A path longer than Windows' 260 characters is taken whole.
    std::filesystem::path deep = d;
    // Six names of 50 characters add over 300 characters, past the 260 limit.
    for (int i = 0; i < 6; ++i) deep /= std::string(50, char('k' + i));
    touch(deep / "long.wav");

    const std::vector<std::pair<std::vector<std::filesystem::path>, std::vector<std::string>>> table = {
        {{d / "A.MP3"}, {"open(" + (d / "A.MP3").string() + ")"}},
        {{d / "a.mp3.txt"}, {}},
        {{d / "a.flac"}, {}},
        {{d / "x.wav", d / "y.mp3", d / "z.ogg"}, {"open(" + (d / "x.wav").string() + ")"}},
        {{d / "missing.mp3", d / "z.ogg"}, {"open(" + (d / "z.ogg").string() + ")"}},
        {{d / "a.flac", d / "tree"}, {"open(" + (d / "tree/b/c/deep.wav").string() + ")"}},
        {{d / "loop"}, {"open(" + (d / "loop/song.ogg").string() + ")"}},
        {{d / "only_a_loop"}, {}},
        // A dropped link to a folder is the folder.
        {{d / "linked"}, {"open(" + (d / "linked/c/deep.wav").string() + ")"}},
        {{deep / "long.wav"}, {"open(" + (deep / "long.wav").string() + ")"}},
    };
    for (const auto& [files, calls] : table) {
        forget();
        drop(files);
        EXPECT_EQ(core->calls, calls) << files.front();
    }
    // A failure while opening is logged, nothing shown.
    core->failure = "cannot open";
    drop({d / "y.mp3"});
    EXPECT_NE(log().find("CMainView::OnDropFiles - std::exception( cannot open )"), std::string::npos);
    EXPECT_TRUE(dialogs->boxes.empty());
}

class Tutorial : public MainWindow {};

// tutorial_loaded false makes the window open on the tutorial instead of the controls.
TEST_F(Tutorial, OnTheFirstStartItLeadsThroughTheControlsOnce) {
    main_settings::instance().tutorial_loaded = false;
    ASSERT_TRUE(open_window());
    EXPECT_FALSE(shown(element("client_section")));
    EXPECT_TRUE(shown(element("tutorial_section")));

    const int page_width = box(root()).right;
    // The positions below hold only for this 482-pixel page.
    ASSERT_EQ(page_width, 482);
    HELEMENT zero = element("step_zero");
    ASSERT_TRUE(shown(zero));
    // 340 inside 12 pixels of padding a side is 364 wide, and its left edge is at (482 − 340) / 2
    // = 71.
    EXPECT_EQ(box(zero).right - box(zero).left, 340 + 2 * 12) << "340 wide inside its padding";
    EXPECT_EQ(box(zero).left, (482 - 340) / 2);
    EXPECT_EQ(box(zero).top, PageWindow::location(element("tutorial_section"), ROOT_RELATIVE | CONTENT_BOX).top + 50);
    // For people to look at: the first step as the window paints it.
    UpdateWindow(frame_window);
    // window_surface may give null, and then no picture is written.
    if (cairo_surface_t* painted = win32::window_surface(frame_window))
        cairo_surface_write_to_png(painted, DORVEX_BINARY_DIR "/mainwin-tutorial.png");

    click("tutorial_zero");
    EXPECT_FALSE(shown(zero));
    HELEMENT one = element("step_one");
    ASSERT_TRUE(shown(one));
    EXPECT_EQ(box(one).left, 16);
    EXPECT_EQ(box(one).top, 72);

    click("tutorial_one");
    EXPECT_FALSE(shown(one));
    HELEMENT two = element("step_two");
    ASSERT_TRUE(shown(two));
    EXPECT_EQ(box(two).top, 72);
    // The right edge is at 466, and the mic arrow starts 80 pixels in from the step's left edge.
    EXPECT_EQ(box(two).right, 482 - 16) << "its right edge 16 pixels from the page's";
    EXPECT_EQ(box(element("mic_arrow")).left - box(two).left, 80);

    click("tutorial_two");
    EXPECT_FALSE(shown(two));
    HELEMENT three = element("step_three");
    ASSERT_TRUE(shown(three));
    const RECT file = PageWindow::location(element("file_button"), ROOT_RELATIVE | CONTENT_BOX);
    // The step's bottom is 18 pixels above the top of the file button's content box, and its left
    // is 10 pixels left of it.
    EXPECT_EQ(box(three).bottom, file.top - 18) << "18 pixels above the file button";
    EXPECT_EQ(box(three).left, file.left - 10);

    click("tutorial_three");
    EXPECT_FALSE(shown(three));
    HELEMENT final_step = element("step_final");
    ASSERT_TRUE(shown(final_step));
    const RECT record = PageWindow::location(element("record_button"), ROOT_RELATIVE | CONTENT_BOX);
    EXPECT_EQ(box(final_step).bottom, record.top - 18);
    EXPECT_EQ(box(final_step).left, record.left - 10);

    // The flag stays false through every step and is set only by the last button, which also swaps
    // the sections back; no step calls the controller.
    EXPECT_FALSE(main_settings::instance().tutorial_loaded);
    click("tutorial_finished");
    EXPECT_TRUE(main_settings::instance().tutorial_loaded);
    EXPECT_FALSE(shown(element("tutorial_section")));
    EXPECT_TRUE(shown(element("client_section")));
    EXPECT_TRUE(core->calls.empty());

    // The next start goes straight to the controls.
    frame->DestroyWindow();
    ASSERT_TRUE(open_window());
    EXPECT_TRUE(shown(element("client_section")));
    EXPECT_FALSE(shown(element("tutorial_section")));
}

class MissingPage : public MainWindow {};

// IS_INTRESOURCE is checked first because a numeric id cannot be read as a string; only the
// resource named Default is left out, which the assert checks by a count of exactly one fewer.
TEST_F(MissingPage, AWindowWithoutItsPageIsNotCreated) {
    const win32::ResourceTable& all = dorvex_embedded_resources();
    std::vector<win32::EmbeddedResource> kept;
    for (std::size_t i = 0; i < all.resource_count; ++i) {
        const auto& r = all.resources[i];
        if (IS_INTRESOURCE(r.name) || std::wstring(r.name) != L"Default") kept.push_back(r);
    }
    ASSERT_EQ(kept.size() + 1, all.resource_count);
    const win32::ResourceTable without{kept.data(), kept.size(), all.strings, all.string_count};
    win32::set_executable_resources(without);
    EXPECT_FALSE(open_window());
    // The full table is put back before the log is checked, so a failed check cannot leave later
    // tests without the page.
    win32::set_executable_resources(all);
    EXPECT_NE(log().find("CMainView::OnCreate - LoadHtmlResource(L\"Default\")"), std::string::npos);
}
