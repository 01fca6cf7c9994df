// The keyboard on a page, through the window system's input as a user types: the tab order both
// ways and the focus mark, Enter on the default button, Space on a radio, what the view asks of a
// dialog manager; popups that close on a press anywhere outside them (a hosted window's included),
// on Escape and when another window takes the mouse or the keyboard; a menu's keys; and the focus
// mark on a dark band.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <functional>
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

namespace {

// A menu button as the main window has one, with a disabled item and two items of one letter.
const char* const menu_page = R"(<html><head><style>
html, body { margin: 0; font-size: 12px; }
button { display: block; width: 80px; height: 20px; margin: 10px; padding: 0; }
menu li { display: block; height: 16px; }
</style></head><body>
<button id="before">Before</button>
<button id="options" type="menu">Options<menu id="menu"><li>Settings</li><li>Open log file</li>
  <li disabled>Output</li><hr /><li>Help</li><li>History</li></menu></button>
<button id="after">After</button>
</body></html>)";

struct MenuKeysTest : ::testing::Test {
    EventLog log;
    Recorder window{&log, "window"};
    PageWindow page{400, 360};

    void SetUp() override {
        ASSERT_TRUE(page.load(menu_page));
        HTMLayoutWindowAttachEventHandler(page.hwnd(), Recorder::proc, &window, HANDLE_BEHAVIOR_EVENT);
        SetActiveWindow(page.hwnd());
        SetFocus(page.hwnd());
    }
    // A key as the keyboard gives it: its press, with the character it types, and its release.
    static void type(UINT key, wchar_t character = 0) {
        win32::post_key_input(WM_KEYDOWN, key, character);
        win32::post_key_input(WM_KEYUP, key);
        pump_messages();
    }
    bool menu_open() const { return (PageWindow::states(page.by_id("menu")) & STATE_POPUP) != 0; }
    // The texts of the items that the menu marks.
    std::vector<std::string> marked() const {
        std::vector<std::string> out;
        HTMLayoutSelectElements(
            page.by_id("menu"), "li:current",
            [](HELEMENT he, LPVOID p) -> BOOL {
                static_cast<std::vector<std::string>*>(p)->push_back(PageWindow::text(he));
                return FALSE;
            },
            &out);
        return out;
    }
    // The items that reported themselves chosen, by their texts.
    std::vector<std::string> chosen() const {
        std::vector<std::string> out;
        for (const auto& e : log.only("event")) {
            if (e == "window:event:11") out.push_back(PageWindow::text(window.last_target));
        }
        return out;
    }
    std::string focus() const {
        HELEMENT f = PageWindow::first_in(page.hwnd(), ":focus");
        return f == nullptr ? "(none)" : PageWindow::id_of(f);
    }
    void press_on(HELEMENT he) {
        RECT r = PageWindow::location(he, VIEW_RELATIVE | BORDER_BOX);
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(page.hwnd(), &p);
        win32::post_mouse_input(WM_MOUSEMOVE, p);
        win32::post_mouse_input(WM_LBUTTONDOWN, p, MK_LBUTTON);
        win32::post_mouse_input(WM_LBUTTONUP, p);
        pump_messages();
    }
    HELEMENT item(const char* text) const {
        HELEMENT found = nullptr;
        for (UINT i = 0;; ++i) {
            HELEMENT li = nullptr;
            if (HTMLayoutGetNthChild(page.by_id("menu"), i, &li) != HLDOM_OK || li == nullptr) return found;
            if (PageWindow::text(li) == text) found = li;
        }
    }
};

struct Key {
    UINT code;
    wchar_t character;
};
constexpr Key down{VK_DOWN, 0}, up{VK_UP, 0}, home{VK_HOME, 0}, end{VK_END, 0}, enter{VK_RETURN, L'\r'},
    space{VK_SPACE, L' '}, escape{VK_ESCAPE, 0x1B}, tab{VK_TAB, L'\t'};
// A letter's key (its capital's code) and the character it types.
constexpr Key letter(char c) {
    return Key{static_cast<UINT>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c), static_cast<wchar_t>(c)};
}

}  // namespace

// The menu's keys reach its button, which keeps the focus: the mark moves over the usable items
// (round the ends, as desktop menus do), a letter marks the next item starting with it, Enter or
// Space chooses the marked item, Escape closes the menu and chooses nothing.
TEST_F(MenuKeysTest, TheKeysMarkTheItemsAndChooseOne) {
    enum class Opened { by_enter, by_space, by_press };
    struct Case {
        const char* name;
        Opened opened;
        std::vector<Key> keys;
        std::vector<std::string> marked;  // once the keys are in, while it is open
        std::vector<std::string> chosen;
        bool open;
        const char* focus;
    } cases[] = {
        {"Enter opens it with the first item marked", Opened::by_enter, {}, {"Settings"}, {}, true, "options"},
        {"Space opens it too", Opened::by_space, {}, {"Settings"}, {}, true, "options"},
        {"opened by the pointer, nothing is marked", Opened::by_press, {}, {}, {}, true, "options"},
        {"Down marks the first item when none is", Opened::by_press, {down}, {"Settings"}, {}, true, "options"},
        {"Up marks the last item when none is", Opened::by_press, {up}, {"History"}, {}, true, "options"},
        {"Down passes the disabled item and the line", Opened::by_enter, {down, down}, {"Help"}, {}, true, "options"},
        {"Up passes them back", Opened::by_enter, {end, up, up}, {"Open log file"}, {}, true, "options"},
        {"Down goes round from the last item", Opened::by_enter, {end, down}, {"Settings"}, {}, true, "options"},
        {"Up goes round from the first item", Opened::by_enter, {up}, {"History"}, {}, true, "options"},
        {"End and Home", Opened::by_enter, {end, home}, {"Settings"}, {}, true, "options"},
        {"a letter marks the item starting with it", Opened::by_enter, {letter('h')}, {"Help"}, {}, true, "options"},
        {"the same letter again the next one", Opened::by_enter, {letter('h'), letter('h')}, {"History"}, {}, true,
         "options"},
        {"and round again", Opened::by_enter, {letter('h'), letter('h'), letter('h')}, {"Help"}, {}, true, "options"},
        {"a capital letter too", Opened::by_press, {letter('O')}, {"Open log file"}, {}, true, "options"},
        {"a disabled item's letter stays on the usable one", Opened::by_enter, {letter('o'), letter('o')},
         {"Open log file"}, {}, true, "options"},
        {"a letter no item starts with", Opened::by_enter, {down, letter('z')}, {"Open log file"}, {}, true, "options"},
        {"Enter chooses the first item at once", Opened::by_enter, {enter}, {}, {"Settings"}, false, "options"},
        {"Down, Enter", Opened::by_enter, {down, enter}, {}, {"Open log file"}, false, "options"},
        {"Space chooses", Opened::by_enter, {down, down, space}, {}, {"Help"}, false, "options"},
        {"a letter, Enter", Opened::by_press, {letter('h'), enter}, {}, {"Help"}, false, "options"},
        {"Enter with nothing marked closes it", Opened::by_press, {enter}, {}, {}, false, "options"},
        {"Escape closes it", Opened::by_enter, {down, escape}, {}, {}, false, "options"},
        {"Tab closes it and goes on", Opened::by_enter, {down, tab}, {}, {}, false, "after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HTMLayoutSetElementState(page.by_id("before"), STATE_FOCUS, 0, TRUE);
        if (c.opened == Opened::by_press) {
            press_on(page.by_id("options"));
        } else {
            type(VK_TAB);
            ASSERT_EQ(focus(), "options");
            type(c.opened == Opened::by_enter ? VK_RETURN : VK_SPACE, c.opened == Opened::by_enter ? L'\r' : L' ');
        }
        ASSERT_TRUE(menu_open());
        log.clear();
        for (const Key& k : c.keys) type(k.code, k.character);
        EXPECT_EQ(menu_open(), c.open);
        if (c.open) {
            EXPECT_EQ(marked(), c.marked);
        }
        EXPECT_EQ(chosen(), c.chosen);
        if (!c.chosen.empty()) {
            EXPECT_EQ(window.last_source, page.by_id("options")) << "from the menu's button";
        }
        EXPECT_EQ(focus(), c.focus);
        if (menu_open()) type(VK_ESCAPE, 0x1B);
        ASSERT_FALSE(menu_open());
    }
}

// The pointer and the keys move one mark: the item under the pointer is marked, the keys go on
// from it, and a press on an item chooses it whatever the keys marked.
TEST_F(MenuKeysTest, ThePointerAndTheKeysShareOneMark) {
    press_on(page.by_id("options"));
    ASSERT_TRUE(menu_open());
    RECT r = PageWindow::location(item("Help"), VIEW_RELATIVE | BORDER_BOX);
    page.mouse(WM_MOUSEMOVE, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    EXPECT_EQ(marked(), std::vector<std::string>{"Help"});
    type(VK_DOWN);
    EXPECT_EQ(marked(), std::vector<std::string>{"History"}) << "only the keys' item, though the pointer rests";
    r = PageWindow::location(item("Output"), VIEW_RELATIVE | BORDER_BOX);
    page.mouse(WM_MOUSEMOVE, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    EXPECT_TRUE(marked().empty()) << "a disabled item is not marked";
    type(VK_UP);
    EXPECT_EQ(marked(), std::vector<std::string>{"History"});
    log.clear();
    press_on(item("Settings"));
    EXPECT_EQ(chosen(), std::vector<std::string>{"Settings"});
    EXPECT_FALSE(menu_open());
}

// The mark shows whatever it is drawn over: on a dark band (a window's caption) it is light, on
// the page dark, dotted alike.
TEST(FocusMark, IsLightOnADarkBandAndDarkOnALightPage) {
    PageWindow page{300, 120};
    ASSERT_TRUE(page.load(R"(<html><head><style>
html, body { margin: 0; background-color: #ffffff; }
#band { height: 40px; padding: 10px 20px; background-color: #2c3e4f; }
button { display: block; width: 60px; height: 20px; margin: 0; padding: 0; }
#on_page { margin: 20px; }
</style></head><body><div id="band"><button id="in_band">A</button></div>
<button id="on_page">B</button></body></html>)"));
    SetActiveWindow(page.hwnd());
    SetFocus(page.hwnd());
    struct Case {
        const char* id;
        std::uint32_t ink;
    } cases[] = {{"in_band", 0xf8f8f8}, {"on_page", 0x2c3e4f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        win32::post_key_input(WM_KEYDOWN, VK_TAB);
        win32::post_key_input(WM_KEYUP, VK_TAB);
        pump_messages();
        const RECT r = PageWindow::location(page.by_id(c.id), VIEW_RELATIVE | BORDER_BOX);
        cairo_surface_t* s = page.paint();
        auto pixel = [&](int x, int y) {
            const unsigned char* px = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4;
            return static_cast<std::uint32_t>((px[2] << 16) | (px[1] << 8) | px[0]);
        };
        int dots = 0;
        for (int x = r.left - 2; x < r.right + 2; x += 2) {
            dots += pixel(x, r.top - 2) == c.ink && pixel(x, r.bottom + 1) == c.ink;
        }
        EXPECT_EQ(dots, (r.right - r.left + 4) / 2) << "every other pixel along the top and the bottom";
        EXPECT_NE(pixel(r.left - 1, r.top - 2), c.ink) << "with gaps between";
        if (c.ink == 0xf8f8f8) cairo_surface_write_to_png(s, DORVEX_BINARY_DIR "/htmlayout-focus-mark-on-dark.png");
        cairo_surface_destroy(s);
    }
}
