// The two list behaviors on a page: their states at attach, the keyboard, the mouse and the
// activate event, and the events they post.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/htmlayout/sdk/behavior.h"
#include "tests/support/message_pump.h"
#include "tests/support/page_fixture.h"

using testing_support::EventLog;
using testing_support::PageWindow;
using testing_support::Recorder;

namespace {

std::string list_markup(const char* id, const char* behavior, bool with_default, bool two_defaults = false) {
    std::string d = with_default ? " default" : "";
    std::string first_default = two_defaults ? " default" : "";
    return std::string("<ul id=") + id + " style='behavior: " + behavior + "'>" + "<li id=" + id + "a" + first_default +
           "><div class=caption id=" + id + "a_cap>A</div><div class=body id=" + id + "a_body>a</div></li>" + "<li id=" +
           id + "b" + d + "><div class=caption id=" + id + "b_cap>B</div><div class=body id=" + id +
           "b_body>b</div></li>" + "<li id=" + id + "c><div class=caption id=" + id + "c_cap>C</div><div class=body id=" +
           id + "c_body>c</div></li></ul>";
}

struct ListTest : ::testing::Test {
    EventLog log;
    Recorder window{&log, "window"};
    PageWindow page;
    ListTest() {
        page.attach_behavior = htmlayout::on_attach_behavior;
        std::string html = "<html><head><style>body{margin:0;font-size:12px} ul{margin:0;padding:0} "
                           "li{display:block;height:30px} .caption{height:14px} .body{height:14px}</style></head><body>" +
                           list_markup("e", "expandable-list", true) + list_markup("k", "collapsible-list", false) +
                           list_markup("n", "expandable-list", true, true) + "</body></html>";
        EXPECT_TRUE(page.load(html));
        HTMLayoutWindowAttachEventHandler(page.hwnd(), Recorder::proc, &window, HANDLE_ALL);
        HTMLayoutWindowAttachEventHandler(page.hwnd(), item_event, this, HANDLE_BEHAVIOR_EVENT);
    }
    // "c" current, "e" expanded, "x" collapsed, for an item.
    std::string state(const std::string& id) {
        UINT s = PageWindow::states(page.by_id(id));
        std::string out;
        if (s & STATE_CURRENT) out += "c";
        if (s & STATE_EXPANDED) out += "e";
        if (s & STATE_COLLAPSED) out += "x";
        return out;
    }
    std::string states(const char* list) {
        std::string l(list);
        return state(l + "a") + "/" + state(l + "b") + "/" + state(l + "c");
    }
    // The posted item events as they reach the window: "144@id" (collapsed) and "145@id".
    std::vector<std::string> seen;
    static BOOL item_event(LPVOID tag, HELEMENT, UINT group, LPVOID prms) {
        auto* p = static_cast<BEHAVIOR_EVENT_PARAMS*>(prms);
        if (group == HANDLE_BEHAVIOR_EVENT && (p->cmd == ELEMENT_COLLAPSED || p->cmd == ELEMENT_EXPANDED)) {
            static_cast<ListTest*>(tag)->seen.push_back(std::to_string(p->cmd) + "@" + PageWindow::id_of(p->heTarget) +
                                                        (p->he == p->heTarget ? "" : " (another source)"));
        }
        return FALSE;
    }
    std::vector<std::string> item_events() {
        seen.clear();
        testing_support::pump_messages();
        return seen;
    }
    void press(const std::string& id, WPARAM keys = MK_LBUTTON, UINT message = WM_LBUTTONDOWN) {
        RECT r = PageWindow::location(page.by_id(id), VIEW_RELATIVE | BORDER_BOX);
        page.mouse(message, (r.left + r.right) / 2, (r.top + r.bottom) / 2, keys);
    }
};

}  // namespace

TEST_F(ListTest, AttachExpandsTheDefaultItemAndCollapsesTheRest) {
    EXPECT_EQ(states("e"), "x/ce/x");
    EXPECT_EQ(states("k"), "x/x/x") << "without a default every item starts collapsed";
    EXPECT_EQ(states("n"), "x/ce/x") << "of two defaults the later one";
    EXPECT_TRUE(item_events().empty()) << "attaching posts nothing";
}

TEST_F(ListTest, DownAndUpMoveTheCurrentItem) {
    HTMLayoutSetElementState(page.by_id("e"), STATE_FOCUS, 0, FALSE);
    page.key(VK_DOWN);
    EXPECT_EQ(states("e"), "x/x/ce");
    EXPECT_EQ(item_events(), (std::vector<std::string>{"144@eb", "145@ec"}));
    page.key(VK_DOWN);
    EXPECT_EQ(states("e"), "x/x/ce") << "nothing past the last";
    page.key(VK_UP);
    page.key(VK_UP);
    EXPECT_EQ(states("e"), "ce/x/x");
    page.key(VK_UP);
    EXPECT_EQ(states("e"), "ce/x/x") << "nothing before the first";
}

TEST_F(ListTest, WithNoCurrentItemUpChoosesTheLastAndDownTheFirst) {
    HTMLayoutSetElementState(page.by_id("k"), STATE_FOCUS, 0, FALSE);
    page.key(VK_UP);
    EXPECT_EQ(states("k"), "x/x/ce");
    HTMLayoutSetElementState(page.by_id("kc"), 0, STATE_CURRENT | STATE_EXPANDED, FALSE);
    page.key(VK_DOWN);
    EXPECT_EQ(states("k").substr(0, 2), "ce");
}

TEST_F(ListTest, APressOnAHeadingChoosesItsItem) {
    press("ea_cap");
    EXPECT_EQ(states("e"), "ce/x/x");
    EXPECT_EQ(item_events(), (std::vector<std::string>{"144@eb", "145@ea"}));
}

TEST_F(ListTest, APressInABodyChoosesNothingButIsTaken) {
    log.clear();
    press("ea_body");
    EXPECT_EQ(states("e"), "x/ce/x");
    auto mouse = log.only("mouse");
    EXPECT_EQ(std::count(mouse.begin(), mouse.end(), "window:mouse:4"), 0) << "the list answered the press";
    log.clear();
    press("ea_cap", MK_RBUTTON, WM_RBUTTONDOWN);
    EXPECT_EQ(states("e"), "x/ce/x") << "not the main button";
    mouse = log.only("mouse");
    EXPECT_EQ(std::count(mouse.begin(), mouse.end(), "window:mouse:4"), 1);
}

TEST_F(ListTest, TheExpandedHeadingAgainChangesNothingInAnExpandableList) {
    press("eb_cap");
    EXPECT_EQ(states("e"), "x/ce/x");
    EXPECT_TRUE(item_events().empty());
}

TEST_F(ListTest, TheExpandedHeadingAgainCollapsesItInACollapsibleList) {
    press("ka_cap");
    EXPECT_EQ(states("k"), "ce/x/x");
    EXPECT_EQ(item_events(), std::vector<std::string>{"145@ka"});
    press("ka_cap");
    EXPECT_EQ(states("k"), "cx/x/x") << "it stays current";
    EXPECT_EQ(item_events(), std::vector<std::string>{"144@ka"});
    press("kb_cap");
    EXPECT_EQ(states("k"), "x/ce/x");
    EXPECT_EQ(item_events(), std::vector<std::string>{"145@kb"}) << "no expanded item to close";
}

TEST_F(ListTest, ACollapsibleListKeepsTheNewItemInView) {
    SetWindowPos(page.hwnd(), nullptr, 0, 0, 400, 120, SWP_NOMOVE | SWP_NOZORDER);
    press("kc_cap");
    RECT r = PageWindow::location(page.by_id("kc"), VIEW_RELATIVE | BORDER_BOX);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.bottom, 120);
}

TEST_F(ListTest, TheActivateEventChoosesTheItemOfItsTarget) {
    BOOL handled = FALSE;
    HTMLayoutSendEvent(page.by_id("ec_cap"), ACTIVATE_CHILD, page.by_id("ec_cap"), 0, &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(states("e"), "x/x/ce");
    HTMLayoutSendEvent(page.by_id("ea_body"), ACTIVATE_CHILD, page.by_id("ea_body"), 0, &handled);
    EXPECT_FALSE(handled) << "outside a heading there is no item";
    HTMLayoutSendEvent(page.by_id("ea_cap"), 0x93, page.by_id("ea_cap"), 0, &handled);
    EXPECT_FALSE(handled) << "another code";
    EXPECT_EQ(states("e"), "x/x/ce");
}
