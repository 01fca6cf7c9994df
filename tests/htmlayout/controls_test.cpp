// The engine's built-in controls driven by the mouse and the keys, and the pages' style scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/htmlayout/htmlayout.h"
#include "tests/support/page_fixture.h"

using testing_support::EventLog;
using testing_support::PageWindow;
using testing_support::RecordedPage;
using testing_support::Recorder;

namespace {

// Sizes here are what the tests measure against: buttons stack at 24px steps down the left edge,
// the help button sits alone at left 300, and each menu item is 14px tall, a figure the overflow
// test repeats as 3 * 14.
const char* const controls_page = R"(<html><head><style>
html, body { margin: 0; font-size: 12px; }
button { display: block; width: 60px; height: 20px; margin: 0 0 4px 0; padding: 0; }
#help { position: absolute; left: 300px; top: 0; }
menu li { height: 14px; }
select { display: block; width: 100px; height: 16px; margin-top: 4px; }
#list option { display: block; height: 14px; }
</style></head><body>
<button id="go">Go</button>
<button id="off" disabled>Off</button>
<a href="logfile" id="link">More information</a>
<button id="help" type="menu"><menu id="options_menu"><li>Settings</li><li>Open log file</li><hr /><li id="help_item">Help</li></menu></button>
<select id="rate"><option value="8000">8000 Hz</option><option value="22050" selected>22050 Hz</option>
  <option value="48000">48000 Hz</option></select>
<widget id="list" type="select" style="behavior: select; display: block; width: 100px">
  <option value="1" selected>WAV</option><option value="2">MP3</option><option value="3">OGG</option></widget>
<input type="radio" name="mode" id="mode0" checked><input type="radio" name="mode" id="mode1">
<input type="checkbox" id="box">
</body></html>)";

// The page is loaded through RecordedPage with only behavior events handled, so the log's "event"
// entries are the behavior notices that events() filters.
struct ControlsTest : ::testing::Test, RecordedPage {
    ControlsTest() : RecordedPage(controls_page, HANDLE_BEHAVIOR_EVENT) {}
    // The behavior events that bubbled up to the window, as "code@target-id".
    std::vector<std::string> events() const {
        // Entries containing "+s" are dropped and the rest are cut after their last colon, so an
        // entry such as "window:event:2" becomes "2" and each test compares bare codes.
        std::vector<std::string> out;
        for (const auto& e : log.only("event")) {
            if (e.find("+s") == std::string::npos) out.push_back(e.substr(e.rfind(':') + 1));
        }
        return out;
    }
    // Turns the control's integer value into decimal text so tests compare against option values
    // directly, e.g. "48000" once the third rate option is chosen.
    static std::string value(HELEMENT he) { return std::to_string(PageWindow::int_value(he)); }
};

}  // namespace

// A full click over the button yields one code 0 with the button as both target and source; a
// press inside and release elsewhere must yield nothing.
TEST_F(ControlsTest, AButtonClicksOnAReleaseOverIt) {
    HELEMENT go = page.by_id("go");
    page.click(go);
    EXPECT_EQ(events(), std::vector<std::string>{"0"});
    EXPECT_EQ(window.last_target, go);
    EXPECT_EQ(window.last_source, go);
    log.clear();
    RECT r = PageWindow::location(go, VIEW_RELATIVE | BORDER_BOX);
    // Pressed 5px inside the button's corner, released at (200, 250), well below the stacked
    // buttons, so the release misses the button.
    page.mouse(WM_LBUTTONDOWN, r.left + 5, r.top + 5, MK_LBUTTON);
    page.mouse(WM_LBUTTONUP, 200, 250);
    EXPECT_TRUE(events().empty()) << "released elsewhere";
}

// Clicking the disabled button produces no behavior event at all, not even code 0.
TEST_F(ControlsTest, ADisabledButtonNeverClicks) {
    page.click(page.by_id("off"));
    EXPECT_TRUE(events().empty());
}

TEST_F(ControlsTest, EnterOnTheFocusedButtonClicks) {
    // Focus is set directly rather than by a click, so the only event recorded is the one Enter
    // produces.
    HTMLayoutSetElementState(page.by_id("go"), STATE_FOCUS, 0, FALSE);
    page.key(VK_RETURN);
    EXPECT_EQ(events(), std::vector<std::string>{"0"});
    EXPECT_EQ(window.last_target, page.by_id("go"));
}

TEST_F(ControlsTest, AHyperlinkSendsItsOwnCode) {
    page.click(page.by_id("link"));
    // A hyperlink reports 128 where a button reports 0, and its target still carries the href.
    EXPECT_EQ(events(), std::vector<std::string>{"128"});
    EXPECT_EQ(PageWindow::attribute(window.last_target, "href"), "logfile");
}

// Clicking a menu button only opens its menu; the click on an item is what reports code 11, with
// the item as target and the menu's button as source, and it closes the menu.
TEST_F(ControlsTest, APopupMenuOpensWithoutAClickAndAnItemReportsItself) {
    HELEMENT help = page.by_id("help");
    HELEMENT menu = page.by_id("options_menu");
    page.click(help);
    EXPECT_TRUE(events().empty()) << "opening the menu is not a click of its button";
    EXPECT_TRUE(PageWindow::states(menu) & STATE_POPUP);
    EXPECT_TRUE(PageWindow::states(help) & STATE_OWNS_POPUP);
    RECT button = PageWindow::location(help, VIEW_RELATIVE | BORDER_BOX);
    RECT shown = PageWindow::location(menu, VIEW_RELATIVE | BORDER_BOX);
    EXPECT_EQ(shown.left, button.left);
    EXPECT_EQ(shown.top, button.bottom) << "below its button";
    page.click(page.by_id("help_item"));
    EXPECT_EQ(events(), std::vector<std::string>{"11"});
    EXPECT_EQ(window.last_target, page.by_id("help_item")) << "the item is the target";
    EXPECT_EQ(window.last_source, help);
    EXPECT_EQ(PageWindow::text(window.last_target), "Help");
    HELEMENT parent = nullptr;
    HTMLayoutGetParentElement(window.last_target, &parent);
    EXPECT_EQ(PageWindow::id_of(parent), "options_menu");
    EXPECT_FALSE(PageWindow::states(menu) & STATE_POPUP);
    EXPECT_FALSE(PageWindow::states(help) & STATE_OWNS_POPUP);
}

// Popups are drawn inside the view: a menu whose button sits in the view's bottom right corner
// opens above the button and as far left as it must, and its items are still there to click.
TEST_F(ControlsTest, APopupMenuThatWouldRunPastTheViewOpensInsideIt) {
    HELEMENT help = page.by_id("help");
    HELEMENT menu = page.by_id("options_menu");
    // Moving the button to 370, 276 leaves it under 300 at its bottom but too low for three 14px
    // items to fit below, which the two asserts confirm before the click.
    HTMLayoutSetStyleAttribute(help, "left", L"370px");
    HTMLayoutSetStyleAttribute(help, "top", L"276px");
    RECT button = PageWindow::location(help, VIEW_RELATIVE | BORDER_BOX);
    ASSERT_LE(button.bottom, 300);
    ASSERT_GT(button.bottom + 3 * 14, 300) << "no room below the button for the menu";
    page.click(help);
    ASSERT_TRUE(PageWindow::states(menu) & STATE_POPUP);
    RECT shown = PageWindow::location(menu, VIEW_RELATIVE | BORDER_BOX);
    // The height must exceed the three items alone, since the menu also holds a rule between them.
    EXPECT_GT(shown.bottom - shown.top, 3 * 14) << "the menu has its items' height";
    EXPECT_EQ(shown.bottom, button.top) << "above its button";
    // 400 and 0 are the horizontal bounds the menu must stay inside after being shifted left.
    EXPECT_LE(shown.right, 400);
    EXPECT_GE(shown.left, 0);
    EXPECT_LT(shown.left, button.left) << "moved left to fit";
    page.click(page.by_id("help_item"));
    EXPECT_EQ(events(), std::vector<std::string>{"11"});
    EXPECT_EQ(window.last_target, page.by_id("help_item"));
}

// Three ways to close: a press at (200, 280) away from the menu, a second click on its button, and
// Escape; none of them reports an event.
TEST_F(ControlsTest, APopupMenuClosesOnAPressOutsideOnItsButtonOrOnEscape) {
    HELEMENT help = page.by_id("help");
    HELEMENT menu = page.by_id("options_menu");
    page.click(help);
    page.click(200, 280);
    EXPECT_FALSE(PageWindow::states(menu) & STATE_POPUP);
    EXPECT_TRUE(events().empty()) << "the press that closes it goes nowhere";
    page.click(help);
    page.click(help);
    EXPECT_FALSE(PageWindow::states(menu) & STATE_POPUP);
    page.click(help);
    page.key(VK_ESCAPE);
    EXPECT_FALSE(PageWindow::states(menu) & STATE_POPUP);
    EXPECT_TRUE(events().empty());
}

// The open list runs over the page rather than growing the box; picking the third option sets
// 48000, closes it, reports one change code 2, and leaves only the chosen option showing.
TEST_F(ControlsTest, ADropDownOpensAndAnOptionChoosesItsValue) {
    HELEMENT rate = page.by_id("rate");
    RECT closed = PageWindow::location(rate, VIEW_RELATIVE | BORDER_BOX);
    page.click(rate);
    EXPECT_TRUE(PageWindow::states(rate) & STATE_OWNS_POPUP);
    HELEMENT last = nullptr;
    HTMLayoutGetNthChild(rate, 2, &last);
    BOOL visible = FALSE;
    HTMLayoutIsElementVisible(last, &visible);
    EXPECT_TRUE(visible) << "the options show while it is open";
    RECT open = PageWindow::location(rate, VIEW_RELATIVE | BORDER_BOX);
    EXPECT_EQ(open.bottom - open.top, closed.bottom - closed.top) << "the list runs over the page";
    page.click(last);
    EXPECT_EQ(value(rate), "48000");
    EXPECT_FALSE(PageWindow::states(rate) & STATE_OWNS_POPUP);
    EXPECT_EQ(events(), std::vector<std::string>{"2"});
    EXPECT_EQ(window.last_target, rate);
    HTMLayoutIsElementVisible(last, &visible);
    EXPECT_TRUE(visible) << "the chosen option shows in the closed box";
    HELEMENT first = nullptr;
    HTMLayoutGetNthChild(rate, 0, &first);
    HTMLayoutIsElementVisible(first, &visible);
    EXPECT_FALSE(visible);
}

// From 22050, the first Up gives 8000, the second Up stays at the first option and reports
// nothing, and Down returns to 22050: two changes in all.
TEST_F(ControlsTest, UpAndDownStepThroughTheOptions) {
    HELEMENT rate = page.by_id("rate");
    HTMLayoutSetElementState(rate, STATE_FOCUS, 0, FALSE);
    page.key(VK_UP);
    EXPECT_EQ(value(rate), "8000");
    page.key(VK_UP);
    EXPECT_EQ(value(rate), "8000");
    page.key(VK_DOWN);
    EXPECT_EQ(value(rate), "22050");
    EXPECT_EQ(events(), (std::vector<std::string>{"2", "2"})) << "a change each, none when it stays";
}

// A select-behavior list chooses on a single click of an option and marks that option checked.
TEST_F(ControlsTest, AListChoosesOnAPress) {
    HELEMENT list = page.by_id("list");
    EXPECT_EQ(value(list), "1");
    HELEMENT second = nullptr;
    HTMLayoutGetNthChild(list, 1, &second);
    page.click(second);
    EXPECT_EQ(value(list), "2");
    EXPECT_EQ(events(), std::vector<std::string>{"2"});
    EXPECT_TRUE(PageWindow::states(second) & STATE_CHECKED);
}

TEST_F(ControlsTest, RadiosOfANameCheckOneAtATime) {
    HELEMENT mode0 = page.by_id("mode0");
    HELEMENT mode1 = page.by_id("mode1");
    page.click(mode1);
    EXPECT_EQ(value(mode1), "1");
    EXPECT_EQ(value(mode0), "0");
    // Clicking the second radio reports the click (0) and then the change (2); the first radio
    // drops to 0 on its own.
    EXPECT_EQ(events(), (std::vector<std::string>{"0", "2"}));
    log.clear();
    page.click(mode1);
    EXPECT_EQ(events(), std::vector<std::string>{"0"}) << "already checked: no change";
    // Two clicks on the checkbox toggle it on and back off, leaving 0.
    page.click(page.by_id("box"));
    page.click(page.by_id("box"));
    EXPECT_EQ(value(page.by_id("box")), "0");
}

namespace {

// A settings page in small: a list choosing a tab, drop-downs telling the window, and two radios
// each showing its own row.
const char* const scripted_page = R"(<html><head><style>
.tab { display: none; }
#t1 { display: block; }
#vbr { display: none; }
#list { behavior: select; -on-change: tab(#tabs > .tab); }
select { -on-change: call(setting_changed); }
#m0 { -on-check: show(#normal) hide(#vbr) call(setting_changed); }
#m1 { -on-check: show(#vbr) hide(#normal) call(setting_changed); }
</style></head><body>
<widget id="list" type="select"><option value="1" selected>A</option><option value="2">B</option>
  <option value="3">C</option></widget>
<div id="tabs"><div class="tab" id="t1">one</div><div class="tab" id="t2">two</div><div class="tab" id="t3">three</div></div>
<select id="rate"><option value="1">1</option><option value="2">2</option></select>
<input type="radio" name="mode" id="m0" checked><input type="radio" name="mode" id="m1">
<div id="normal">n</div><div id="vbr">v</div>
</body></html>)";

// All handlers are active here; setting_changed calls are answered true, and the log is cleared so
// entries from loading the page do not count.
struct ScriptsTest : ::testing::Test, RecordedPage {
    ScriptsTest() : RecordedPage(scripted_page, HANDLE_ALL) {
        log.answer_true = {"window:method:setting_changed"};
        log.clear();
    }
    bool shown(const char* id) { return PageWindow::visible(page.by_id(id)); }
    // Sets the value without notifying anyone; changed() is what sends the change notice that
    // fires the style scripts.
    void set(const char* id, int n, UINT type = T_INT) { PageWindow::set_int_value(page.by_id(id), n, type); }
    void changed(const char* id) { PageWindow::tell_changed(page.by_id(id)); }
    // Counts the native setting_changed calls made by the pages' call(...) scripts.
    long calls() const {
        auto m = log.only("method");
        return std::count(m.begin(), m.end(), "window:method:setting_changed");
    }
};

}  // namespace

// The list's -on-change script shows the tab whose position matches its value: value 3 shows #t3
// and hides the others, and it makes no native call.
TEST_F(ScriptsTest, TheListShowsTheTabAtItsValue) {
    EXPECT_TRUE(shown("t1"));
    set("list", 3);
    changed("list");
    EXPECT_FALSE(shown("t1"));
    EXPECT_FALSE(shown("t2"));
    EXPECT_TRUE(shown("t3"));
    EXPECT_EQ(calls(), 0) << "its own script, not the drop-downs'";
    HELEMENT second = nullptr;
    HTMLayoutGetNthChild(page.by_id("list"), 1, &second);
    page.click(second);
    EXPECT_TRUE(shown("t2"));
    EXPECT_FALSE(shown("t3"));
}

// Only the change notice runs the drop-down's script: setting the value gives zero calls, the
// notice gives one.
TEST_F(ScriptsTest, ADropDownCallsTheNativeFunction) {
    set("rate", 2);
    EXPECT_EQ(calls(), 0) << "setting a value tells nobody";
    changed("rate");
    EXPECT_EQ(calls(), 1);
}

TEST_F(ScriptsTest, ARadioTurningOnShowsItsRow) {
    EXPECT_TRUE(shown("normal"));
    EXPECT_FALSE(shown("vbr"));
    set("m0", 0, T_BOOL);
    set("m1", 1, T_BOOL);
    changed("m1");
    EXPECT_FALSE(shown("normal"));
    EXPECT_TRUE(shown("vbr"));
    EXPECT_EQ(calls(), 1);
    // m0 is off at this point, so its notice runs nothing; the later click checks it, restores
    // #normal and makes the second call.
    changed("m0");
    EXPECT_TRUE(shown("vbr")) << "a radio that is off does nothing";
    EXPECT_EQ(calls(), 1);
    page.click(page.by_id("m0"));
    EXPECT_TRUE(shown("normal"));
    EXPECT_FALSE(shown("vbr"));
    EXPECT_EQ(calls(), 2);
}

TEST_F(ScriptsTest, AHandlerThatTakesTheNoticeStopsTheScript) {
    // When the window's handler answers true to this logged change entry, the drop-down's script
    // does not run and setting_changed is never called.
    log.answer_true.push_back("window:event:2+s");
    changed("rate");
    EXPECT_EQ(calls(), 0);
}
