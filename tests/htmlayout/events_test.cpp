// Events of a page: the route through sinking and bubbling, what stops it, capture, disabled
// elements, hover and focus, sent and posted events, element timers, popups, size and draw
// events, and behaviors attached through the view's callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/htmlayout/htmlayout.h"
#include "platform/win32/clock.h"
#include "tests/support/page_fixture.h"

using namespace std::chrono_literals;
using testing_support::EventLog;
using testing_support::PageWindow;
using testing_support::pump_messages;
using testing_support::Recorder;

namespace {

// #outer: (0, 0) - (400, 70) with a 10-pixel padding; #inner: (10, 10) - (110, 60).
// #off: disabled, (0, 70) - (400, 100).
const char* const nested = R"(<html><head><style>
html, body { margin: 0; padding: 0; font-size: 12px; }
#outer { padding: 10px; }
#inner { width: 100px; height: 50px; }
#off { height: 30px; }
</style></head><body><div id="outer"><div id="inner">x</div></div>
<div id="off" disabled><span id="offchild">z</span></div></body></html>)";

// Members are built in declaration order and destroyed in reverse. So the clock is installed
// before the page loads, and the page, declared last, goes first. That is what lets the recorders
// outlive it.
struct EventsTest : ::testing::Test {
    // The page's timers run on this manual clock, and the timer tests move it forward through
    // run_loop_for.
    std::unique_ptr<sysclock::ManualClock> clock = sysclock::ManualClock::install();
    // The handlers outlive the page, which detaches them when it goes.
    EventLog log;
    Recorder window{&log, "window"};
    Recorder html{&log, "html"};
    Recorder body{&log, "body"};
    Recorder outer{&log, "outer"};
    Recorder inner{&log, "inner"};
    Recorder off{&log, "off"};
    PageWindow page;

    EventsTest() {
        EXPECT_TRUE(page.load(nested));
        HTMLayoutWindowAttachEventHandler(page.hwnd(), Recorder::proc, &window, HANDLE_ALL);
        attach(page.root(), html);
        HELEMENT b = nullptr;
        // The root's child 0 is head and child 1 is body, so the body's recorder sits between html
        // and #outer on every route.
        HTMLayoutGetNthChild(page.root(), 1, &b);
        attach(b, body);
        attach(page.by_id("outer"), outer);
        attach(page.by_id("inner"), inner);
        attach(page.by_id("off"), off);
        // Attaching makes each recorder log an initialization entry, and clearing the log here
        // keeps those entries out of every test's expectations.
        log.clear();
    }
    static void attach(HELEMENT he, Recorder& r) { HTMLayoutAttachEventHandler(he, Recorder::proc, &r); }
};

}  // namespace

// The mask asks only for timers, yet attach and detach still log the initialization with 1 and
// then 0. Initialization does not depend on the mask.
TEST_F(EventsTest, AttachingAHandlerCallsItsInitialization) {
    Recorder late{&log, "late"};
    HTMLayoutAttachEventHandlerEx(page.by_id("inner"), Recorder::proc, &late, HANDLE_TIMER);
    HTMLayoutDetachEventHandler(page.by_id("inner"), Recorder::proc, &late);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"late:init:1", "late:init:0"}));
}

// The move first puts the pointer over #inner, and the clear drops the events it caused, leaving
// only the press. Entries marked +s come while the event sinks from the window to the target. The
// unmarked ones come as it bubbles back, so each of the five recorders appears twice in mirror
// order.
TEST_F(EventsTest, APressSinksFromTheWindowToTheTargetThenBubblesBack) {
    page.mouse(WM_MOUSEMOVE, 50, 30);
    log.clear();
    page.mouse(WM_LBUTTONDOWN, 50, 30, MK_LBUTTON);
    EXPECT_EQ(log.only("mouse"),
              (std::vector<std::string>{"window:mouse:4+s", "html:mouse:4+s", "body:mouse:4+s", "outer:mouse:4+s",
                                        "inner:mouse:4+s", "inner:mouse:4", "outer:mouse:4", "body:mouse:4",
                                        "html:mouse:4", "window:mouse:4"}));
}

// The route stops at the first handler that answers TRUE, so #outer's sinking entry is the last
// one and #inner never sees the press.
TEST_F(EventsTest, TheFirstTrueEndsTheRoute) {
    page.mouse(WM_MOUSEMOVE, 50, 30);
    log.clear();
    log.answer_true = {"outer:mouse:4+s"};
    page.mouse(WM_LBUTTONDOWN, 50, 30, MK_LBUTTON);
    EXPECT_EQ(log.only("mouse"),
              (std::vector<std::string>{"window:mouse:4+s", "html:mouse:4+s", "body:mouse:4+s", "outer:mouse:4+s"}));
    log.clear();
    // Here #inner answers TRUE on the way back up, so its bubbling entry is the last. The bubbling
    // calls of #outer, body, html and the window are skipped.
    log.answer_true = {"inner:mouse:3"};
    page.mouse(WM_LBUTTONUP, 50, 30);
    EXPECT_EQ(log.only("mouse").back(), "inner:mouse:3");
}

// (50, 30) minus #inner's origin (10, 10) gives (40, 20). #outer starts at (0, 0), so its position
// equals the window's.
TEST_F(EventsTest, MousePositionsAreRelativeToEachHandlersElement) {
    page.mouse(WM_MOUSEMOVE, 50, 30);
    EXPECT_EQ(inner.last_pos.x, 40);
    EXPECT_EQ(inner.last_pos.y, 20);
    EXPECT_EQ(outer.last_pos.x, 50);
    EXPECT_EQ(window.last_pos.x, 50);
}

// (200, 30) is outside #inner (10..110 across) but still inside #outer (0..400 by 0..70). Only
// #inner loses hover, and the leave (code 1) sinks from the window first.
TEST_F(EventsTest, HoverFollowsThePointer) {
    page.mouse(WM_MOUSEMOVE, 50, 30);
    EXPECT_TRUE(PageWindow::states(page.by_id("inner")) & STATE_HOVER);
    EXPECT_TRUE(PageWindow::states(page.by_id("outer")) & STATE_HOVER);
    log.clear();
    page.mouse(WM_MOUSEMOVE, 200, 30);
    EXPECT_FALSE(PageWindow::states(page.by_id("inner")) & STATE_HOVER);
    EXPECT_TRUE(PageWindow::states(page.by_id("outer")) & STATE_HOVER);
    std::vector<std::string> mouse = log.only("mouse");
    ASSERT_GE(mouse.size(), 3u);
    EXPECT_EQ(mouse[0], "window:mouse:1+s") << "the element left hears first";
    EXPECT_NE(std::find(mouse.begin(), mouse.end(), "inner:mouse:1"), mouse.end());
    EXPECT_NE(std::find(mouse.begin(), mouse.end(), "outer:mouse:0"), mouse.end());
}

TEST_F(EventsTest, TheActiveStateLastsWhileTheButtonIsDown) {
    page.mouse(WM_LBUTTONDOWN, 50, 30, MK_LBUTTON);
    EXPECT_TRUE(PageWindow::states(page.by_id("inner")) & STATE_ACTIVE);
    EXPECT_TRUE(PageWindow::states(page.by_id("outer")) & STATE_ACTIVE);
    page.mouse(WM_LBUTTONUP, 50, 30);
    EXPECT_FALSE(PageWindow::states(page.by_id("inner")) & STATE_ACTIVE);
    EXPECT_FALSE(PageWindow::states(page.by_id("outer")) & STATE_ACTIVE);
}

// While #inner holds the capture, a move over #off at (300, 90) still goes to #inner and ends with
// the window's bubbling call. After the release, the move at (200, 30) goes to the element under
// it, #outer.
TEST_F(EventsTest, TheCaptureTakesTheMouseUntilReleased) {
    HTMLayoutSetCapture(page.by_id("inner"));
    EXPECT_EQ(GetCapture(), page.hwnd());
    page.mouse(WM_MOUSEMOVE, 300, 90);
    EXPECT_EQ(log.only("mouse").back(), "window:mouse:2") << "routed from the captured element";
    EXPECT_NE(std::find(log.entries.begin(), log.entries.end(), "inner:mouse:2"), log.entries.end());
    ReleaseCapture();
    log.clear();
    page.mouse(WM_MOUSEMOVE, 200, 30);
    EXPECT_EQ(std::find(log.entries.begin(), log.entries.end(), "inner:mouse:2"), log.entries.end());
    EXPECT_NE(std::find(log.entries.begin(), log.entries.end(), "outer:mouse:2"), log.entries.end());
}

// (5, 80) lies inside #off, which spans (0, 70) to (400, 100). While #off is disabled, its parent
// body is the target and #off hears nothing.
TEST_F(EventsTest, ADisabledElementGetsNoMouseEvents) {
    page.mouse(WM_LBUTTONDOWN, 5, 80, MK_LBUTTON);
    page.mouse(WM_LBUTTONUP, 5, 80);
    for (const auto& e : log.only("mouse")) EXPECT_EQ(e.rfind("off:", 0), std::string::npos) << e;
    EXPECT_NE(std::find(log.entries.begin(), log.entries.end(), "body:mouse:4"), log.entries.end())
        << "its parent is the target";
    // The arguments set no bits and clear STATE_DISABLED. With the state cleared, the same press
    // reaches #off's own recorder.
    HTMLayoutSetElementState(page.by_id("off"), 0, STATE_DISABLED, TRUE);
    log.clear();
    page.mouse(WM_LBUTTONDOWN, 5, 80, MK_LBUTTON);
    EXPECT_NE(std::find(log.entries.begin(), log.entries.end(), "off:mouse:4"), log.entries.end());
}

// A sent event runs its whole route before the call returns. That is ten entries: window, html,
// body, #outer and #inner, each sinking and bubbling. handled comes back FALSE because no handler
// answered TRUE.
TEST_F(EventsTest, SentEventsRunAtOncePostedOnesWhenTheLoopGetsToThem) {
    HELEMENT in = page.by_id("inner");
    BOOL handled = TRUE;
    HTMLayoutSendEvent(in, 0x100, in, 7, &handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(log.only("event").size(), 10u);
    EXPECT_EQ(log.only("event").front(), "window:event:256+s");
    EXPECT_EQ(log.only("event").back(), "window:event:256");
    log.clear();
    // Posted events leave the log empty until the message loop runs. Then they arrive in the order
    // they were posted, 0x101 as 257 and then 0x102 as 258.
    HTMLayoutPostEvent(in, 0x101, in, 0);
    HTMLayoutPostEvent(page.by_id("outer"), 0x102, in, 0);
    EXPECT_TRUE(log.entries.empty());
    pump_messages();
    std::vector<std::string> bubbled;
    for (const auto& e : log.only("event")) {
        // Only the window's bubbling entries are kept (no +s suffix, starting with window), one
        // per posted event.
        if (e.find("+s") == std::string::npos && e.rfind("window", 0) == 0) bubbled.push_back(e);
    }
    EXPECT_EQ(bubbled, (std::vector<std::string>{"window:event:257", "window:event:258"}));
    EXPECT_EQ(window.last_source, in);
    // #outer answering TRUE to 0x103 (259) is reported back through handled.
    log.answer_true = {"outer:event:259"};
    HTMLayoutSendEvent(in, 0x103, in, 0, &handled);
    EXPECT_TRUE(handled);
}

// The element is deleted before the loop runs, so its pending posted event reaches no handler at
// all.
TEST_F(EventsTest, AnEventPostedToAnElementThatWentIsDropped) {
    HELEMENT in = page.by_id("inner");
    HTMLayoutPostEvent(in, 0x101, in, 0);
    HTMLayoutDeleteElement(in);
    pump_messages();
    EXPECT_TRUE(log.only("event").empty());
}

// Answering TRUE keeps the timer ticking: 760 ms covers the ticks at 250, 500 and 750 ms. After
// the answers are cleared, the next tick answers FALSE. That tick is the only one logged in the
// following second.
TEST_F(EventsTest, ElementTimersTickUntilTheHandlersAnswerFalse) {
    HELEMENT in = page.by_id("inner");
    log.answer_true = {"inner:timer:-"};
    HTMLayoutSetTimer(in, 250);
    testing_support::run_loop_for(*clock, 760ms);
    EXPECT_EQ(log.only("timer").size(), 3u) << "at 250, 500 and 750 ms";
    log.answer_true.clear();
    log.clear();
    testing_support::run_loop_for(*clock, 1s);
    EXPECT_EQ(log.only("timer"), std::vector<std::string>{"inner:timer:-"}) << "FALSE stopped it";
}

// The first 250 ms run two ticks at 100 and 200 ms. After the zero period, nothing more ticks even
// though the handler would still answer TRUE.
TEST_F(EventsTest, AZeroTimerStopsIt) {
    HELEMENT in = page.by_id("inner");
    log.answer_true = {"inner:timer:-"};
    HTMLayoutSetTimer(in, 100);
    testing_support::run_loop_for(*clock, 250ms);
    HTMLayoutSetTimer(in, 0);
    log.clear();
    testing_support::run_loop_for(*clock, 1s);
    EXPECT_TRUE(log.only("timer").empty());
}

TEST_F(EventsTest, ATimerEndsWithItsElement) {
    HELEMENT in = page.by_id("inner");
    log.answer_true = {"inner:timer:-"};
    HTMLayoutSetTimer(in, 100);
    HTMLayoutDeleteElement(in);
    testing_support::run_loop_for(*clock, 1s);
    EXPECT_TRUE(log.only("timer").empty());
}

// Setting the focus state notifies the window with focus code 1. The key down (code 0) then goes
// to #inner because it holds the focus.
TEST_F(EventsTest, KeysGoToTheFocusElement) {
    HTMLayoutSetElementState(page.by_id("inner"), STATE_FOCUS, 0, TRUE);
    EXPECT_EQ(log.only("focus").back(), "window:focus:1");
    log.clear();
    page.key(VK_DOWN);
    std::vector<std::string> keys = log.only("key");
    EXPECT_NE(std::find(keys.begin(), keys.end(), "inner:key:0"), keys.end());
    HTMLayoutSetElementState(page.by_id("outer"), STATE_FOCUS, 0, TRUE);
    EXPECT_FALSE(PageWindow::states(page.by_id("inner")) & STATE_FOCUS) << "one focus element";
    EXPECT_TRUE(PageWindow::states(page.by_id("outer")) & STATE_FOCUS);
}

// This replaces the nested page for this test only. The popup stays hidden until it is shown at a
// view point. While shown it carries STATE_POPUP and its owner carries STATE_OWNS_POPUP; both
// flags go when it hides.
TEST_F(EventsTest, PopupsShowAtAPointAndHide) {
    std::string html = R"(<html><body style="margin:0"><div id="owner" style="height:20px">
        <popup id="tip" style="width:50px;height:10px">00:00</popup></div><p id="rest">x</p></body></html>)";
    ASSERT_TRUE(page.load(html));
    HELEMENT tip = page.by_id("tip");
    BOOL visible = TRUE;
    HTMLayoutIsElementVisible(tip, &visible);
    EXPECT_FALSE(visible) << "hidden until shown";
    HTMLayoutShowPopupAt(tip, POINT{120, 90}, FALSE);
    HTMLayoutIsElementVisible(tip, &visible);
    EXPECT_TRUE(visible);
    RECT r = PageWindow::location(tip, VIEW_RELATIVE | BORDER_BOX);
    EXPECT_EQ(r.left, 120);
    EXPECT_EQ(r.top, 90);
    EXPECT_TRUE(PageWindow::states(tip) & STATE_POPUP);
    EXPECT_TRUE(PageWindow::states(page.by_id("owner")) & STATE_OWNS_POPUP);
    HTMLayoutSetStyleAttribute(tip, "left", L"150");
    EXPECT_EQ(PageWindow::location(tip, VIEW_RELATIVE | BORDER_BOX).left, 150) << "its style moves it while shown";
    HTMLayoutHidePopup(tip);
    HTMLayoutIsElementVisible(tip, &visible);
    EXPECT_FALSE(visible);
    EXPECT_FALSE(PageWindow::states(page.by_id("owner")) & STATE_OWNS_POPUP);
    HTMLayoutShowPopupAt(tip, POINT{120, 90}, FALSE);
    // The click at (300, 250) is outside the popup's box, which was placed at (120, 90) and is 50
    // by 10 pixels.
    page.click(300, 250);
    EXPECT_FALSE(PageWindow::states(tip) & STATE_POPUP) << "a press outside hides it";
}

// The first location query lays out the page before the log is cleared, so the initial sizing is
// not counted. After the width change, two queries yield one size event. #outer keeps its size
// because its width does not follow #inner's.
TEST_F(EventsTest, SizeEventsFollowALayoutThatChangesTheBox) {
    Recorder sized{&log, "sized"};
    HTMLayoutAttachEventHandlerEx(page.by_id("inner"), Recorder::proc, &sized, HANDLE_SIZE);
    RECT ignored = PageWindow::location(page.by_id("inner"), ROOT_RELATIVE);
    (void)ignored;
    log.clear();
    HTMLayoutSetStyleAttribute(page.by_id("inner"), "width", L"120");
    ignored = PageWindow::location(page.by_id("inner"), ROOT_RELATIVE);
    ignored = PageWindow::location(page.by_id("inner"), ROOT_RELATIVE);
    std::vector<std::string> size = log.only("size");
    EXPECT_EQ(std::count(size.begin(), size.end(), "sized:size:-"), 1) << "once, though asked twice";
    EXPECT_EQ(std::count(size.begin(), size.end(), "outer:size:-"), 0) << "the parent's box kept its size";
    // sized is a local that goes before the page, so it must be detached here rather than left for
    // the page to detach.
    HTMLayoutDetachEventHandler(page.by_id("inner"), Recorder::proc, &sized);
}

// The handler logs each draw command with its area and answers TRUE. Per the layout comment, the
// area is #inner's content box, (10, 10) to (110, 60), and content is drawn before foreground.
TEST_F(EventsTest, DrawHandlersGetTheContentBox) {
    struct Seen {
        std::vector<std::pair<UINT, RECT>> calls;
        static BOOL proc(LPVOID tag, HELEMENT, UINT group, LPVOID prms) {
            if (group != HANDLE_DRAW) return FALSE;
            auto* p = static_cast<DRAW_PARAMS*>(prms);
            static_cast<Seen*>(tag)->calls.emplace_back(p->cmd, p->area);
            return TRUE;
        }
    } seen;
    HTMLayoutAttachEventHandlerEx(page.by_id("inner"), Seen::proc, &seen, HANDLE_DRAW);
    cairo_surface_t* s = page.paint();
    cairo_surface_destroy(s);
    ASSERT_EQ(seen.calls.size(), 2u);
    EXPECT_EQ(seen.calls[0].first, DRAW_CONTENT);
    EXPECT_EQ(seen.calls[1].first, DRAW_FOREGROUND);
    EXPECT_EQ(seen.calls[0].second.left, 10);
    EXPECT_EQ(seen.calls[0].second.top, 10);
    EXPECT_EQ(seen.calls[0].second.right, 110);
    EXPECT_EQ(seen.calls[0].second.bottom, 60);
    HTMLayoutDetachEventHandler(page.by_id("inner"), Seen::proc, &seen);
}

namespace {

// The page resolves each behavior name in the style through this map. The map gives the handler,
// its tag and the groups it receives. It is filled in the constructor, before any test loads a
// page.
struct BehaviorTest : ::testing::Test {
    EventLog log;
    Recorder meter{&log, "meter"};
    Recorder slider{&log, "slider"};
    PageWindow page;
    BehaviorTest() {
        page.behaviors["peakvolume"] = {Recorder::proc, &meter, HANDLE_TIMER | HANDLE_DRAW};
        page.behaviors["kv-progress"] = {Recorder::proc, &slider, HANDLE_MOUSE | HANDLE_BEHAVIOR_EVENT};
    }
};

const char* const behaviors_page = R"(<html><head><style>
.peakvolume { behavior: peakvolume; width: 11px; height: 11px; }
#slider0 { behavior: kv-progress; -thumbwidth: 14; width: 446px; height: 15px; }
#odd { behavior: Peakvolume; }
#two { behavior: kv-progress peakvolume; }
</style></head><body><div class="peakvolume" name="speaker" id="m1"></div>
<widget id="slider0"></widget><div id="odd"></div><div id="two"></div></body></html>)";

}  // namespace

// Names are asked for in page order and exactly as written. #two asks for both of its names, and
// Peakvolume is asked for but attaches nothing. Deleting #m1 logs the meter's initialization with
// 0.
TEST_F(BehaviorTest, NamesInTheStyleAreAskedForAndAttached) {
    ASSERT_TRUE(page.load(behaviors_page));
    EXPECT_EQ(page.behaviors_asked,
              (std::vector<std::string>{"peakvolume", "kv-progress", "Peakvolume", "kv-progress", "peakvolume"}));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"meter:init:1", "slider:init:1", "slider:init:1", "meter:init:1"}))
        << "the initialization comes whatever the mask, in page order";
    log.clear();
    HTMLayoutDeleteElement(page.by_id("m1"));
    EXPECT_EQ(log.entries, std::vector<std::string>{"meter:init:0"});
}

// The press falls inside #slider0's box. The slider asks for mouse and behavior events, so its log
// shows the enter (0) and the down (4) in both phases, and no entry follows the timer set.
TEST_F(BehaviorTest, ABehaviorGetsOnlyItsGroups) {
    ASSERT_TRUE(page.load(behaviors_page));
    log.clear();
    RECT r = PageWindow::location(page.by_id("slider0"), VIEW_RELATIVE | BORDER_BOX);
    page.mouse(WM_LBUTTONDOWN, r.left + 3, r.top + 1, MK_LBUTTON);
    HTMLayoutSetTimer(page.by_id("slider0"), 100);
    std::vector<std::string> expected{"slider:mouse:0+s", "slider:mouse:0", "slider:mouse:4+s", "slider:mouse:4"};
    EXPECT_EQ(log.entries, expected);
}

// The location query makes the view apply the new style. That swap detaches the meter (init 0)
// before attaching the slider (init 1).
TEST_F(BehaviorTest, AStyleChangeThatNamesAnotherBehaviorSwapsIt) {
    ASSERT_TRUE(page.load(behaviors_page));
    log.clear();
    HTMLayoutSetStyleAttribute(page.by_id("m1"), "behavior", L"kv-progress");
    RECT r = PageWindow::location(page.by_id("m1"), ROOT_RELATIVE);
    (void)r;
    EXPECT_EQ(log.entries, (std::vector<std::string>{"meter:init:0", "slider:init:1"}));
}

// With make_controls on, a widget with a type gets a child window. The window is placed at the
// widget's box, below the 20-pixel paragraph at (0, 20) and 446 by 77 pixels. Deleting the element
// destroys that window.
TEST_F(BehaviorTest, WidgetsAskForAChildWindowKeptOverTheirBox) {
    page.make_controls = true;
    std::string html = R"(<html><body style="margin:0"><p style="height:20px;margin:0"></p>
        <widget id="mon" type="monitor" style="display:block;width:446px;height:77px"></widget></body></html>)";
    ASSERT_TRUE(page.load(html));
    ASSERT_EQ(page.controls_created.size(), 1u);
    EXPECT_EQ(page.controls_created[0].first, "monitor");
    HWND child = page.controls_created[0].second;
    RECT r{};
    GetWindowRect(child, &r);
    POINT origin{r.left, r.top};
    ScreenToClient(page.hwnd(), &origin);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 20);
    EXPECT_EQ(r.right - r.left, 446);
    EXPECT_EQ(r.bottom - r.top, 77);
    HTMLayoutDeleteElement(page.by_id("mon"));
    EXPECT_EQ(page.controls_destroyed, std::vector<std::string>{"monitor"});
    EXPECT_FALSE(IsWindow(child));
}

TEST(PageCursor, TheElementUnderThePointerChoosesTheCursor) {
    // Rows 20 pixels high, one per cursor; the page's own text cursor where it says nothing.
    const char* const rows = R"(<html><head><style>
html, body { margin: 0; padding: 0; font-size: 12px; }
div { height: 20px; }
#link { cursor: pointer; } #text { cursor: text; } #plain { cursor: default; }
#sizing { cursor: ew-resize; } #unknown { cursor: zoom-in; }
#parent { cursor: pointer; } #parent span { display: block; height: 20px; }
</style></head><body><div id="link"></div><div id="text"></div><div id="plain"></div><div id="sizing"></div>
<div id="unknown"></div><div id="parent"><span>inherits</span></div><div id="auto"></div></body></html>)";
    // Each row is 20 pixels high, so the y values 10, 30 and so on hit the middle of the rows in
    // page order. The span at 110 takes its parent's pointer.
    PageWindow page(400, 300);
    ASSERT_TRUE(page.load(rows));
    RECT placed{};
    GetWindowRect(page.hwnd(), &placed);
    struct Case {
        int y;
        LPCWSTR cursor;  // null: left to the window, whose class has no cursor: it stays as it was
    };
    const Case cases[] = {{10, IDC_HAND}, {30, IDC_IBEAM}, {50, IDC_ARROW},    {70, IDC_SIZEWE},
                          {90, nullptr},  {110, IDC_HAND}, {130, nullptr}};
    // The cursor is set to the wait cursor before each move, so a row whose cursor is left to the
    // window shows up as the wait cursor kept. The move is posted in screen coordinates taken from
    // the window's placed rectangle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        ASSERT_TRUE(win32::post_mouse_input(WM_MOUSEMOVE, POINT{placed.left + 50, placed.top + c.y}));
        pump_messages();
        const WORD expected = cursor_id(LoadCursorW(nullptr, c.cursor != nullptr ? c.cursor : IDC_WAIT));
        EXPECT_EQ(cursor_id(GetCursor()), expected);
    }
    // This clears the cursor the last case left set.
    SetCursor(nullptr);
}
