// The program's own pages ("Default", "SettingBox", "messagebox") in the engine, their style
// sheets and images served from the embedded resources as the views serve "res-kv:" addresses.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/htmlayout/htmlayout.h"
#include "tests/support/main_page.h"
#include "tests/support/page_fixture.h"

using testing_support::EventLog;
using testing_support::PageWindow;
using testing_support::Recorder;

namespace {

// Loads the program's own pages into a PageWindow and checks what its views depend on: resources
// asked for, frame properties on the root, ids looked up, box positions, attached behaviours,
// clicks and the events they raise, hidden measurement and painted pixels. The fixtures attach
// Recorder handlers before loading so notifications land in one EventLog as entries like
// view:event:0; SettingsPage answers true to setting_changed and clears the log after loading so
// tests count only their own calls. Painted cairo surfaces are read as 32-bit pixels with the top
// byte masked off. style_int keeps leading digits only: 446px gives 446, (none) gives 0.
int style_int(HELEMENT he, const char* name) { return std::atoi(PageWindow::style(he, name).c_str()); }

bool visible(HELEMENT he) { return PageWindow::visible(he); }

struct MainPage : ::testing::Test {
    EventLog log;
    // Each Recorder writes to the shared log under its own prefix, which the event checks filter
    // on.
    Recorder view{&log, "view"};
    Recorder meter{&log, "meter"};
    Recorder slider{&log, "slider"};
    PageWindow page{480, 333};
    MainPage() {
        // Registered before loading so the engine finds a handler when the page's style names
        // these behaviours; each entry holds the procedure, its recorder and the event groups
        // wanted.
        page.behaviors["peakvolume"] = {Recorder::proc, &meter, HANDLE_TIMER | HANDLE_DRAW};
        page.behaviors["kv-progress"] = {Recorder::proc, &slider, HANDLE_MOUSE | HANDLE_BEHAVIOR_EVENT};
        HTMLayoutWindowAttachEventHandler(page.hwnd(), Recorder::proc, &view, HANDLE_ALL);
        EXPECT_TRUE(page.load_program_page("Default"));
    }
};

}  // namespace

TEST_F(MainPage, ItsStyleSheetAndImagesComeThroughLoadData) {
    const auto& asked = page.requested;
    EXPECT_NE(std::find(asked.begin(), asked.end(), "res-kv:COMMON-STYLES.HTML"), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), "res-kv:xpframe.png"), asked.end());
}

TEST_F(MainPage, TheFrameValuesAreReadableFromTheRoot) {
    HELEMENT root = page.root();
    for (const main_page::FrameValue& v : main_page::frame_values) {
        if (v.value < 0)
            EXPECT_EQ(PageWindow::style(root, v.property), "(none)") << v.property;
        else
            EXPECT_EQ(style_int(root, v.property), v.value) << v.property;
    }
}

TEST_F(MainPage, EveryElementTheViewLooksUpIsThere) {
    for (const main_page::ElementUsed& e : main_page::elements_used) EXPECT_NE(page.by_id(e.id), nullptr) << e.id;
}

TEST_F(MainPage, TheBodysContentLeavesTheCaptionBandAndTheEdges) {
    HELEMENT body = nullptr;
    // Child 1 of the root is taken as the body, the head being child 0.
    HTMLayoutGetNthChild(page.root(), 1, &body);
    RECT r = PageWindow::location(body, ROOT_RELATIVE | CONTENT_BOX);
    // In the 480 by 333 view the content box leaves 1 px at the left, right and bottom and 41 px
    // at the top.
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 41);
    EXPECT_EQ(r.right, 479);
    EXPECT_EQ(r.bottom, 332);
    RECT caption = PageWindow::location(page.by_id("caption_status"), ROOT_RELATIVE | CONTENT_BOX);
    EXPECT_EQ(caption.left, 17);
    EXPECT_EQ(caption.top, 34);
    EXPECT_EQ(caption.right - caption.left, 34);
    EXPECT_EQ(caption.bottom - caption.top, 7);
}

TEST_F(MainPage, TheBehaviorsNamedInTheStyleAreAttached) {
    const auto& asked = page.behaviors_asked;
    // peakvolume is asked for twice and kv-progress once; the engine's own popup-menu never
    // reaches the page's lookup.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "peakvolume"), 2);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "kv-progress"), 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "popup-menu"), 0) << "the engine's own";
    HELEMENT slider = page.by_id("slider0");
    EXPECT_EQ(style_int(slider, "-thumbwidth"), 14);
    EXPECT_EQ(style_int(slider, "width"), 446);
    EXPECT_EQ(PageWindow::attribute(slider, "time"), "100");
    EXPECT_TRUE(PageWindow::states(slider) & STATE_DISABLED);
    ASSERT_EQ(page.controls_created.size(), 1u) << "one hosted window: the waveform";
    EXPECT_EQ(page.controls_created[0].first, "monitor");
}

TEST_F(MainPage, TheOptionsMenuReportsTheItemChosen) {
    HELEMENT help = page.by_id("help-button");
    page.click(help);
    EXPECT_TRUE(visible(page.by_id("options_menu")));
    std::vector<std::string> clicks;
    for (const auto& e : log.only("event")) {
        if (e == "view:event:0") clicks.push_back(e);
    }
    EXPECT_TRUE(clicks.empty()) << "the menu button does not click";
    HELEMENT settings = nullptr;
    HTMLayoutGetNthChild(page.by_id("options_menu"), 0, &settings);
    ASSERT_EQ(PageWindow::text(settings), "Settings");
    // Cleared so the last event entry is the one the item's click raises.
    log.clear();
    page.click(settings);
    EXPECT_EQ(log.only("event").back(), "view:event:11");
    EXPECT_EQ(view.last_target, settings);
    EXPECT_FALSE(visible(page.by_id("options_menu")));
}

TEST_F(MainPage, TransportButtonsClick) {
    for (const char* id : {"record_button", "file_button", "stop_button", "play_button", "pause_button", "min_box",
                           "max_box", "close_box", "speaker_icon", "mic_icon", "filename"}) {
        // Cleared per element so back() is that element's event alone, which must be code 0 with
        // the element as source.
        log.clear();
        page.click(page.by_id(id));
        EXPECT_EQ(log.only("event").back(), "view:event:0") << id;
        EXPECT_EQ(PageWindow::id_of(view.last_source), id);
    }
}

TEST_F(MainPage, TheTutorialBoxesCanBeMeasuredWhileHidden) {
    INT width = 0;
    // Both outputs point at width, so only the value left there is checked; step_two is measured
    // while its section is hidden.
    ASSERT_EQ(HTMLayoutGetElementIntrinsicWidths(page.by_id("step_two"), &width, &width), HLDOM_OK);
    EXPECT_GT(width, 0);
    EXPECT_LT(width, 480);
    INT height = 0;
    ASSERT_EQ(HTMLayoutGetElementIntrinsicHeight(page.by_id("step_three"), 340, &height), HLDOM_OK);
    EXPECT_GT(height, 20);
    // Swaps the client section for the tutorial one before placing step_zero.
    HTMLayoutSetStyleAttribute(page.by_id("client_section"), "display", L"none");
    HTMLayoutSetStyleAttribute(page.by_id("tutorial_section"), "display", L"block");
    HTMLayoutSetStyleAttribute(page.by_id("step_zero"), "width", L"340px");
    // Unitless left and top are taken as pixels.
    HTMLayoutSetStyleAttribute(page.by_id("step_zero"), "left", L"70");
    HTMLayoutSetStyleAttribute(page.by_id("step_zero"), "top", L"91");
    HTMLayoutSetStyleAttribute(page.by_id("step_zero"), "display", L"block");
    EXPECT_TRUE(visible(page.by_id("step_zero")));
    EXPECT_FALSE(visible(page.by_id("filename")));
    RECT at70 = PageWindow::location(page.by_id("step_zero"), ROOT_RELATIVE | BORDER_BOX);
    HTMLayoutSetStyleAttribute(page.by_id("step_zero"), "left", L"90");
    RECT at90 = PageWindow::location(page.by_id("step_zero"), ROOT_RELATIVE | BORDER_BOX);
    // Moving left from 70 to 90 shifts the border box by the same 20 px; the content width is the
    // 340px set above.
    EXPECT_EQ(at90.left - at70.left, 20);
    RECT content = PageWindow::location(page.by_id("step_zero"), ROOT_RELATIVE | CONTENT_BOX);
    EXPECT_EQ(content.right - content.left, 340);
}

TEST_F(MainPage, PaintsAScreenshot) {
    cairo_surface_t* s = page.paint();
    cairo_surface_write_to_png(s, DORVEX_BINARY_DIR "/htmlayout-main-page.png");
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    // Reads the pixel at column x, row y through the surface's stride and masks off the top byte,
    // leaving the three colour bytes.
    auto pixel = [&](int x, int y) { return *reinterpret_cast<std::uint32_t*>(data + y * stride + 4 * x) & 0xFFFFFF; };
    EXPECT_EQ(pixel(240, 150), 0xF3F6F9u) << "the band behind the readout and the waveform";
    cairo_surface_destroy(s);
}

namespace {

struct SettingsPage : ::testing::Test {
    EventLog log;
    Recorder view{&log, "view"};
    PageWindow page{420, 420};
    SettingsPage() {
        HTMLayoutWindowAttachEventHandler(page.hwnd(), Recorder::proc, &view, HANDLE_ALL);
        // Set before loading so every setting_changed call gets a true answer, the first included.
        log.answer_true = {"view:method:setting_changed"};
        EXPECT_TRUE(page.load_program_page("SettingBox"));
        // Cleared after loading so calls() counts only the calls a test causes.
        log.clear();
    }
    void set_and_tell(const char* id, int n, UINT type = T_INT) {
        // tell_changed follows the value change so the page's scripts run as after a user's edit.
        PageWindow::set_int_value(page.by_id(id), n, type);
        PageWindow::tell_changed(page.by_id(id));
    }
    int value(const char* id) { return PageWindow::int_value(page.by_id(id)); }
    long calls() const {
        auto m = log.only("method");
        return std::count(m.begin(), m.end(), "view:method:setting_changed");
    }
    HELEMENT tab(const char* name) {
        HELEMENT found = nullptr;
        // Widens each byte on its own, which keeps ASCII names as they are.
        std::wstring w(name, name + std::char_traits<char>::length(name));
        HTMLayoutVisitElements(
            page.root(), "div", "name", w.c_str(),
            [](HELEMENT he, LPVOID p) -> BOOL {
                *static_cast<HELEMENT*>(p) = he;
                // Returning TRUE stops the visit at the first div whose name matches; found stays
                // nullptr if none does.
                return TRUE;
            },
            &found, 0);
        return found;
    }
};

}  // namespace

TEST_F(SettingsPage, ThePagesChoicesReadAsIntegers) {
    EXPECT_EQ(value("wav_frq"), 22050);
    EXPECT_EQ(value("wav_chn"), 1);
    EXPECT_EQ(value("mp3_frq"), 32000);
    EXPECT_EQ(value("mp3_normal_bitrate"), 128);
    EXPECT_EQ(value("mp3_vbr_quality"), 0);
    EXPECT_EQ(value("ogg_select"), 0);
    EXPECT_EQ(value("mode0"), 1);
    EXPECT_EQ(value("mode1"), 0);
    EXPECT_EQ(value("menu-list"), 1);
    EXPECT_TRUE(PageWindow::states(page.by_id("apply-button")) & STATE_DISABLED);
}

TEST_F(SettingsPage, FillingTheControlsRunsThePagesScripts) {
    set_and_tell("mp3_frq", 44100);
    set_and_tell("mp3_chn", 2);
    set_and_tell("mode0", 0, T_BOOL);
    set_and_tell("mode1", 1, T_BOOL);
    EXPECT_EQ(calls(), 3) << "the two drop-downs and the mode turned on";
    EXPECT_FALSE(visible(page.by_id("normal_mode")) && visible(tab("mp3-option")));
    // Value 2 of the format list brings up the mp3 tab.
    set_and_tell("menu-list", 2);
    EXPECT_TRUE(visible(tab("mp3-option")));
    EXPECT_FALSE(visible(tab("wav-option")));
    EXPECT_TRUE(visible(page.by_id("vbr_mode")));
    EXPECT_FALSE(visible(page.by_id("normal_mode")));
    EXPECT_EQ(calls(), 3) << "the list shows a tab and calls nothing";
    EXPECT_EQ(value("mp3_frq"), 44100);
}

TEST_F(SettingsPage, TheFormatListChoosesATabWithTheMouse) {
    HELEMENT list = page.by_id("menu-list");
    HELEMENT group = nullptr;
    // The list's first child is an option group; its child at index 2 is the ogg entry, whose
    // click sets the list's value to 3.
    HTMLayoutGetNthChild(list, 0, &group);
    HELEMENT ogg = nullptr;
    HTMLayoutGetNthChild(group, 2, &ogg);
    page.click(ogg);
    EXPECT_EQ(value("menu-list"), 3);
    EXPECT_TRUE(visible(tab("ogg-option")));
    EXPECT_FALSE(visible(tab("wav-option")));
}

TEST_F(SettingsPage, TheFormatListShowsItsGroupsLabelAboveTheFormats) {
    HELEMENT group = nullptr;
    HTMLayoutGetNthChild(page.by_id("menu-list"), 0, &group);
    HELEMENT first = nullptr;
    HTMLayoutGetNthChild(group, 0, &first);
    const RECT g = PageWindow::location(group, VIEW_RELATIVE | BORDER_BOX);
    const RECT o = PageWindow::location(first, VIEW_RELATIVE | BORDER_BOX);
    EXPECT_GE(o.top - g.top, 24) << "a line above the first format";
    // The test container draws each letter as a box of the text's colour with a column between
    // letters: the label's row holds one run of that colour per letter of "File Settings".
    cairo_surface_t* s = page.paint();
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    auto label_colour = [&](int x, int y) {
        return (*reinterpret_cast<std::uint32_t*>(data + y * stride + 4 * x) & 0xFFFFFF) == 0x557D92u;
    };
    int most_runs = 0;
    // Scans each row between the group's top and the first format's top, counting a run wherever a
    // label-coloured pixel follows one that is not.
    for (int y = g.top; y < o.top; ++y) {
        int runs = 0;
        for (int x = g.left; x < g.right; ++x)
            if (label_colour(x, y) && !label_colour(x - 1, y)) ++runs;
        most_runs = std::max(most_runs, runs);
    }
    cairo_surface_destroy(s);
    // Twelve runs: one per letter of the label, the blank between the words adding none.
    EXPECT_EQ(most_runs, 12);
}

TEST_F(SettingsPage, ADropDownChosenWithTheMouseTellsTheDialog) {
    HELEMENT rate = page.by_id("wav_frq");
    page.click(rate);
    // Clicking the select opens its drop-down, so the select owns a popup.
    ASSERT_TRUE(PageWindow::states(rate) & STATE_OWNS_POPUP);
    HELEMENT option = nullptr;
    HTMLayoutGetNthChild(rate, 4, &option);
    page.click(option);
    EXPECT_EQ(value("wav_frq"), 48000);
    EXPECT_EQ(calls(), 1);
    cairo_surface_t* s = page.paint();
    cairo_surface_write_to_png(s, DORVEX_BINARY_DIR "/htmlayout-settings-page.png");
    cairo_surface_destroy(s);
}

TEST(MessageBoxPage, TakesTheMessageAndHidesCancel) {
    PageWindow page{450, 230};
    ASSERT_TRUE(page.load_program_page("messagebox"));
    HELEMENT msg = page.by_id("msg");
    ASSERT_NE(msg, nullptr);
    // The three leading bytes are a byte order mark, which is stripped before parsing.
    std::string html = "\xEF\xBB\xBF" "Can not open <b>a.wav</b>.<br />\xE6\x97\xA0\xE6\xB3\x95";
    HTMLayoutSetElementHtml(msg, reinterpret_cast<const BYTE*>(html.data()), static_cast<DWORD>(html.size()),
                            SIH_REPLACE_CONTENT);
    // The b tags leave only their text and br becomes a newline.
    EXPECT_EQ(PageWindow::text(msg), "Can not open a.wav.\n\xE6\x97\xA0\xE6\xB3\x95");
    HTMLayoutSetElementState(page.by_id("ok-button"), STATE_FOCUS, 0, TRUE);
    HTMLayoutSetStyleAttribute(page.by_id("cancel-button"), "display", L"none");
    EXPECT_FALSE(visible(page.by_id("cancel-button")));
    EXPECT_TRUE(visible(page.by_id("ok-button")));
    RECT ok = PageWindow::location(page.by_id("ok-button"), VIEW_RELATIVE | BORDER_BOX);
    // The OK button starts in the right half of the 450 px wide view.
    EXPECT_GT(ok.left, 225) << "the buttons keep to the right";
    EXPECT_LE(ok.right, 450);
    cairo_surface_t* s = page.paint();
    cairo_surface_write_to_png(s, DORVEX_BINARY_DIR "/htmlayout-message-box.png");
    cairo_surface_destroy(s);
}
