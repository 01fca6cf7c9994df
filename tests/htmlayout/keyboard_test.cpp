// The keyboard on a page, through the window system's input as a user types: the tab order both
// ways and the focus mark, Enter on the default button, Space on a radio, what the view asks of a
// dialog manager; and popups that close on a press anywhere outside them (a hosted window's
// included), on Escape and when another window takes the mouse or the keyboard.
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "platform/htmlayout/htmlayout.h"
#include "platform/htmlayout/view.h"
#include "tests/support/message_pump.h"
#include "tests/support/page_fixture.h"
#include "tests/support/test_window.h"

using testing_support::EventLog;
using testing_support::PageWindow;
using testing_support::pump_messages;
using testing_support::Recorder;

namespace {

const char* const form_page = R"(<html><head><style>
html, body { margin: 0; font-size: 12px; }
body { padding-top: 10px; }
button, div.stop { display: block; width: 80px; height: 20px; margin: 0 0 6px 10px; padding: 0; }
select { display: block; width: 100px; height: 16px; margin: 0 0 6px 10px; }
#help { position: absolute; left: 300px; top: 10px; }
widget { display: block; width: 200px; height: 60px; margin-left: 10px; }
</style></head><body>
<button id="a">A</button>
<button id="b" tabindex="-1">B</button>
<button id="c" disabled>C</button>
<div style="display: none"><button id="d">D</button></div>
<a href="x" id="e">E</a>
<select id="f"><option value="1">1</option><option value="2">2</option></select>
<input type="radio" name="r" id="g"><input type="radio" name="r" id="g2">
<div class="stop" id="h" tabindex="2">H</div>
<div class="stop" id="i" tabindex="1">I</div>
<div id="plain">plain</div>
<widget id="strip" type="strip"></widget>
<button id="help" type="menu">?<menu id="menu"><li id="first">One</li><li>Two</li></menu></button>
<button id="ok" role="default-button">OK</button>
</body></html>)";

struct KeyboardTest : ::testing::Test {
    EventLog log;
    Recorder window{&log, "window"};
    PageWindow page{400, 360};

    void SetUp() override {
        page.make_controls = true;
        ASSERT_TRUE(page.load(form_page));
        HTMLayoutWindowAttachEventHandler(page.hwnd(), Recorder::proc, &window, HANDLE_BEHAVIOR_EVENT);
        SetActiveWindow(page.hwnd());
        SetFocus(page.hwnd());
    }

    // Keys as the window system delivers them, taken by the loop.
    static void press(UINT key) {
        win32::post_key_input(WM_KEYDOWN, key);
        win32::post_key_input(WM_KEYUP, key);
        pump_messages();
    }
    static void shift_tab() {
        win32::post_key_input(WM_KEYDOWN, VK_SHIFT);
        press(VK_TAB);
        win32::post_key_input(WM_KEYUP, VK_SHIFT);
        pump_messages();
    }
    std::string focus() const {
        HELEMENT f = nullptr;
        HTMLayoutSelectElements(
            page.root(), ":focus",
            [](HELEMENT he, LPVOID p) -> BOOL {
                *static_cast<HELEMENT*>(p) = he;
                return TRUE;
            },
            &f);
        return f == nullptr ? "(none)" : PageWindow::id_of(f);
    }
    // The clicks that came up to the window, as their targets' ids.
    std::vector<std::string> clicks() const {
        std::vector<std::string> out;
        for (const auto& e : log.only("event")) {
            if (e == "window:event:0") out.push_back(PageWindow::id_of(window.last_target));
        }
        return out;
    }
    page_engine::View& view() const { return *page_engine::View::find(page.hwnd()); }
    bool menu_open() const { return (PageWindow::states(page.by_id("menu")) & STATE_POPUP) != 0; }
    // The screen point in the middle of an element.
    POINT on_screen(HELEMENT he) const {
        RECT r = PageWindow::location(he, VIEW_RELATIVE | BORDER_BOX);
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(page.hwnd(), &p);
        return p;
    }
    static void press_at(POINT screen) {
        win32::post_mouse_input(WM_MOUSEMOVE, screen);
        win32::post_mouse_input(WM_LBUTTONDOWN, screen, MK_LBUTTON);
        win32::post_mouse_input(WM_LBUTTONUP, screen);
        pump_messages();
    }
};

// The ink of the focus mark at a point of a painted view.
bool ink_at(cairo_surface_t* s, int x, int y) {
    const unsigned char* px = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4;
    return ((px[2] << 16) | (px[1] << 8) | px[0]) == 0x2c3e4f;
}

// Whether the dotted mark runs along the top edge of the element's border box, two pixels out.
bool marked(const PageWindow& page, HELEMENT he) {
    const RECT r = PageWindow::location(he, VIEW_RELATIVE | BORDER_BOX);
    if (r.top < 2) return false;
    cairo_surface_t* s = page.paint();
    int inked = 0;
    for (int x = r.left; x < r.right; ++x) inked += ink_at(s, x, r.top - 2) ? 1 : 0;
    cairo_surface_destroy(s);
    return inked >= (r.right - r.left) / 3;
}

}  // namespace

TEST_F(KeyboardTest, TabAndShiftTabGoRoundTheFocusableElementsInTheirOrder) {
    // Positive tab indexes first, then document order; disabled, hidden and negative ones left
    // out; each radio a stop of its own.
    const std::vector<std::string> forward = {"i", "h", "a", "e", "f", "g", "g2", "help", "ok", "i"};
    for (const std::string& expected : forward) {
        press(VK_TAB);
        EXPECT_EQ(focus(), expected);
    }
    for (const char* expected : {"ok", "help", "g2"}) {
        shift_tab();
        EXPECT_EQ(focus(), expected);
    }
    // A press on an element out of the order focuses it; Tab goes on from the start.
    page.click(page.by_id("b"));
    EXPECT_EQ(focus(), "b");
    press(VK_TAB);
    EXPECT_EQ(focus(), "i");
    EXPECT_TRUE(clicks() == std::vector<std::string>{"b"}) << "Tab clicks nothing";
}

TEST_F(KeyboardTest, TheFocusMarkFollowsTheKeyboardAndGoesWithAPress) {
    HELEMENT a = page.by_id("a");
    HTMLayoutSetElementState(page.by_id("h"), STATE_FOCUS, 0, TRUE);
    EXPECT_FALSE(marked(page, page.by_id("h"))) << "focus given by the program shows no mark";
    press(VK_TAB);
    ASSERT_EQ(focus(), "a");
    EXPECT_TRUE(view().focus_mark_shown());
    EXPECT_TRUE(marked(page, a));
    cairo_surface_t* shot = page.paint();
    cairo_surface_write_to_png(shot, DORVEX_BINARY_DIR "/htmlayout-focus-mark.png");
    cairo_surface_destroy(shot);
    press(VK_TAB);
    EXPECT_FALSE(marked(page, a)) << "the mark went on with the focus";
    EXPECT_TRUE(marked(page, page.by_id("e")));
    page.click(page.by_id("h"));
    EXPECT_EQ(focus(), "h");
    EXPECT_FALSE(view().focus_mark_shown());
    EXPECT_FALSE(marked(page, page.by_id("h")));
}

TEST_F(KeyboardTest, EnterPressesTheFocusedButtonElseTheDefaultOne) {
    struct Case {
        const char* focus;
        std::vector<std::string> clicked;
    } cases[] = {
        {"a", {"a"}},    // a focused button takes Enter itself
        {"f", {"ok"}},   // a closed drop-down leaves it to the default button
        {"g", {"ok"}},   // so does a radio, which Enter does not check
        {"h", {"ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        log.clear();
        HTMLayoutSetElementState(page.by_id(c.focus), STATE_FOCUS, 0, TRUE);
        press(VK_RETURN);
        EXPECT_EQ(clicks(), c.clicked);
    }
    EXPECT_EQ(PageWindow::int_value(page.by_id("g")), 0);
    log.clear();
    press(VK_SPACE);
    EXPECT_EQ(PageWindow::int_value(page.by_id("g")), 0) << "the focus is on H";
    HTMLayoutSetElementState(page.by_id("g"), STATE_FOCUS, 0, TRUE);
    press(VK_SPACE);
    EXPECT_EQ(PageWindow::int_value(page.by_id("g")), 1) << "Space checks a radio";
    // A disabled default button takes nothing.
    log.clear();
    HTMLayoutSetElementState(page.by_id("ok"), STATE_DISABLED, 0, TRUE);
    HTMLayoutSetElementState(page.by_id("f"), STATE_FOCUS, 0, TRUE);
    press(VK_RETURN);
    EXPECT_TRUE(clicks().empty());
}

TEST_F(KeyboardTest, TheViewTellsADialogManagerWhichKeysItTakes) {
    auto wants = [&](UINT key) {
        MSG m{page.hwnd(), WM_KEYDOWN, key, 0, 0, {}, 0};
        return SendMessageW(page.hwnd(), WM_GETDLGCODE, key, reinterpret_cast<LPARAM>(&m));
    };
    constexpr LRESULT always = DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS;
    HTMLayoutSetElementState(page.by_id("f"), STATE_FOCUS, 0, TRUE);
    EXPECT_EQ(wants(VK_TAB), always);
    EXPECT_EQ(wants(VK_ESCAPE), always) << "nothing open: Escape is the dialog's";
    EXPECT_EQ(wants(VK_RETURN), always | DLGC_WANTMESSAGE) << "the page has a default button";
    HTMLayoutSetElementState(page.by_id("ok"), STATE_DISABLED, 0, TRUE);
    EXPECT_EQ(wants(VK_RETURN), always) << "no default button, a drop-down focused";
    HTMLayoutSetElementState(page.by_id("a"), STATE_FOCUS, 0, TRUE);
    EXPECT_EQ(wants(VK_RETURN), always | DLGC_WANTMESSAGE) << "a focused button";
    page.click(page.by_id("f"));
    ASSERT_TRUE(PageWindow::states(page.by_id("f")) & STATE_OWNS_POPUP);
    EXPECT_EQ(wants(VK_ESCAPE), always | DLGC_WANTMESSAGE) << "Escape closes the open list";
    EXPECT_EQ(wants(VK_RETURN), always | DLGC_WANTMESSAGE);
}

TEST_F(KeyboardTest, AMenuClosesOnAPressOnAHostedWindow) {
    ASSERT_EQ(page.controls_created.size(), 1u);
    HWND strip = page.controls_created[0].second;
    ASSERT_TRUE(IsWindow(strip));
    press_at(on_screen(page.by_id("help")));
    ASSERT_TRUE(menu_open());
    EXPECT_EQ(GetCapture(), page.hwnd()) << "the open menu holds the mouse";
    POINT over_strip = on_screen(page.by_id("strip"));
    ASSERT_EQ(WindowFromPoint(over_strip), strip) << "the hosted window is there";
    press_at(over_strip);
    EXPECT_FALSE(menu_open());
    EXPECT_NE(GetCapture(), page.hwnd()) << "and lets the mouse go";
    EXPECT_TRUE(clicks().empty());
    // The next press is the strip's own again.
    win32::post_mouse_input(WM_LBUTTONDOWN, over_strip, MK_LBUTTON);
    win32::post_mouse_input(WM_LBUTTONUP, over_strip);
    MSG m{};
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
    EXPECT_EQ(m.hwnd, strip);
    pump_messages();
}

TEST_F(KeyboardTest, AMenuClosesOnAPressOutsideOnEscapeAndWhenTheMouseOrKeyboardGoesElsewhere) {
    testing_support::Windows others;
    HWND other = others.create(WS_POPUP | WS_VISIBLE, RECT{600, 600, 700, 700});
    struct Way {
        const char* name;
        std::function<void()> act;
    } ways[] = {
        {"a press on the page", [&] { press_at(on_screen(page.by_id("plain"))); }},
        {"a press outside the view", [&] { press_at(POINT{650, 650}); }},
        {"Escape", [&] { press(VK_ESCAPE); }},
        {"another window takes the mouse", [&] { SetCapture(other); ReleaseCapture(); }},
        {"another window takes the keyboard", [&] { SetFocus(other); SetFocus(page.hwnd()); }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        press_at(on_screen(page.by_id("help")));
        ASSERT_TRUE(menu_open());
        w.act();
        EXPECT_FALSE(menu_open());
    }
    EXPECT_TRUE(clicks().empty()) << "the presses that closed it went nowhere";
    // An item chosen closes it too, and reports itself.
    press_at(on_screen(page.by_id("help")));
    press_at(on_screen(page.by_id("first")));
    EXPECT_FALSE(menu_open());
    EXPECT_EQ(log.only("event").back(), "window:event:11");
}
