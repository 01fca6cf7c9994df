// The time slider behavior on a page of its own: where the thumb stands for the attributes, the
// drag with its popup, the value the release hands to the view, what ends a drag, and the keys.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/page_fixture.h"
#include "ui/time_slider.h"

using testing_support::PageWindow;

namespace {

struct SliderLook {
    const char* name;
    const char* width;     // style "width"
    const char* thumb;     // style "-thumbwidth", or null
    const char* thumb_attribute;  // attribute "thumbwidth", or null
    const char* time;      // attribute "time", or null
    const char* value;     // attribute "value", or null
    int position;          // the thumb's "foreground-position-left" after a refresh
};

void PrintTo(const SliderLook& look, std::ostream* out) { *out << look.name; }

std::string slider_page(const SliderLook& look) {
    std::string style = "#s { behavior: kv-progress; display: block; height: 15px; width: " + std::string(look.width) +
                        ";";
    if (look.thumb) style += " -thumbwidth: " + std::string(look.thumb) + ";";
    std::string attributes;
    if (look.thumb_attribute) attributes += " thumbwidth=\"" + std::string(look.thumb_attribute) + "\"";
    if (look.time) attributes += " time=\"" + std::string(look.time) + "\"";
    if (look.value) attributes += " value=\"" + std::string(look.value) + "\"";
    return "<html><head><style>body { margin: 0; padding: 30px 20px; } " + style +
           " }</style></head><body><widget id=\"s\"" + attributes + "><popup id=\"p\">00:00</popup></widget></body></html>";
}

// What the window's handler saw of the behavior events that came back up: code and reason.
struct ViewEvents {
    std::vector<std::pair<UINT, UINT_PTR>> seen;
    static BOOL proc(LPVOID tag, HELEMENT, UINT group, LPVOID prms) {
        if (group != HANDLE_BEHAVIOR_EVENT) return FALSE;
        auto* p = static_cast<BEHAVIOR_EVENT_PARAMS*>(prms);
        if ((p->cmd & SINKING) == 0) static_cast<ViewEvents*>(tag)->seen.emplace_back(p->cmd, p->reason);
        return FALSE;
    }
};

class Slider : public ::testing::Test {
protected:
    void load(const SliderLook& look) {
        page.behaviors["kv-progress"] = {htmlayout::element_proc, static_cast<htmlayout::event_handler*>(&slider),
                                         slider.subscription()};
        ASSERT_TRUE(page.load(slider_page(look)));
        HTMLayoutWindowAttachEventHandler(page.hwnd(), ViewEvents::proc, &view, HANDLE_ALL);
        he = page.by_id("s");
        ASSERT_NE(he, nullptr);
    }
    void set(const char* name, const wchar_t* value) { HTMLayoutSetAttributeByName(he, name, value); }
    void refresh() {
        BOOL handled = FALSE;
        HTMLayoutSendEvent(he, EDIT_VALUE_CHANGED, he, htmlayout::slider_refresh_reason, &handled);
        EXPECT_TRUE(handled);
    }
    int thumb() const { return std::atoi(PageWindow::style(he, "foreground-position-left").c_str()); }
    RECT box() const { return PageWindow::location(he, VIEW_RELATIVE | BORDER_BOX); }
    HELEMENT popup() const { return page.by_id("p"); }
    bool popup_shown() const { return (PageWindow::states(popup()) & STATE_POPUP) != 0; }
    // Mouse messages at a distance from the slider's left edge, in its middle row.
    void mouse(UINT message, int from_left, WPARAM keys = 0) {
        page.mouse(message, box().left + from_left, (box().top + box().bottom) / 2, keys);
    }
    std::vector<std::pair<UINT, UINT_PTR>> seeks() const {
        std::vector<std::pair<UINT, UINT_PTR>> out;
        for (const auto& e : view.seen)
            if (e.second == htmlayout::slider_seek_reason) out.push_back(e);
        return out;
    }

    htmlayout::kv_progress slider;
    ViewEvents view;
    PageWindow page{600, 200};
    HELEMENT he = nullptr;
};

const SliderLook standard{"standard", "446px", "14", nullptr, "100000", "0", 0};

}  // namespace

class SliderAttributes : public Slider, public ::testing::WithParamInterface<SliderLook> {};

TEST_P(SliderAttributes, TheThumbStandsForTheValue) {
    load(GetParam());
    refresh();
    EXPECT_EQ(thumb(), GetParam().position);
}

// The track is the width less the thumb: 432 pixels on the main page.
INSTANTIATE_TEST_SUITE_P(
    Table, SliderAttributes,
    ::testing::Values(SliderLook{"half", "446px", "14", nullptr, "100", "50", 216},
                      SliderLook{"start", "446px", "14", nullptr, "100", "0", 0},
                      SliderLook{"end", "446px", "14", nullptr, "100", "100", 432},
                      SliderLook{"rounded_down", "446px", "14", nullptr, "1000", "999", 431},
                      SliderLook{"time_zero_is_one_ms", "446px", "14", nullptr, "0", "1", 432},
                      SliderLook{"time_negative_is_one_ms", "446px", "14", nullptr, "-50", "1", 432},
                      SliderLook{"time_missing_is_one_ms", "446px", "14", nullptr, nullptr, "7", 432},
                      SliderLook{"time_not_a_number", "446px", "14", nullptr, "soon", "1", 432},
                      SliderLook{"value_beyond_time_is_the_end", "446px", "14", nullptr, "1000", "5000", 432},
                      SliderLook{"value_negative_is_the_start", "446px", "14", nullptr, "1000", "-20", 0},
                      SliderLook{"value_missing_is_the_start", "446px", "14", nullptr, "1000", nullptr, 0},
                      SliderLook{"narrow_track_of_one_pixel_low", "10px", "14", nullptr, "1000", "999", 0},
                      SliderLook{"narrow_track_of_one_pixel_full", "14px", "14", nullptr, "1000", "1000", 1},
                      SliderLook{"thumb_as_attribute", "446px", nullptr, "46", "100", "50", 200},
                      SliderLook{"no_thumb", "400px", nullptr, nullptr, "100", "25", 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SliderTime, TextsUnderAndOverAnHour) {
    const std::vector<std::pair<int, std::wstring>> table = {
        {0, L"00:00"},      {999, L"00:00"},       {59'999, L"00:59"},     {90'000, L"01:30"},
        {3'599'999, L"59:59"}, {3'600'000, L"1:00:00"}, {3'725'500, L"1:02:05"}, {36'000'000, L"10:00:00"}};
    for (const auto& [ms, text] : table) EXPECT_EQ(htmlayout::format_slider_time(ms), text) << ms;
}

TEST_F(Slider, ADragShowsTheTimeUnderThePointerAndTheReleaseSeeks) {
    load(standard);
    refresh();
    const RECT at = box();
    // 100 pixels in: the thumb's left edge at 93 of the 432-pixel track.
    mouse(WM_MOUSEMOVE, 100);
    mouse(WM_LBUTTONDOWN, 100, MK_LBUTTON);
    EXPECT_TRUE(slider.dragging());
    EXPECT_TRUE(PageWindow::states(he) & STATE_ACTIVE);
    EXPECT_EQ(thumb(), 93);
    ASSERT_TRUE(popup_shown());
    EXPECT_EQ(PageWindow::text(popup()), "00:21");  // 100000 * 93 / 432 = 21527 ms
    RECT shown = PageWindow::location(popup(), VIEW_RELATIVE | BORDER_BOX);
    EXPECT_EQ(shown.left, at.left + 93);
    EXPECT_EQ(shown.top, at.bottom + 4);

    // The capture keeps the drag going outside the slider; the thumb stops at the track's end.
    page.mouse(WM_MOUSEMOVE, at.left + 300, at.bottom + 60, MK_LBUTTON);
    EXPECT_EQ(thumb(), 293);
    EXPECT_EQ(PageWindow::text(popup()), "01:07");  // 67824 ms
    EXPECT_EQ(PageWindow::location(popup(), VIEW_RELATIVE | BORDER_BOX).left, at.left + 293);
    page.mouse(WM_MOUSEMOVE, at.left + 590, at.bottom + 60, MK_LBUTTON);
    EXPECT_EQ(thumb(), 432);
    EXPECT_EQ(PageWindow::text(popup()), "01:40");
    EXPECT_TRUE(view.seen.empty());

    page.mouse(WM_LBUTTONUP, at.left + 300, at.bottom + 60);
    EXPECT_FALSE(slider.dragging());
    EXPECT_FALSE(popup_shown());
    EXPECT_FALSE(PageWindow::states(he) & STATE_ACTIVE);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(PageWindow::attribute(he, "value"), "67824");
    EXPECT_EQ(seeks(), (std::vector<std::pair<UINT, UINT_PTR>>{{EDIT_VALUE_CHANGED, htmlayout::slider_seek_reason}}));
    // The thumb stays where the last move put it until the view refreshes the slider; at rest the
    // mouse moves nothing.
    mouse(WM_MOUSEMOVE, 20);
    EXPECT_EQ(thumb(), 432);
}

TEST_F(Slider, ARefreshDuringADragLeavesTheThumbToThePointer) {
    load(standard);
    refresh();
    mouse(WM_LBUTTONDOWN, 57, MK_LBUTTON);
    EXPECT_EQ(thumb(), 50);
    set("value", L"50000");
    refresh();
    EXPECT_EQ(thumb(), 50);
    mouse(WM_LBUTTONUP, 57);
    EXPECT_EQ(PageWindow::attribute(he, "value"), "11574");
    // The view seeks and sets the position it plays from: the thumb follows.
    set("value", L"50000");
    refresh();
    EXPECT_EQ(thumb(), 216);
}

TEST_F(Slider, OtherButtonsAndTheBubblingPhaseStartNoDrag) {
    load(standard);
    refresh();
    mouse(WM_RBUTTONDOWN, 100, MK_RBUTTON);
    mouse(WM_RBUTTONUP, 100);
    EXPECT_FALSE(slider.dragging());
    EXPECT_FALSE(popup_shown());
    EXPECT_EQ(thumb(), 0);

    MOUSE_PARAMS press{};
    press.cmd = MOUSE_DOWN;  // without the sinking flag
    press.target = he;
    press.pos = POINT{100, 5};
    press.button_state = MAIN_MOUSE_BUTTON;
    EXPECT_FALSE(slider.handle_mouse(he, press));
    EXPECT_FALSE(slider.dragging());
    EXPECT_TRUE(seeks().empty());
}

TEST_F(Slider, APopupIsShownOnlyWhenTheSliderOwnsNoneYet) {
    load(standard);
    refresh();
    HTMLayoutSetElementState(he, STATE_OWNS_POPUP, 0, FALSE);
    mouse(WM_LBUTTONDOWN, 100, MK_LBUTTON);
    EXPECT_TRUE(slider.dragging());
    EXPECT_FALSE(popup_shown());
    EXPECT_EQ(PageWindow::text(popup()), "00:00");
    mouse(WM_LBUTTONUP, 100);
}

TEST_F(Slider, LosingTheCaptureEndsTheDragWithoutASeek) {
    load(standard);
    set("value", L"25000");
    refresh();
    EXPECT_EQ(thumb(), 108);
    mouse(WM_LBUTTONDOWN, 300, MK_LBUTTON);
    ASSERT_TRUE(slider.dragging());
    BOOL handled = FALSE;
    HTMLayoutSendEvent(he, EDIT_VALUE_CHANGED, he, htmlayout::slider_capture_lost_reason, &handled);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(slider.dragging());
    EXPECT_FALSE(popup_shown());
    EXPECT_FALSE(PageWindow::states(he) & STATE_ACTIVE);
    EXPECT_EQ(thumb(), 108) << "back where the view put it";
    mouse(WM_LBUTTONUP, 300);
    EXPECT_TRUE(seeks().empty());
    EXPECT_EQ(PageWindow::attribute(he, "value"), "25000");
}

// Where each key that sliders take moves the slider: small steps of a hundredth of the time, large
// ones of a tenth, the ends; never past either end.
TEST(SliderKeys, EachKeyMovesByItsStepWithinTheEnds) {
    struct Case {
        const char* name;
        UINT key;
        int value, time;
        std::optional<int> to;
    } cases[] = {
        {"Right a small step on", VK_RIGHT, 50'000, 100'000, 51'000},
        {"Up as Right", VK_UP, 50'000, 100'000, 51'000},
        {"Left a small step back", VK_LEFT, 50'000, 100'000, 49'000},
        {"Down as Left", VK_DOWN, 50'000, 100'000, 49'000},
        {"Page Up a large step on", VK_PRIOR, 50'000, 100'000, 60'000},
        {"Page Down a large step back", VK_NEXT, 50'000, 100'000, 40'000},
        {"Home the start", VK_HOME, 50'000, 100'000, 0},
        {"End the end", VK_END, 50'000, 100'000, 100'000},
        {"Right stops at the end", VK_RIGHT, 99'500, 100'000, 100'000},
        {"Page Down stops at the start", VK_NEXT, 3'000, 100'000, 0},
        {"a short time steps by a millisecond at least", VK_RIGHT, 20, 50, 21},
        {"and a large step too", VK_PRIOR, 20, 5, 5},
        {"Tab moves no slider", VK_TAB, 50'000, 100'000, std::nullopt},
        {"nor does Enter", VK_RETURN, 50'000, 100'000, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(htmlayout::slider_key_target(c.key, c.value, c.time), c.to) << c.name;
}

// Tab gives the slider the focus; its keys move the thumb and tell the view each position with
// the event a drag's release sends, so the view seeks alike. A disabled slider takes no focus.
TEST_F(Slider, TheFocusedSliderMovesByTheKeysAndSeeksAsADragDoes) {
    load(standard);
    set("value", L"30000");
    refresh();
    SetFocus(page.hwnd());
    page.key(VK_TAB);
    ASSERT_TRUE(PageWindow::states(he) & STATE_FOCUS) << "the slider takes the focus";
    struct Step {
        UINT key;
        const char* value;  // "value" once the key is in
        int thumb;          // 432 * value / 100000
    } steps[] = {{VK_RIGHT, "31000", 133}, {VK_PRIOR, "41000", 177}, {VK_LEFT, "40000", 172},
                 {VK_NEXT, "30000", 129},  {VK_END, "100000", 432}, {VK_RIGHT, "100000", 432},
                 {VK_HOME, "0", 0}};
    for (const Step& s : steps) {
        view.seen.clear();
        page.key(s.key);
        EXPECT_EQ(PageWindow::attribute(he, "value"), s.value) << s.key;
        EXPECT_EQ(thumb(), s.thumb) << s.key;
        const std::vector<std::pair<UINT, UINT_PTR>> seek{{EDIT_VALUE_CHANGED, htmlayout::slider_seek_reason}};
        EXPECT_EQ(seeks(), seek) << s.key;
    }
    // The keys go on from where the view put the thumb since.
    set("value", L"70000");
    refresh();
    page.key(VK_RIGHT);
    EXPECT_EQ(PageWindow::attribute(he, "value"), "71000");
    // Other keys are the page's: nothing is told.
    view.seen.clear();
    page.key(VK_RETURN);
    EXPECT_TRUE(seeks().empty());

    HTMLayoutSetElementState(he, STATE_DISABLED, STATE_FOCUS, TRUE);
    SetFocus(page.hwnd());
    page.key(VK_TAB);
    EXPECT_FALSE(PageWindow::states(he) & STATE_FOCUS) << "a disabled slider is passed";
    page.key(VK_RIGHT);
    EXPECT_EQ(PageWindow::attribute(he, "value"), "71000");
    EXPECT_TRUE(seeks().empty());
}
