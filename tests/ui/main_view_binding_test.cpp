// The main view bound to a recording app_core: the callbacks it registers and what each does to
// the page, the time texts, the file dialog, and the failures the binding reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "tests/ui/main_window_fixture.h"
#include "ui/time_text.h"

using testing_support::MainWindow;
using testing_support::PageWindow;
using testing_support::pump_messages;

namespace {

// Each test starts with the main window already open over the recording core, and SetUp asserts
// the open, so no test body runs without a window.
class Binding : public MainWindow {
protected:
    void SetUp() override { ASSERT_TRUE(open_window()); }
    // thumb reads the slider's foreground-position-left style as an integer; std::atoi gives 0 for
    // an empty or non-numeric style, so 0 stands for both the start and no position at all.
    int thumb() const { return std::atoi(style("slider0", "foreground-position-left").c_str()); }
};

}  // namespace

// Fractions are dropped, not rounded: 59.9 gives 00:59, 3599.99 gives 59:59, and 3725.5 is 1 h 2
// min 5.5 s, shown as 1:02:05. Under an hour there are two-digit minutes; from 3600 on the hours
// lead unpadded (10 h is 10:00:00). Negative, NaN and infinite seconds all read 00:00.
TEST(TimeLabel, WholeSecondsUnderAndOverAnHour) {
    const std::vector<std::pair<double, std::wstring>> table = {
        {0, L"00:00"},       {59.9, L"00:59"},      {61, L"01:01"},
        {3599.99, L"59:59"}, {3600, L"1:00:00"},    {3725.5, L"1:02:05"},
        {36000, L"10:00:00"}, {-3, L"00:00"},       {std::nan(""), L"00:00"},
        {std::numeric_limits<double>::infinity(), L"00:00"},
    };
    // Streaming the seconds into the failure names the row that failed, since the rows carry no
    // other label.
    for (const auto& [seconds, text] : table) EXPECT_EQ(format_time_label(seconds), text) << seconds;
}

// The whole vector is compared, so a callback that is added, missing or moved in the order fails
// the test.
TEST_F(Binding, TheViewRegistersItsSevenCallbacksInOrder) {
    EXPECT_EQ(core->registered, (std::vector<std::string>{"tell_user", "play_time", "record_time", "monitor", "status",
                                                          "file_name", "file_dialog"}));
    // A null controller is refused with false.
    EXPECT_FALSE(frame->view().bind_controller(nullptr));
}

// The rows switch the state back and forth: Recording follows each other state, so its colour must
// come back after a transparent caption, not only be set once.
TEST_F(Binding, TheStateShowsInTheStateBoxAndTheCaption) {
    struct Row {
        int state;
        const char* text;
        const char* colour;
    };
    // Only Playing (a four-colour value) and Recording colour the caption; unknown states 9 and -1
    // fall back to Ready with a transparent caption.
    const std::vector<Row> table = {
        {2, "Playing", "#99cc00 #92c500 #8abd00 #92c500"},
        {0, "Ready", "transparent"},
        {3, "Recording", "#d33e3e"},
        {1, "Loading", "transparent"},
        {4, "Pause (Playing)", "transparent"},
        {3, "Recording", "#d33e3e"},
        {5, "Pause (Recording)", "transparent"},
        {3, "Recording", "#d33e3e"},
        {9, "Ready", "transparent"},
        {-1, "Ready", "transparent"},
    };
    for (const Row& row : table) {
        core->status(row.state);
        EXPECT_EQ(value_text("state_box"), row.text) << row.state;
        EXPECT_EQ(style("caption_status", "background-color"), row.colour) << row.state;
    }
    // No state, known or unknown, raises a message box.
    EXPECT_TRUE(dialogs->boxes.empty());
}

// The slider is disabled until record_time gives it a length.
TEST_F(Binding, TimesGoToTheLabelsAndTheSlider) {
    HELEMENT slider = element("slider0");
    EXPECT_TRUE(PageWindow::states(slider) & STATE_DISABLED) << "until a length is known";
    // The length of the file opened: the slider's range, and the slider can be used.
    core->record_time(130.5);
    pump_messages();
    EXPECT_EQ(value_text("record-time-label"), "02:10");
    // The time attribute holds the length in milliseconds (130.5 s is 130500), and a new length
    // sets the value back to 0.
    EXPECT_EQ(PageWindow::attribute(slider, "time"), "130500");
    EXPECT_EQ(PageWindow::attribute(slider, "value"), "0");
    EXPECT_FALSE(PageWindow::states(slider) & STATE_DISABLED);

    // play_time sets the label and the value (65.25 s is 65250 ms) at once, but the thumb only
    // moves when the posted refresh is pumped.
    core->play_time(65.25);
    EXPECT_EQ(value_text("play-time-label"), "01:05");
    EXPECT_EQ(PageWindow::attribute(slider, "value"), "65250");
    EXPECT_EQ(thumb(), 0) << "the slider moves when it gets to the posted refresh";
    pump_messages();
    // 65250 of 130500 ms is half the length, 216 of the 432-pixel track.
    EXPECT_EQ(thumb(), 216);
    // 3725.9 s is past the 130.5 s length: the thumb stops at 432, while the label still shows the
    // whole time, 1:02:05.
    core->play_time(3725.9);
    pump_messages();
    EXPECT_EQ(value_text("play-time-label"), "1:02:05");
    EXPECT_EQ(thumb(), 432) << "beyond the length: the end";
    // A zero length puts the thumb back at 0 and the length label at 00:00.
    core->record_time(0);
    pump_messages();
    EXPECT_EQ(thumb(), 0);
    EXPECT_EQ(value_text("record-time-label"), "00:00");
    EXPECT_TRUE(dialogs->boxes.empty());
}

// Only the last component of the path is shown and kept in the file attribute; the view keeps the
// whole path. A name with no folder is shown as it is.
TEST_F(Binding, TheFileNameIsShownAndItsPathKept) {
    core->file_name(L"/rec/a.mp3");
    EXPECT_EQ(value_text("filename"), "a.mp3");
    EXPECT_EQ(PageWindow::attribute(element("filename"), "file"), "a.mp3");
    EXPECT_EQ(frame->view().current_path(), L"/rec/a.mp3");
    core->file_name(L"plain.wav");
    EXPECT_EQ(value_text("filename"), "plain.wav");
}

// After two monitor calls the waveform's column is 1; the call with both flags true sets it back
// to -1 and leaves the waveform ready.
TEST_F(Binding, TheWaveformGetsTheMonitorsValues) {
    core->monitor(0.5f, 0.5f, true, false);
    core->monitor(0, 0, false, false);
    EXPECT_EQ(frame->view().waveform().column(), 1);
    core->monitor(0, 0, true, true);
    EXPECT_EQ(frame->view().waveform().column(), -1);
    EXPECT_TRUE(frame->view().waveform().ready());
}

// Scripted answers are used in order: IDOK makes a question true, IDCANCEL false. A notice (second
// argument false) shows an MB_OK box and returns true.
TEST_F(Binding, QuestionsAndNoticesGoToMessageBoxes) {
    dialogs->box_answers = {IDOK, IDCANCEL, IDOK};
    EXPECT_TRUE(core->tell_user(L"Are you sure you want to overwrite '/a.wav'?", true));
    EXPECT_FALSE(core->tell_user(L"Again?", true));
    EXPECT_TRUE(core->tell_user(L"Cannot record while Playing/Converting", false));
    ASSERT_EQ(dialogs->boxes.size(), 3u);
    EXPECT_EQ(dialogs->boxes[0].text, L"Are you sure you want to overwrite '/a.wav'?");
    EXPECT_EQ(dialogs->boxes[0].type & MB_TYPEMASK, MB_OKCANCEL);
    EXPECT_EQ(dialogs->boxes[2].type & MB_TYPEMASK, MB_OK);
}

// Filter 1 adds .mp3, 2 .ogg, 3 .wav, 4 nothing. A name that already has an extension keeps it
// (take.wav under filter 2), and the dot in the folder a.b is not taken for one. Each choice
// stores its filter as default_index and its folder as default_dir.
TEST_F(Binding, TheFileDialogAddsTheFiltersExtension) {
    struct Row {
        const char* chosen;
        DWORD filter;
        const char* answer;
    };
    const std::string folder = (data.path / "takes").string();
    const std::vector<Row> table = {
        {"take", 2, "take.ogg"},   {"take.wav", 2, "take.wav"}, {"take", 1, "take.mp3"},
        {"take", 3, "take.wav"},   {"take", 4, "take"},         {"a.b/take", 3, "a.b/take.wav"},
    };
    for (const Row& row : table) {
        const std::wstring chosen = win32::from_utf8(folder + "/" + row.chosen);
        dialogs->file_answers.push_back(win32::FileChoice{chosen, row.filter});
        EXPECT_EQ(to_ansi(core->file_dialog()), folder + "/" + row.answer) << row.chosen << " " << row.filter;
        EXPECT_EQ(main_settings::instance().default_index, static_cast<int>(row.filter));
    }
    EXPECT_EQ(main_settings::instance().default_dir, win32::from_utf8(folder + "/a.b"));

    // The dialog opens where the last choice was made, with its filter; no overwrite question of
    // its own and no check that the file exists.
    ASSERT_EQ(dialogs->file_requests.size(), table.size());
    // The last request was made after the row with filter 4 in the plain folder, so it opens there
    // with index 4; the request is for opening, not saving, and of the four flags only
    // OFN_HIDEREADONLY is set.
    const auto& last = dialogs->file_requests.back();
    EXPECT_FALSE(last.save);
    EXPECT_EQ(last.flags & (OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST),
              OFN_HIDEREADONLY);
    EXPECT_EQ(last.filter_index, 4u);
    EXPECT_EQ(last.initial_dir, win32::from_utf8(folder));
    // The filter is description and pattern pairs, in the order of the indexes 1 to 3.
    EXPECT_EQ(last.filter,
              (std::vector<std::wstring>{L"MP3 Files", L"*.mp3", L"OGG Files", L"*.ogg", L"WAV Files", L"*.wav"}));

    // Cancelled: nothing, and the settings stay.
    EXPECT_EQ(core->file_dialog(), L"");
    EXPECT_EQ(main_settings::instance().default_index, 3);
    EXPECT_EQ(main_settings::instance().default_dir, win32::from_utf8(folder + "/a.b"));
}

// With the label gone, play_time logs the missing id and shows one box, yet still moves the slider
// to 3 s, 3000 ms.
TEST_F(Binding, AMissingElementIsLoggedAndShown) {
    HTMLayoutDeleteElement(element("play-time-label"));
    core->play_time(3);
    EXPECT_NE(log().find("Default.htm :: dom ( id:play-time-label ) = nullptr"), std::string::npos);
    EXPECT_EQ(box_texts(), (std::vector<std::wstring>{L"Something went wrong!"}));
    EXPECT_EQ(PageWindow::attribute(element("slider0"), "value"), "3000") << "the rest of the update goes on";

    // The caption's colour alone is no reason for a box.
    HTMLayoutDeleteElement(element("caption_status"));
    core->status(3);
    EXPECT_NE(log().find("Default.htm :: dom ( id:caption_status ) = nullptr"), std::string::npos);
    EXPECT_EQ(value_text("state_box"), "Recording");
    EXPECT_EQ(dialogs->boxes.size(), 1u);
}

// A fixture of its own, because SetUp in Binding would assert that the window opens.
class FailedBinding : public MainWindow {};

// A registration that fails on status throws out of bind_controller; the exception is logged under
// that method's name, one box is shown and the window is not created.
TEST_F(FailedBinding, AViewThatCouldNotBeBoundIsNoWindow) {
    EXPECT_FALSE(open_window([](testing_support::RecordingCore& c) { c.failing_registration = "status"; }));
    EXPECT_NE(log().find("CMainView::bind_controller() - std::exception( cannot register status )"), std::string::npos);
    EXPECT_EQ(box_texts(), (std::vector<std::wstring>{L"Something went wrong!"}));
}
