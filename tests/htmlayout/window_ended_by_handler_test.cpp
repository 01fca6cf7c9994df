// A handler that destroys its own window while the engine routes an event to it, as the main
// view's close button ends the frame around the view: every way into the engine (mouse, keys,
// element timers, posted and sent events, the pointer leaving an element) comes back without
// touching what went with the window (the AddressSanitizer build sees any such use), and nothing
// more is routed once the window is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/htmlayout/htmlayout.h"
#include "platform/win32/clock.h"
#include "tests/support/page_fixture.h"

using namespace std::chrono_literals;
using testing_support::EventLog;
using testing_support::PageWindow;
using testing_support::Recorder;

namespace {

// #b: a button at (10, 10) - (110, 40) inside #outer; the body goes on below it.
const char* const page_html = R"(<html><head><style>
html, body { margin: 0; padding: 0; font-size: 12px; height: 300px; }
#outer { padding: 10px; }
#b { width: 100px; height: 30px; padding: 0; border: 0; }
</style></head><body><div id="outer"><button id="b">go</button></div></body></html>)";

// Records as a Recorder does, and destroys `window` right after it recorded `at`.
struct WindowEnder {
    Recorder recorder;
    std::string at;
    HWND window = nullptr;

    static BOOL proc(LPVOID tag, HELEMENT he, UINT group, LPVOID prms) {
        auto* self = static_cast<WindowEnder*>(tag);
        const BOOL answer = Recorder::proc(&self->recorder, he, group, prms);
        if (self->recorder.log->entries.back() == self->at && IsWindow(self->window)) DestroyWindow(self->window);
        // FALSE: the route would go on, were the page still there.
        return answer;
    }
};

std::string entry(const std::string& name, const std::string& group, UINT command, bool sinking = false) {
    return name + ":" + group + ":" + std::to_string(command) + (sinking ? "+s" : "");
}

struct Case {
    const char* name;
    const char* what;
    // Where the ender sits: "window" for the view's own handler, else an element's id.
    const char* ender_on;
    std::string at;
    std::function<void(PageWindow&, sysclock::ManualClock&)> act;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

void press_and_release(PageWindow& page, sysclock::ManualClock&) { page.click(page.by_id("b")); }

const Case cases[] = {
    {"ClickEndedByTheButton", "a click, ended by the button's own handler", "b", entry("b", "event", BUTTON_CLICK), press_and_release},
    {"ClickEndedByTheView", "a click, ended by the view's handler as the click comes back up", "window", entry("window", "event", BUTTON_CLICK),
     press_and_release},
    {"PressEndedOnItsWayDown", "a press, ended on its way down", "outer", entry("outer", "mouse", MOUSE_DOWN, true), press_and_release},
    {"ReturnOnTheButton", "Return on the focused button", "b", entry("b", "event", BUTTON_CLICK),
     [](PageWindow& page, sysclock::ManualClock&) {
         HTMLayoutSetElementState(page.by_id("b"), STATE_FOCUS, 0, TRUE);
         page.key(VK_RETURN);
     }},
    {"ElementTimer", "an element timer", "b", "b:timer:-",
     [](PageWindow& page, sysclock::ManualClock& clock) {
         HTMLayoutSetTimer(page.by_id("b"), 100);
         testing_support::run_loop_for(clock, 300ms);
     }},
    {"PostedEvent", "a posted event", "b", entry("b", "event", 0x101),
     [](PageWindow& page, sysclock::ManualClock&) {
         HTMLayoutPostEvent(page.by_id("b"), 0x101, page.by_id("b"), 0);
         testing_support::pump_messages();
     }},
    {"SentEvent", "a sent event", "b", entry("b", "event", 0x102),
     [](PageWindow& page, sysclock::ManualClock&) {
         BOOL handled = TRUE;
         EXPECT_EQ(HTMLayoutSendEvent(page.by_id("b"), 0x102, page.by_id("b"), 0, &handled), HLDOM_OK);
         EXPECT_FALSE(handled);
     }},
    {"PointerLeaving", "the pointer leaving the button", "b", entry("b", "mouse", MOUSE_LEAVE),
     [](PageWindow& page, sysclock::ManualClock&) {
         page.mouse(WM_MOUSEMOVE, 50, 25);
         page.mouse(WM_MOUSEMOVE, 200, 200);
     }},
};

class WindowEndedByHandler : public ::testing::TestWithParam<Case> {};

TEST_P(WindowEndedByHandler, TheEntryComesBackAndNothingMoreIsRouted) {
    const Case& c = GetParam();
    std::unique_ptr<sysclock::ManualClock> clock = sysclock::ManualClock::install();
    EventLog log;
    WindowEnder ender{Recorder{&log, c.ender_on}, c.at};
    // Witnesses on the whole route: any of them called after the window went is a route that
    // went on.
    Recorder window{&log, "window"};
    Recorder html{&log, "html"};
    Recorder outer{&log, "outer"};
    Recorder button{&log, "b"};
    PageWindow page;
    ASSERT_TRUE(page.load(page_html));
    ender.window = page.hwnd();
    const std::string on = c.ender_on;
    auto attach = [&](HELEMENT he, Recorder& witness) {
        if (on == witness.name) HTMLayoutAttachEventHandler(he, WindowEnder::proc, &ender);
        else HTMLayoutAttachEventHandler(he, Recorder::proc, &witness);
    };
    if (on == "window") HTMLayoutWindowAttachEventHandler(page.hwnd(), WindowEnder::proc, &ender, HANDLE_ALL);
    else HTMLayoutWindowAttachEventHandler(page.hwnd(), Recorder::proc, &window, HANDLE_ALL);
    attach(page.root(), html);
    attach(page.by_id("outer"), outer);
    attach(page.by_id("b"), button);
    log.clear();

    c.act(page, *clock);
    // The loop goes on with whatever was left for the window.
    testing_support::run_loop_for(*clock, 500ms);

    EXPECT_FALSE(IsWindow(page.hwnd())) << c.what;
    HELEMENT root = nullptr;
    EXPECT_EQ(HTMLayoutGetRootElement(page.hwnd(), &root), HLDOM_INVALID_HWND) << "the engine let go of the view";
    auto at = std::find(log.entries.begin(), log.entries.end(), c.at);
    ASSERT_NE(at, log.entries.end()) << c.what << ": the handler never saw " << c.at;
    // What the handlers hear once the window is gone: only that they are detached from its page.
    std::vector<std::string> after;
    for (auto it = at + 1; it != log.entries.end(); ++it)
        if (it->find(":init:") == std::string::npos) after.push_back(*it);
    EXPECT_EQ(after, std::vector<std::string>{}) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Entries, WindowEndedByHandler, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
