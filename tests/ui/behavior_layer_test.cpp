// The behavior layer: the routing of element_proc, the behavior list and find_behavior, the
// attach-behavior answer, and the small element and value operations.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/htmlayout/sdk/behavior.h"
#include "platform/htmlayout/sdk/dom_element.h"
#include "tests/support/child_process.h"
#include "tests/support/page_fixture.h"

using testing_support::PageWindow;

namespace {

// Records which operation a call reached; every on_* answers TRUE.
class Recording : public htmlayout::event_handler {
public:
    // The same mask that the probe reports below for the two list behaviors.
    Recording() : event_handler(0x0107) {}
    // One entry per operation reached, carrying the arguments that matter, so each expected string
    // shows which fields element_proc passed on.
    std::vector<std::string> calls;

    void detached(HELEMENT) override { calls.push_back("detached"); }
    void attached(HELEMENT) override { calls.push_back("attached"); }
    BOOL on_mouse(HELEMENT, HELEMENT, UINT cmd, POINT pt, UINT buttons, UINT keys) override {
        calls.push_back("on_mouse " + std::to_string(cmd) + " " + std::to_string(pt.x) + "," + std::to_string(pt.y) +
                        " " + std::to_string(buttons) + " " + std::to_string(keys));
        return TRUE;
    }
    BOOL on_key(HELEMENT, HELEMENT, UINT cmd, UINT code, UINT) override {
        calls.push_back("on_key " + std::to_string(cmd) + " " + std::to_string(code));
        return TRUE;
    }
    BOOL on_focus(HELEMENT, HELEMENT, UINT cmd) override {
        calls.push_back("on_focus " + std::to_string(cmd));
        return TRUE;
    }
    // This overload takes the timer's id; the test expects it for TIMER_PARAMS{7}, while
    // TIMER_PARAMS{0} reaches the overload without an id.
    BOOL on_timer(HELEMENT, UINT_PTR id) override {
        calls.push_back("on_timer id " + std::to_string(id));
        return TRUE;
    }
    BOOL on_timer(HELEMENT) override {
        calls.push_back("on_timer");
        return TRUE;
    }
    // on_size returns nothing, which is why the HANDLE_SIZE case records a call yet expects FALSE.
    void on_size(HELEMENT) override { calls.push_back("on_size"); }
    BOOL on_scroll(HELEMENT, HELEMENT, UINT cmd, INT pos, BOOL vertical) override {
        calls.push_back("on_scroll " + std::to_string(cmd) + " " + std::to_string(pos) + " " + std::to_string(vertical));
        return TRUE;
    }
    BOOL on_draw(HELEMENT, UINT layer, HDC, const RECT& rc) override {
        calls.push_back("on_draw " + std::to_string(layer) + " " + std::to_string(rc.right));
        return TRUE;
    }
    BOOL on_method_call(HELEMENT, UINT id, METHOD_PARAMS*) override {
        calls.push_back("on_method_call " + std::to_string(id));
        return TRUE;
    }
    BOOL on_script_call(HELEMENT, LPCSTR name, UINT argc, VALUE*, VALUE&) override {
        calls.push_back(std::string("on_script_call ") + name + " " + std::to_string(argc));
        return TRUE;
    }
    BOOL on_event(HELEMENT, HELEMENT, UINT cmd, UINT_PTR reason) override {
        calls.push_back("on_event " + std::to_string(cmd) + " " + std::to_string(reason));
        return TRUE;
    }
    BOOL on_data_arrived(HELEMENT, HELEMENT, LPCBYTE, UINT size, UINT type) override {
        calls.push_back("on_data_arrived " + std::to_string(size) + " " + std::to_string(type));
        return TRUE;
    }
};

}  // namespace

TEST(ElementProc, EachGroupReachesItsOperation) {
    MOUSE_PARAMS mouse{};
    // The expected string prints the command, the position as 3,4, then the button and key states,
    // all as integers.
    mouse.cmd = MOUSE_DOWN | SINKING;
    mouse.pos = POINT{3, 4};
    mouse.button_state = MAIN_MOUSE_BUTTON;
    mouse.alt_state = SHIFT_KEY_PRESSED;
    KEY_PARAMS key{KEY_DOWN, nullptr, 0x28, 0};
    FOCUS_PARAMS focus{FOCUS_GOT, nullptr, FALSE, FALSE};
    SCROLL_PARAMS scroll{SCROLL_POS, nullptr, 40, TRUE};
    TIMER_PARAMS timer{0};
    TIMER_PARAMS timer_id{7};
    DRAW_PARAMS draw{DRAW_CONTENT, nullptr, RECT{0, 0, 11, 11}, 0};
    DATA_ARRIVED_PARAMS data{nullptr, nullptr, 12, HLRT_DATA_IMAGE, 0, nullptr};
    BEHAVIOR_EVENT_PARAMS event{};
    event.cmd = 4;
    event.reason = 51781;
    METHOD_PARAMS method{5};
    XCALL_PARAMS script{};
    // With methodID set to XCALL, the HANDLE_METHOD_CALL group reaches on_script_call instead of
    // on_method_call, as the two method cases show.
    script.methodID = XCALL;
    script.method_name = "setting_changed";
    GESTURE_PARAMS gesture{};
    EXCHANGE_PARAMS exchange{};

    struct Case {
        UINT group;
        void* params;
        std::vector<std::string> calls;
        BOOL answer;
    };
    // The gesture and exchange groups and the unknown group 0x4000 reach no operation: they record
    // nothing and answer FALSE.
    std::vector<Case> cases = {
        {HANDLE_MOUSE, &mouse, {"on_mouse 32772 3,4 1 2"}, TRUE},
        {HANDLE_KEY, &key, {"on_key 0 40"}, TRUE},
        {HANDLE_FOCUS, &focus, {"on_focus 1"}, TRUE},
        {HANDLE_SCROLL, &scroll, {"on_scroll 8 40 1"}, TRUE},
        {HANDLE_TIMER, &timer, {"on_timer"}, TRUE},
        {HANDLE_TIMER, &timer_id, {"on_timer id 7"}, TRUE},
        {HANDLE_SIZE, nullptr, {"on_size"}, FALSE},
        {HANDLE_DRAW, &draw, {"on_draw 1 11"}, TRUE},
        {HANDLE_DATA_ARRIVED, &data, {"on_data_arrived 12 1"}, TRUE},
        {HANDLE_BEHAVIOR_EVENT, &event, {"on_event 4 51781"}, TRUE},
        {HANDLE_METHOD_CALL, &method, {"on_method_call 5"}, TRUE},
        {HANDLE_METHOD_CALL, &script, {"on_script_call setting_changed 0"}, TRUE},
        {HANDLE_GESTURE, &gesture, {}, FALSE},
        {HANDLE_EXCHANGE, &exchange, {}, FALSE},
        {0x4000, &method, {}, FALSE},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each case, so calls holds only what this group reached.
        Recording r;
        EXPECT_EQ(htmlayout::element_proc(&r, nullptr, c.group, c.params), c.answer) << c.group;
        EXPECT_EQ(r.calls, c.calls) << c.group;
    }
}

// HANDLE_INITIALIZATION answers TRUE for any command; detach and attach reach their operations,
// while 7 reaches neither.
TEST(ElementProc, InitializationAnswersTrueWhateverTheCommand) {
    for (UINT cmd : {BEHAVIOR_DETACH, BEHAVIOR_ATTACH, 7u}) {
        Recording r;
        INITIALIZATION_PARAMS p{cmd};
        EXPECT_TRUE(htmlayout::element_proc(&r, nullptr, HANDLE_INITIALIZATION, &p));
        std::vector<std::string> expected;
        if (cmd == BEHAVIOR_DETACH) expected = {"detached"};
        if (cmd == BEHAVIOR_ATTACH) expected = {"attached"};
        EXPECT_EQ(r.calls, expected) << cmd;
    }
}

// With no handler as the tag there is nothing to route to, and the answer is FALSE.
TEST(ElementProc, ANullTagAnswersFalse) {
    KEY_PARAMS key{KEY_DOWN, nullptr, 0x28, 0};
    EXPECT_FALSE(htmlayout::element_proc(nullptr, nullptr, HANDLE_KEY, &key));
}

// A plain event_handler answers FALSE in each group checked, which lets the engine carry on with
// its own handling.
TEST(ElementProc, TheDefaultsLetTheEngineGoOn) {
    htmlayout::event_handler plain(HANDLE_ALL);
    MOUSE_PARAMS mouse{};
    TIMER_PARAMS timer{0};
    BEHAVIOR_EVENT_PARAMS event{};
    XCALL_PARAMS script{};
    script.methodID = XCALL;
    script.method_name = "x";
    EXPECT_FALSE(htmlayout::element_proc(&plain, nullptr, HANDLE_MOUSE, &mouse));
    EXPECT_FALSE(htmlayout::element_proc(&plain, nullptr, HANDLE_TIMER, &timer)) << "a timer stops";
    EXPECT_FALSE(htmlayout::element_proc(&plain, nullptr, HANDLE_BEHAVIOR_EVENT, &event));
    EXPECT_FALSE(htmlayout::element_proc(&plain, nullptr, HANDLE_METHOD_CALL, &script));
    // create returns the handler itself, so one object serves every element it is attached to.
    EXPECT_EQ(plain.create(nullptr), &plain);
}

namespace {

// A behavior with a name and a timer mask; find_behavior finds it only while it is alive.
class Named : public htmlayout::behavior {
public:
    explicit Named(const char* name) : behavior(HANDLE_TIMER, name) {}
};

}  // namespace

TEST(BehaviorList, TheProgramsBehaviorsAreFoundByName) {
    // The recorder's own globals (ui/program/globals.cpp) in a probe that lists the behavior list,
    // the last constructed first, each with what a search by its name finds.
    const testing_support::ChildRun probe =
        testing_support::run_child({DORVEX_BINARY_DIR "/tests/ui/link_probe/dorvex_link_probe_program", "--subscriptions"});
    ASSERT_EQ(probe.exit_code, 0) << probe.out;
    std::vector<std::string> names;
    std::map<std::string, unsigned> subscriptions;
    std::istringstream lines(probe.out);
    // Reads "name mask" pairs until an extraction fails; each mask is parsed as hexadecimal.
    for (std::string name, subscription; lines >> name >> subscription;) {
        names.push_back(name);
        subscriptions[name] = std::stoul(subscription, nullptr, 16);
    }
    // The probe lists the newest first, so peakvolume was constructed last and expandable-list
    // first.
    EXPECT_EQ(names, (std::vector<std::string>{"peakvolume", "kv-progress", "collapsible-list", "expandable-list"}));
    EXPECT_EQ(subscriptions["expandable-list"], 0x107u);
    EXPECT_EQ(subscriptions["collapsible-list"], 0x107u);
    EXPECT_EQ(subscriptions["kv-progress"], static_cast<unsigned>(HANDLE_MOUSE | HANDLE_KEY | HANDLE_BEHAVIOR_EVENT));
    EXPECT_EQ(subscriptions["peakvolume"], static_cast<unsigned>(HANDLE_TIMER | HANDLE_DRAW));
}

// Names must match exactly: a different case, a trailing blank or a prefix finds nothing, and so
// does a null name.
TEST(BehaviorList, NamesMatchExactlyAndCaseCounts) {
    Named meter("peakvolume");
    EXPECT_EQ(htmlayout::find_behavior("peakvolume", nullptr), &meter);
    EXPECT_EQ(htmlayout::find_behavior("PeakVolume", nullptr), nullptr);
    EXPECT_EQ(htmlayout::find_behavior("peakvolume ", nullptr), nullptr);
    EXPECT_EQ(htmlayout::find_behavior("peak", nullptr), nullptr);
    EXPECT_EQ(htmlayout::find_behavior(nullptr, nullptr), nullptr);
}

// Lookup goes from the most recently constructed behavior, so the later of two with one name hides
// the earlier.
TEST(BehaviorList, OfTwoWithOneNameTheOneMadeLaterIsFound) {
    Named first("twice");
    Named second("twice");
    EXPECT_EQ(htmlayout::find_behavior("twice", nullptr), &second);
}

// Destruction unlinks a behavior, while the globals built before main stay in the list.
TEST(BehaviorList, ABehaviorThatGoesLeavesTheList) {
    {
        Named brief("brief");
        EXPECT_NE(htmlayout::find_behavior("brief", nullptr), nullptr);
    }
    EXPECT_EQ(htmlayout::find_behavior("brief", nullptr), nullptr);
    EXPECT_NE(htmlayout::find_behavior("expandable-list", nullptr), nullptr);
}

namespace {

// A behavior that counts its attach and detach calls.
class Counting : public htmlayout::behavior {
public:
    explicit Counting(const char* name, std::uint32_t mask) : behavior(mask, name) {}
    int attached_count = 0;
    int detached_count = 0;
    void attached(HELEMENT) override { ++attached_count; }
    void detached(HELEMENT) override { ++detached_count; }
};

}  // namespace

// page.attach_behavior routes the page's attach requests through the list; a and c name test-meter
// exactly and b differs in case, so two attaches happen, and deleting a detaches once.
// on_attach_behavior answers 0 for both names: for an unknown one elementProc stays null, for a
// known one element_proc, the behavior as tag and its mask are filled in.
TEST(AttachBehavior, ThePageGetsTheHandlerOfTheNamedBehavior) {
    Counting meter("test-meter", HANDLE_TIMER | HANDLE_DRAW);
    PageWindow page;
    page.attach_behavior = htmlayout::on_attach_behavior;
    ASSERT_TRUE(page.load("<html><body><div id=a style='behavior: test-meter'></div>"
                          "<div id=b style='behavior: Test-Meter'></div><div id=c style='behavior: test-meter'></div>"
                          "</body></html>"));
    EXPECT_EQ(meter.attached_count, 2) << "whatever its mask, once per element naming it exactly";
    HTMLayoutDeleteElement(page.by_id("a"));
    EXPECT_EQ(meter.detached_count, 1);
    NMHL_ATTACH_BEHAVIOR unknown{};
    unknown.behaviorName = "nosuch";
    EXPECT_EQ(htmlayout::on_attach_behavior(unknown), 0);
    EXPECT_EQ(unknown.elementProc, nullptr);
    NMHL_ATTACH_BEHAVIOR known{};
    known.behaviorName = "test-meter";
    EXPECT_EQ(htmlayout::on_attach_behavior(known), 0);
    EXPECT_EQ(known.elementProc, htmlayout::element_proc);
    EXPECT_EQ(known.elementTag, static_cast<htmlayout::event_handler*>(&meter));
    EXPECT_EQ(known.elementEvents, static_cast<UINT>(HANDLE_TIMER | HANDLE_DRAW));
}

namespace {

// slider0 has an attribute of 9 and a style of 14, styled has only the style 12, plain's style is
// no number, and edit's value is 42.
const char* const lookup_page = R"(<html><head><style>
#slider0 { -thumbwidth: 14; width: 446px; }
#plain { -thumbwidth: abc; }
</style></head><body>
<ul id="list"><li id="a" class="x">Open <b>log</b> file</li><li id="b">B</li></ul>
<widget id="slider0" thumbwidth="9"></widget><widget id="styled" style="-thumbwidth: 12"></widget>
<div id="plain"></div><input id="edit" type="text" value="42">
</body></html>)";

}  // namespace

// find_first and test format their selector printf-style; find_first searches only inside the
// element it is called on, so the slider outside the list is not found.
TEST(DomElement, FindsByIdSelectorAndTestsItself) {
    PageWindow page;
    ASSERT_TRUE(page.load(lookup_page));
    auto root = htmlayout::dom::element::root_element(page.hwnd());
    ASSERT_TRUE(root.is_valid());
    auto list = root.find_by_id(L"list");
    EXPECT_EQ(static_cast<HELEMENT>(list), page.by_id("list"));
    EXPECT_FALSE(root.find_by_id(L"nosuch").is_valid());
    auto b = list.find_first(":root > li:nth-child(%d)", 2);
    EXPECT_EQ(static_cast<HELEMENT>(b), page.by_id("b"));
    EXPECT_FALSE(list.find_first(":root > #%s", "slider0").is_valid()) << "only inside the element";
    EXPECT_TRUE(list.child(0).test("li.%s", "x"));
    EXPECT_FALSE(list.child(1).test("li.x"));
    EXPECT_FALSE(list.test("li")) << "the element itself only";
    EXPECT_EQ(list.children_count(), 2u);
    EXPECT_EQ(b.index(), 1u);
}

// kept still refers to the element after its removal, and its attribute and text can still be
// read; copying and moving keep the same handle.
TEST(DomElement, AKeptElementOutlivesItsRemoval) {
    PageWindow page;
    ASSERT_TRUE(page.load(lookup_page));
    htmlayout::dom::element kept(page.by_id("b"));
    HTMLayoutDeleteElement(page.by_id("b"));
    EXPECT_EQ(std::wstring(kept.get_attribute("id")), L"b");
    EXPECT_EQ(*htmlayout::element_text(kept), L"B");
    htmlayout::dom::element copy = kept;
    htmlayout::dom::element moved = std::move(copy);
    EXPECT_EQ(static_cast<HELEMENT>(moved), static_cast<HELEMENT>(kept));
}

TEST(DomElement, IntegerAttributesPreferTheAttributeThenTheStyle) {
    PageWindow page;
    ASSERT_TRUE(page.load(lookup_page));
    EXPECT_EQ(htmlayout::get_int_attribute(page.by_id("slider0"), "-thumbwidth", 0), 9) << "the attribute wins";
    EXPECT_EQ(htmlayout::get_int_attribute(page.by_id("styled"), "-thumbwidth", 0), 12);
    EXPECT_EQ(htmlayout::get_int_attribute(page.by_id("plain"), "-thumbwidth", -1), -1) << "not a number";
    EXPECT_EQ(htmlayout::get_int_attribute(page.by_id("b"), "-thumbwidth", -1), -1) << "absent";
    // The root has no attribute or style of that name, so the fallback comes back.
    EXPECT_EQ(htmlayout::get_int_attribute(page.root(), "-client_min_width", -1), -1);
    EXPECT_EQ(htmlayout::get_int_attribute(nullptr, "-thumbwidth", 5), 5);
}

// element_text joins the text of nested elements; it returns a shared pointer, and copying it
// raises the use count to 2.
TEST(DomElement, TextAndValues) {
    PageWindow page;
    ASSERT_TRUE(page.load(lookup_page));
    auto text = htmlayout::element_text(page.by_id("a"));
    EXPECT_EQ(*text, L"Open log file");
    auto shared = text;
    EXPECT_EQ(shared.use_count(), 2);
    // text_value builds a VALUE that is cleared after the control takes it; control_value's VALUE
    // is cleared by the caller as well.
    VALUE v = htmlayout::text_value(L"01:30");
    HTMLayoutControlSetValue(page.by_id("b"), &v);
    ValueClear(&v);
    EXPECT_EQ(*htmlayout::element_text(page.by_id("b")), L"01:30");
    VALUE got = htmlayout::control_value(page.by_id("edit"));
    LPCWSTR chars = nullptr;
    UINT n = 0;
    ASSERT_EQ(ValueStringData(&got, &chars, &n), HV_OK);
    EXPECT_EQ(std::wstring(chars, n), L"42");
    ValueClear(&got);
}
