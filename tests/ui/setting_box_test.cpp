// The settings dialog on the program's "SettingBox" page, run modally over a settings object of the
// test's own and worked from inside its loop as a user would (the mouse on drop-downs, radios and
// buttons, or a control given a value and told of it as the page's own controls tell): what it
// shows, what OK, Apply and Cancel store, the tabs, a page that lacks a control, and a recording
// started after OK.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings_manager.h"
#include "common/logging.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/gdi.h"
#include "tests/support/controller_fixtures.h"
#include "tests/support/message_pump.h"
#include "tests/support/page_fixture.h"
#include "tests/support/shell_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/settings_user.h"
#include "ui/setting_box.h"

using testing_support::PageWindow;
using testing_support::SettingsUser;

namespace {

HELEMENT by_id(HWND view, const std::string& id) { return SettingsUser::element(view, id); }
void click(HWND view, HELEMENT he) { SettingsUser::click(view, he); }
void click(HWND view, const std::string& id) { click(view, by_id(view, id)); }
int value(HWND view, const std::string& id) { return PageWindow::int_value(by_id(view, id)); }
// Apply counts as enabled when the STATE_DISABLED bit is clear in its states.
bool apply_enabled(HWND view) { return (PageWindow::states(by_id(view, "apply-button")) & STATE_DISABLED) == 0; }
// The computed CSS display of an element, "block" or "none" for the mode rows.
std::string display(HWND view, const std::string& id) { return PageWindow::style(by_id(view, id), "display"); }

// The tab of a format (1 WAV, 2 MP3, 3 OGG) chosen in the list with the mouse.
void show_tab(HWND view, UINT format) {
    // menu-list's first child is a group that holds the format options in order, so format 1 to 3
    // maps to child index 0 to 2; the format must be in that range.
    HELEMENT group = nullptr, option = nullptr;
    HTMLayoutGetNthChild(by_id(view, "menu-list"), 0, &group);
    HTMLayoutGetNthChild(group, format - 1, &option);
    click(view, option);
}

// A control given a value and told of it, as the page's controls do when the user changes them.
void change(HWND view, const std::string& id, int n, UINT type = T_INT) {
    // Setting the value alone does not reach the dialog; the change notice that follows is what
    // enables Apply and marks the page changed.
    PageWindow::set_int_value(by_id(view, id), n, type);
    PageWindow::tell_changed(by_id(view, id));
}

// The option at `index` of a drop-down chosen with the mouse.
void choose(HWND view, const std::string& id, UINT index) {
    HELEMENT select = by_id(view, id);
    // The first click opens the drop-down, and the option is then clicked by its 0-based child
    // index.
    click(view, select);
    HELEMENT option = nullptr;
    HTMLayoutGetNthChild(select, index, &option);
    click(view, option);
}

// The format values of the settings, for comparing.
std::vector<unsigned> formats(const main_settings& s) {
    // Thirteen values in a fixed order, so two snapshots compare with one EXPECT_EQ.
    return {s.mp3_vbr,     s.mp3_frq, s.mp3_chn,  s.mp3_bitrate, s.mp3_vbrquality, s.ogg_frq, s.ogg_chn,
            s.ogg_quality, s.m4a_frq, s.m4a_chn,  s.m4a_quality, s.wav_frq,         s.wav_chn};
}

class SettingsDialog : public ::testing::Test {
protected:
    // The scripted dialog service takes the program's error boxes into dialogs->boxes instead of
    // showing them.
    SettingsDialog() {
        win32::set_dialog_service(dialogs);
        init_logging((tmp.path / "log.txt").wstring());
    }
    ~SettingsDialog() override {
        // The destructor body runs before members are destroyed, so logging stops before tmp,
        // declared first and destroyed last, removes the log's folder.
        disable_logging();
        win32::set_dialog_service(nullptr);
        win32::reset_thread_messages();
    }

    std::vector<std::string> log() const { return testing_support::log_messages((tmp.path / "log.txt").string()); }

    testing_support::TempDir tmp{"dorvex-settings-dialog"};
    testing_support::ProgramResources resources;
    std::shared_ptr<win32::ScriptedDialogs> dialogs = std::make_shared<win32::ScriptedDialogs>();
    // A settings object of the test's own, handed to the dialog; the singleton is left alone.
    main_settings settings;
};

}  // namespace

TEST_F(SettingsDialog, OpensWithTheSettingsInTheControlsAndApplyDisabled) {
    struct Case {
        unsigned vbr;
        const char* shown_row;
        const char* hidden_row;
    } cases[] = {{0, "normal_mode", "vbr_mode"}, {1, "vbr_mode", "normal_mode"}};
    for (const Case& c : cases) {
        settings.mp3_vbr = c.vbr;
        settings.mp3_frq = 44100;
        settings.mp3_chn = 1;
        settings.mp3_bitrate = 192;
        settings.mp3_vbrquality = 3;
        settings.ogg_frq = 22050;
        settings.ogg_chn = 1;
        settings.ogg_quality = 7;
        settings.wav_frq = 48000;
        settings.wav_chn = 1;
        // Taken after the filling, so the comparison after OK shows that opening and closing
        // stored nothing.
        const auto before = formats(settings);
        SettingsUser user([&](HWND view) {
            EXPECT_EQ(value(view, "mp3_frq"), 44100);
            EXPECT_EQ(value(view, "mp3_chn"), 1);
            // Only one radio is on: mode0 for plain bitrate, mode1 for VBR, and mp3_vbr picks
            // which row is displayed.
            EXPECT_EQ(value(view, "mode0"), c.vbr == 0 ? 1 : 0);
            EXPECT_EQ(value(view, "mode1"), c.vbr == 1 ? 1 : 0);
            EXPECT_EQ(display(view, c.shown_row), "block");
            EXPECT_EQ(display(view, c.hidden_row), "none");
            EXPECT_EQ(value(view, "mp3_normal_bitrate"), 192);
            EXPECT_EQ(value(view, "mp3_vbr_quality"), 3);
            EXPECT_EQ(value(view, "ogg_frq"), 22050);
            EXPECT_EQ(value(view, "ogg_chn"), 1);
            EXPECT_EQ(value(view, "ogg_select"), 7);
            EXPECT_EQ(value(view, "wav_frq"), 48000);
            EXPECT_EQ(value(view, "wav_chn"), 1);
            EXPECT_FALSE(apply_enabled(view)) << "the filling is no change";
            // The dialog opens with the focus on OK.
            EXPECT_TRUE(PageWindow::states(by_id(view, "ok-button")) & STATE_FOCUS);
            click(view, "ok-button");
        });
        EXPECT_EQ(SettingsUser::run(settings), IDOK);
        // left_open false means the dialog was closed from within the user's script.
        EXPECT_FALSE(user.left_open);
        EXPECT_EQ(formats(settings), before) << "OK without a change writes nothing";
    }
    EXPECT_TRUE(dialogs->boxes.empty());
}

// For each drop-down, the value filled in from a fresh settings object must equal the value
// attribute of one of its options, or the control could not show it.
TEST_F(SettingsDialog, TheBuiltInDefaultsAreAmongThePagesOptions) {
    SettingsUser user([&](HWND view) {
        for (const char* id : {"mp3_frq", "mp3_chn", "mp3_normal_bitrate", "mp3_vbr_quality", "ogg_frq", "ogg_chn",
                               "ogg_select", "wav_frq", "wav_chn"}) {
            HELEMENT select = by_id(view, id);
            // Compared as text, since the option's value attribute is read as a string.
            const std::string chosen = std::to_string(value(view, id));
            UINT count = 0;
            HTMLayoutGetChildrenCount(select, &count);
            bool found = false;
            for (UINT i = 0; i < count; ++i) {
                HELEMENT option = nullptr;
                HTMLayoutGetNthChild(select, i, &option);
                found = found || PageWindow::attribute(option, "value") == chosen;
            }
            EXPECT_TRUE(found) << id << " " << chosen;
        }
        click(view, "cancel-button");
    });
    EXPECT_EQ(SettingsUser::run(settings), IDCANCEL);
}

TEST_F(SettingsDialog, AChangeEnablesApplyWhichStoresAndCancelThenKeepsIt) {
    SettingsUser user([&](HWND view) {
        EXPECT_FALSE(apply_enabled(view));
        // Option index 1 of wav_frq is 11025 Hz.
        choose(view, "wav_frq", 1);  // 11025 Hz
        EXPECT_EQ(value(view, "wav_frq"), 11025);
        EXPECT_TRUE(apply_enabled(view));
        click(view, "apply-button");
        // Apply stores at once and disables itself again until the next change.
        EXPECT_FALSE(apply_enabled(view));
        EXPECT_EQ(settings.wav_frq, 11025u);
        // Changed again, and cancelled: what was applied stays.
        choose(view, "wav_chn", 0);
        EXPECT_TRUE(apply_enabled(view));
        click(view, "cancel-button");
    });
    EXPECT_EQ(SettingsUser::run(settings), IDCANCEL);
    EXPECT_EQ(settings.wav_frq, 11025u);
    // Still 2, the value from before the change that was cancelled.
    EXPECT_EQ(settings.wav_chn, 2u);
}

TEST_F(SettingsDialog, ItsCaptionBandShowsTheTitleMovesTheDialogAndItsCloseBoxCancels) {
    const auto before = formats(settings);
    SettingsUser user([&](HWND view) {
        testing_support::expect_caption_band(GetParent(view));
        // A change comes first, so the check below shows that the close box stores nothing even
        // when something was changed.
        change(view, "wav_frq", 44100);
        click(view, "close_box");
    });
    EXPECT_EQ(SettingsUser::run(settings), IDCANCEL);
    EXPECT_TRUE(user.found);
    EXPECT_FALSE(user.left_open);
    EXPECT_EQ(formats(settings), before) << "closed as cancelled: nothing stored";
}

TEST_F(SettingsDialog, CancelStoresNothing) {
    const auto before = formats(settings);
    SettingsUser user([&](HWND view) {
        // The changes span the MP3 and OGG controls, and none of them survives Cancel.
        show_tab(view, 2);
        choose(view, "mp3_frq", 0);
        click(view, "mode1");
        change(view, "ogg_select", 9);
        EXPECT_TRUE(apply_enabled(view));
        click(view, "cancel-button");
    });
    EXPECT_EQ(SettingsUser::run(settings), IDCANCEL);
    EXPECT_EQ(formats(settings), before);
}

// Each case starts from fresh settings, changes one control and presses OK; the stored value is
// held to its range, e.g. wav_frq 96000 becomes 48000 and 4000 becomes 8000, ogg_frq -5 becomes
// 8000, channels go to 1 or 2, bitrate to 8..320, VBR quality to 0..9 and OGG quality at most 10.
TEST_F(SettingsDialog, OkStoresEachValueLimitedToItsRange) {
    struct Case {
        const char* id;
        int given;
        unsigned main_settings::*setting;
        unsigned stored;
    } cases[] = {
        {"wav_frq", 96000, &main_settings::wav_frq, 48000},   {"wav_frq", 4000, &main_settings::wav_frq, 8000},
        {"mp3_frq", 44100, &main_settings::mp3_frq, 44100},   {"ogg_frq", -5, &main_settings::ogg_frq, 8000},
        {"wav_chn", 0, &main_settings::wav_chn, 1},           {"mp3_chn", 5, &main_settings::mp3_chn, 2},
        {"ogg_chn", 1, &main_settings::ogg_chn, 1},           {"mp3_normal_bitrate", 500, &main_settings::mp3_bitrate, 320},
        {"mp3_normal_bitrate", 2, &main_settings::mp3_bitrate, 8}, {"mp3_vbr_quality", 12, &main_settings::mp3_vbrquality, 9},
        {"mp3_vbr_quality", -3, &main_settings::mp3_vbrquality, 0}, {"ogg_select", 11, &main_settings::ogg_quality, 10},
    };
    for (const Case& c : cases) {
        main_settings fresh;
        SettingsUser user([&](HWND view) {
            // No tab is chosen first, so controls on tabs that are not shown are read as well.
            change(view, c.id, c.given);
            click(view, "ok-button");
        });
        EXPECT_EQ(SettingsUser::run(fresh), IDOK);
        EXPECT_EQ(fresh.*c.setting, c.stored) << c.id << " " << c.given;
        // m4a_quality has no control here, so it keeps its fresh value of 200 whatever else is
        // stored.
        EXPECT_EQ(fresh.m4a_quality, 200u);
    }
}

TEST_F(SettingsDialog, TheModeRadiosMakeTheVbrFlag) {
    struct Case {
        int normal;
        int vbr;
        unsigned stored;
    } cases[] = {{1, 0, 0}, {0, 1, 1}, {0, 0, 0}};  // the page keeps the two radios from being on together
    for (const Case& c : cases) {
        // The flag starts at the opposite of the expected value, so a store that does not happen
        // shows up.
        settings.mp3_vbr = c.stored == 1 ? 0 : 1;
        SettingsUser user([&](HWND view) {
            // The radios are set without a change notice, so they are only read when OK stores.
            PageWindow::set_int_value(by_id(view, "mode0"), c.normal, T_BOOL);
            PageWindow::set_int_value(by_id(view, "mode1"), c.vbr, T_BOOL);
            // OK with no change writes nothing, so this told change is what makes OK store the
            // radios too.
            change(view, "wav_chn", 1);
            click(view, "ok-button");
        });
        SettingsUser::run(settings);
        EXPECT_EQ(settings.mp3_vbr, c.stored) << c.normal << c.vbr;
    }
    // With the mouse: the radio shows its row and tells the dialog.
    settings.mp3_vbr = 0;
    SettingsUser user([&](HWND view) {
        show_tab(view, 2);
        // The MP3 tab is shown first so that the radio can be clicked.
        click(view, "mode1");
        EXPECT_EQ(display(view, "vbr_mode"), "block");
        EXPECT_EQ(display(view, "normal_mode"), "none");
        EXPECT_TRUE(apply_enabled(view));
        click(view, "ok-button");
    });
    SettingsUser::run(settings);
    EXPECT_EQ(settings.mp3_vbr, 1u);
}

TEST_F(SettingsDialog, TheListShowsTheTabOfEachFormat) {
    SettingsUser user([&](HWND view) {
        const char* const tabs[] = {"wav-option", "mp3-option", "ogg-option"};
        for (UINT format : {2u, 3u, 1u}) {
            show_tab(view, format);
            // menu-list's value is the number of the chosen format.
            EXPECT_EQ(value(view, "menu-list"), static_cast<int>(format));
            for (UINT t = 0; t < 3; ++t) {
                // Each tab is found by its name attribute; only the tab at index format - 1 is
                // visible.
                HELEMENT tab = testing_support::MessageBoxUser::select(view, (std::string("[name=") + tabs[t] + "]").c_str());
                EXPECT_EQ(PageWindow::visible(tab), t + 1 == format) << tabs[t] << " for the choice " << format;
            }
        }
        EXPECT_FALSE(apply_enabled(view)) << "choosing a format changes no setting";
        show_tab(view, 2);
        // The view is repainted before the window is captured, so the picture shows the MP3 tab
        // just chosen.
        InvalidateRect(view, nullptr, FALSE);
        UpdateWindow(view);
        cairo_surface_t* shot = win32::window_surface(GetParent(view));
        ASSERT_NE(shot, nullptr);
        cairo_surface_write_to_png(shot, DORVEX_BINARY_DIR "/ui-settings-dialog.png");
        click(view, "cancel-button");
    });
    EXPECT_EQ(SettingsUser::run(settings), IDCANCEL);
}

TEST_F(SettingsDialog, AControlThatCannotBeReadKeepsItsStoredValue) {
    // The page without the OGG quality list, and with channel choices that are no numbers.
    std::string page = testing_support::program_resource("SettingBox", "HTML");
    // The OGG quality field is cut out from its opening div through the first "</div>" after its
    // select; the 6 added is the length of "</div>".
    std::size_t from = page.find("<div class=\"field\"><span class=\"label\">Quality:</span><select id=\"ogg_select\">");
    std::size_t to = page.find("</div>", page.find("</select>", from)) + 6;
    ASSERT_NE(from, std::string::npos);
    page.erase(from, to - from);
    for (std::string choice : {"1", "2"}) {
        std::size_t at = page.find("<option value=\"" + choice + "\"", page.find("id=\"wav_chn\""));
        // 16 + choice.size() covers `<option value="`, which is 15 characters, then the choice and
        // its closing quote; the search starts at wav_chn, so the options of other lists are left
        // alone.
        page.replace(at, 16 + choice.size(), "<option value=\"channels-" + choice + "\"");
    }
    // The altered page stands in for the program's SettingBox page.
    testing_support::ProgramResources broken({{L"SettingBox", page}}, {L"SettingBox"});
    settings.ogg_quality = 7;
    settings.wav_chn = 1;
    SettingsUser user([&](HWND view) {
        choose(view, "wav_frq", 4);  // 48000 Hz
        choose(view, "wav_chn", 0);  // "channels-1"
        click(view, "ok-button");
    });
    EXPECT_EQ(SettingsUser::run(settings), IDOK);
    EXPECT_EQ(settings.wav_frq, 48000u) << "the others are stored";
    EXPECT_EQ(settings.ogg_quality, 7u);
    // The control that is missing and the one whose value is not a number keep their stored
    // values, while the readable ones are stored.
    EXPECT_EQ(settings.wav_chn, 1u);
    // Once when the dialog opened (the list is missing), once for OK.
    ASSERT_EQ(dialogs->boxes.size(), 2u);
    for (const auto& box : dialogs->boxes) EXPECT_EQ(box.text, L"Something went wrong!");
    auto messages = log();
    // Two lines for the missing list, one when the dialog opened and one at OK; the wav_chn line
    // comes only at OK.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "SettingBox.htm :: dom ( id:ogg_select ) = nullptr"), 2);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "SettingBox.htm :: value ( id:wav_chn ) is no number"), 1);
}

TEST_F(SettingsDialog, WithoutItsPageTheDialogIsNotMade) {
    testing_support::ProgramResources without_page({}, {L"SettingBox"});
    SettingsUser user([](HWND) {});
    // Without its page, run returns -1 and the user's script never runs.
    EXPECT_EQ(SettingsUser::run(settings), -1);
    auto messages = log();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "CSettingBoxView::OnCreate->LoadHtmlResource(L\"SettingBox\")"),
              messages.end());
}

namespace {

// Supplies a scripted front end with its settings, a folder, the controller and a journal of the
// engine's commands.
class SettingsThenRecording : public controller_fixtures::ScriptedController {};

}  // namespace

TEST_F(SettingsThenRecording, TheNextRecordingUsesTheOptionsChosen) {
    testing_support::ProgramResources resources;
    SettingsUser user([&](HWND view) {
        show_tab(view, 2);
        choose(view, "mp3_frq", 5);  // 48000 Hz
        choose(view, "mp3_chn", 0);  // mono
        click(view, "mode1");
        choose(view, "mp3_vbr_quality", 3);
        click(view, "ok-button");
    });
    // The dialog stores into the settings the controller will record with.
    EXPECT_EQ(SettingsUser::run(front->settings()), IDOK);
    const std::string target = dir / "take.mp3";
    // The file name the front end is to answer with; it ends the engine's command line, in quotes.
    front->answer_dialog(to_wide(target));
    controller().record();
    EXPECT_EQ(journal().only({"engine(record"}),
              std::vector<std::string>{"engine(record -r 48000 -c 1 -C -3.2 \"" + target + "\")"});
    controller().stop();
}
