// Pages in a view: loading with style sheets through the load-data path, element lookups,
// attributes, styles, states, handles, changing content, and control values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/htmlayout/htmlayout.h"
#include "tests/support/page_fixture.h"

using testing_support::PageWindow;

namespace {

// Drives the engine's C-style API on a loaded page: sheets imported through the fixture's
// load-data path, media types, the cascade, lookup and navigation, attributes, runtime styles,
// states, handles kept past removal or reload, replaced content and control values. PageTest
// registers the one imported sheet's text, then loads settings_like into a PageWindow whose by_id
// and root give HELEMENT handles. selected collects the ids of a selector's matches in callback
// order; its callback returns FALSE so the search goes on. Value initialises and clears a VALUE
// that value_of, set_int and set_text use to read and write controls.
std::vector<std::string> selected(HELEMENT scope, const char* selector) {
    std::vector<std::string> ids;
    HTMLayoutSelectElements(
        scope, selector,
        [](HELEMENT he, LPVOID p) -> BOOL {
            static_cast<std::vector<std::string>*>(p)->push_back(PageWindow::id_of(he));
            return FALSE;
        },
        &ids);
    return ids;
}

// Two p rules of equal weight, a class rule and an id rule with a style attribute set up the
// cascade test. The rate select's selected option sits inside an optgroup and its last option
// outside it; names has no selected option and its first option no value attribute; the two radios
// share the name mode.
const char* const settings_like = R"(<html><head>
<style>
  @import url(res:common.css);
  .tab { display: none; }
  #first.tab { display: block; }
  p { color: #112233; }
  p.note { color: #445566; }
  #special { color: #778899; }
  p { color: #aabbcc; }
</style></head>
<body>
  <ul id="list"><li id="a">A</li><li id="b">B</li><li id="c">C</li></ul>
  <div class="tab" id="first">one</div><div class="tab" id="second">two</div>
  <p id="plain">x</p><p id="noted" class="note">y</p><p id="special" class="note" style="color: #010203">z</p>
  <select id="rate"><optgroup label="Rates"><option value="8000">8000 Hz</option>
      <option value="22050" selected>22050 Hz</option></optgroup><option value="48000">48000 Hz</option></select>
  <select id="names"><option>alpha</option><option value="b-2">beta</option></select>
  <input type="radio" name="mode" id="mode0" checked><input type="radio" name="mode" id="mode1">
  <input type="checkbox" id="box">
  <input type="text" id="edit" value="hello">
  <span id="label">00:00</span>
  <button id="button" disabled>Go</button>
</body></html>)";

struct PageTest : ::testing::Test {
    PageWindow page;
    PageTest() {
        // Must be in resources before load, which asks for the imported address. Both @media
        // blocks set -seen on #list, so its value shows which media type the view applies.
        page.resources["res:common.css"] =
            "html { -client_min_width: 480; -xp_caption_height: 41; behavior: none; }\n"
            "@media screen { #list { -seen: screen; } }\n"
            "@media composition-supported { #list { -seen: composition; } }\n";
        EXPECT_TRUE(page.load(settings_like));
    }
};

}  // namespace

TEST_F(PageTest, ImportedSheetsComeThroughTheLoadDataNotification) {
    EXPECT_EQ(page.requested, std::vector<std::string>{"res:common.css"});
    EXPECT_EQ(PageWindow::style(page.root(), "-client_min_width"), "480");
    EXPECT_EQ(PageWindow::style(page.root(), "-xp_caption_height"), "41");
    // (none) is what the fixture reports for a property no rule sets.
    EXPECT_EQ(PageWindow::style(page.root(), "-dwn_bottom_height"), "(none)");
}

TEST_F(PageTest, MediaBlocksFollowTheViewsMediaType) {
    HELEMENT list = page.by_id("list");
    EXPECT_EQ(PageWindow::style(list, "-seen"), "screen");
    // Switching the media type re-applies the sheets already held; the request count below shows
    // the import is not fetched again.
    HTMLayoutSetMediaType(page.hwnd(), L"composition-supported");
    EXPECT_EQ(PageWindow::style(list, "-seen"), "composition");
    EXPECT_EQ(page.requested.size(), 1u) << "an imported sheet is asked for once per page";
}

TEST_F(PageTest, CascadeFollowsSpecificityOrderAndInlineStyle) {
    // Worked cascade: plain takes the second of the two equal p rules; noted takes p.note over p
    // though p comes later; special takes its style attribute over #special.
    EXPECT_EQ(PageWindow::style(page.by_id("plain"), "color"), "#aabbcc") << "the later of equal rules";
    EXPECT_EQ(PageWindow::style(page.by_id("noted"), "color"), "#445566") << "a class over a type";
    EXPECT_EQ(PageWindow::style(page.by_id("special"), "color"), "#010203") << "the style attribute over an id";
    HTMLayoutSetStyleAttribute(page.by_id("special"), "color", L"#0a0b0c");
    EXPECT_EQ(PageWindow::style(page.by_id("special"), "color"), "#0a0b0c") << "a runtime override over all";
    // A null value removes the runtime override, so the style attribute applies again.
    HTMLayoutSetStyleAttribute(page.by_id("special"), "color", nullptr);
    EXPECT_EQ(PageWindow::style(page.by_id("special"), "color"), "#010203");
}

TEST_F(PageTest, FindsElementsByIdSelectorAndParent) {
    EXPECT_EQ(PageWindow::id_of(page.by_id("b")), "b");
    EXPECT_EQ(page.by_id("nosuch"), nullptr);
    EXPECT_EQ(selected(page.root(), "#list > li"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(selected(page.root(), ".tab, #label"), (std::vector<std::string>{"first", "second", "label"}));
    HELEMENT found = nullptr;
    // Depth 0 searches up the whole chain and finds the list; depth 1 looks at b alone, and a miss
    // still returns HLDOM_OK with found set to nullptr.
    EXPECT_EQ(HTMLayoutSelectParent(page.by_id("b"), "ul", 0, &found), HLDOM_OK);
    EXPECT_EQ(PageWindow::id_of(found), "list");
    EXPECT_EQ(HTMLayoutSelectParent(page.by_id("b"), "ul", 1, &found), HLDOM_OK);
    EXPECT_EQ(found, nullptr) << "depth 1 tests the element itself only";
    EXPECT_EQ(HTMLayoutSelectParent(page.by_id("b"), "li", 1, &found), HLDOM_OK);
    EXPECT_EQ(PageWindow::id_of(found), "b");
    // An unparsable selector is an error, not an empty result.
    EXPECT_EQ(HTMLayoutSelectElements(page.root(), "li >", [](HELEMENT, LPVOID) -> BOOL { return FALSE; }, nullptr),
              HLDOM_INVALID_PARAMETER);
}

TEST_F(PageTest, RootInASearchIsTheElementSearched) {
    HELEMENT list = page.by_id("list");
    HTMLayoutSetElementState(page.by_id("b"), STATE_CURRENT, 0, FALSE);
    // :root stands for the element searched from, so only its own children qualify; the first tab
    // has no current child, so its result is empty.
    EXPECT_EQ(selected(list, ":root > :current"), std::vector<std::string>{"b"});
    EXPECT_EQ(selected(page.by_id("first"), ":root > :current"), std::vector<std::string>{});
    EXPECT_EQ(selected(list, ":root > li:first-child"), std::vector<std::string>{"a"});
}

TEST_F(PageTest, TreeNavigation) {
    HELEMENT list = page.by_id("list");
    UINT count = 0;
    // Only element children are counted: the three items.
    EXPECT_EQ(HTMLayoutGetChildrenCount(list, &count), HLDOM_OK);
    EXPECT_EQ(count, 3u);
    HELEMENT child = nullptr;
    HTMLayoutGetNthChild(list, 2, &child);
    EXPECT_EQ(PageWindow::id_of(child), "c");
    // Indexes run from 0, so 3 is past the last item.
    EXPECT_EQ(HTMLayoutGetNthChild(list, 3, &child), HLDOM_INVALID_PARAMETER);
    // Set to 9 beforehand so a call that wrote nothing would fail the check.
    UINT index = 9;
    HTMLayoutGetElementIndex(page.by_id("b"), &index);
    EXPECT_EQ(index, 1u);
    HELEMENT parent = nullptr;
    HTMLayoutGetParentElement(page.by_id("b"), &parent);
    EXPECT_EQ(parent, list);
    HTMLayoutGetParentElement(page.root(), &parent);
    EXPECT_EQ(parent, nullptr);
}

TEST_F(PageTest, AttributesSetAndReadBack) {
    // Despite its name, slider holds the label span, which starts without a value attribute.
    HELEMENT slider = page.by_id("label");
    EXPECT_EQ(PageWindow::attribute(slider, "value"), "(none)");
    HTMLayoutSetAttributeByName(slider, "value", L"90500");
    // Attribute names match without regard to case: set as value, read as VALUE.
    EXPECT_EQ(PageWindow::attribute(slider, "VALUE"), "90500");
    HTMLayoutSetAttributeByName(slider, "file", L"d\u00e9j\u00e0 vu.mp3");
    // The wide value is read back as its UTF-8 bytes.
    EXPECT_EQ(PageWindow::attribute(slider, "file"), "d\xC3\xA9j\xC3\xA0 vu.mp3");
    // A null value removes the attribute.
    HTMLayoutSetAttributeByName(slider, "value", nullptr);
    EXPECT_EQ(PageWindow::attribute(slider, "value"), "(none)");
}

TEST_F(PageTest, ARuntimeLengthWithoutUnitIsPixels) {
    HELEMENT label = page.by_id("label");
    // A bare number for a length property is taken as pixels; the custom -thumbwidth keeps its
    // text and display keeps its keyword.
    HTMLayoutSetStyleAttribute(label, "top", L"72");
    HTMLayoutSetStyleAttribute(label, "left", L"-5");
    HTMLayoutSetStyleAttribute(label, "-thumbwidth", L"14");
    HTMLayoutSetStyleAttribute(label, "display", L"block");
    EXPECT_EQ(PageWindow::style(label, "top"), "72px");
    EXPECT_EQ(PageWindow::style(label, "left"), "-5px");
    EXPECT_EQ(PageWindow::style(label, "-thumbwidth"), "14") << "custom properties stand as given";
    EXPECT_EQ(PageWindow::style(label, "display"), "block");
}

TEST_F(PageTest, StatesSetAndCleared) {
    HELEMENT b = page.by_id("b");
    // The second argument adds states and the third clears them; of the three states checked,
    // exactly the two added are set.
    HTMLayoutSetElementState(b, STATE_CURRENT | STATE_EXPANDED, 0, TRUE);
    EXPECT_EQ(PageWindow::states(b) & (STATE_CURRENT | STATE_EXPANDED | STATE_COLLAPSED), STATE_CURRENT | STATE_EXPANDED);
    // One call both adds collapsed and clears the two set above.
    HTMLayoutSetElementState(b, STATE_COLLAPSED, STATE_CURRENT | STATE_EXPANDED, TRUE);
    EXPECT_EQ(PageWindow::states(b) & (STATE_CURRENT | STATE_EXPANDED | STATE_COLLAPSED), STATE_COLLAPSED);
    EXPECT_TRUE(PageWindow::states(page.by_id("button")) & STATE_DISABLED) << "from the disabled attribute";
    BOOL enabled = TRUE;
    HTMLayoutIsElementEnabled(page.by_id("button"), &enabled);
    EXPECT_FALSE(enabled);
}

TEST_F(PageTest, StatesDriveTheStyleSheet) {
    std::string html = "<html><head><style>li { width: 10px; } li:current { width: 20px; } "
                       "li:current + li { width: 30px; } ul:focus li { height: 7px; }</style></head>"
                       "<body><ul id=list tabindex=0><li id=a>A</li><li id=b>B</li></ul></body></html>";
    ASSERT_TRUE(page.load(html));
    HELEMENT a = page.by_id("a");
    HELEMENT b = page.by_id("b");
    EXPECT_EQ(PageWindow::style(b, "width"), "10px");
    HTMLayoutSetElementState(a, STATE_CURRENT, 0, TRUE);
    EXPECT_EQ(PageWindow::style(a, "width"), "20px");
    EXPECT_EQ(PageWindow::style(b, "width"), "30px") << "a sibling selector follows the state";
    // Layout follows the state too: the content box of a becomes 20 px wide.
    EXPECT_EQ(PageWindow::location(a, ROOT_RELATIVE | CONTENT_BOX).right -
                  PageWindow::location(a, ROOT_RELATIVE | CONTENT_BOX).left,
              20);
    HTMLayoutSetElementState(page.by_id("list"), STATE_FOCUS, 0, TRUE);
    EXPECT_EQ(PageWindow::style(b, "height"), "7px") << "a descendant selector follows the state";
    HTMLayoutSetElementState(a, 0, STATE_CURRENT, TRUE);
    EXPECT_EQ(PageWindow::style(a, "width"), "10px");
}

TEST_F(PageTest, HandlesOutliveRemoval) {
    HELEMENT b = page.by_id("b");
    // Taking a reference first keeps b's handle usable after the element leaves the tree.
    ASSERT_EQ(HTMLayout_UseElement(b), HLDOM_OK);
    ASSERT_EQ(HTMLayoutDeleteElement(b), HLDOM_OK);
    EXPECT_EQ(page.by_id("b"), nullptr);
    EXPECT_EQ(PageWindow::attribute(b, "id"), "b");
    EXPECT_EQ(PageWindow::text(b), "B");
    HELEMENT parent = page.root();
    HTMLayoutGetParentElement(b, &parent);
    EXPECT_EQ(parent, nullptr);
    RECT r{1, 1, 1, 1};
    // A detached element has no layout: the call reports HLDOM_PASSIVE_HANDLE and zeroes the
    // rectangle, as r.right going from 1 to 0 shows.
    EXPECT_EQ(HTMLayoutGetElementLocation(b, &r, ROOT_RELATIVE), HLDOM_PASSIVE_HANDLE);
    EXPECT_EQ(r.right, 0);
    BOOL handled = TRUE;
    EXPECT_EQ(HTMLayoutSendEvent(b, BUTTON_CLICK, b, 0, &handled), HLDOM_PASSIVE_HANDLE);
    // Releases the reference taken at the start.
    EXPECT_EQ(HTMLayout_UnuseElement(b), HLDOM_OK);
}

TEST_F(PageTest, HandlesOutliveThePage) {
    HELEMENT a = page.by_id("a");
    HTMLayout_UseElement(a);
    // Loading a new page drops the old tree, yet the held handle still reads the old text, and the
    // new page's a is a different handle.
    ASSERT_TRUE(page.load("<html><body><p id=a>new</p></body></html>"));
    EXPECT_EQ(PageWindow::text(a), "A");
    EXPECT_NE(page.by_id("a"), a);
    HTMLayout_UnuseElement(a);
}

TEST_F(PageTest, ContentReplacedWithAndWithoutAByteOrderMark) {
    HELEMENT label = page.by_id("label");
    std::string plain = "one<br />two &amp; <b id=bold>three</b>";
    // Replaces the label's children: the entity becomes &, br becomes a newline, and the new b
    // element becomes findable by id.
    HTMLayoutSetElementHtml(label, reinterpret_cast<const BYTE*>(plain.data()), static_cast<DWORD>(plain.size()),
                            SIH_REPLACE_CONTENT);
    EXPECT_EQ(PageWindow::text(label), "one\ntwo & three");
    EXPECT_NE(page.by_id("bold"), nullptr);
    // The leading byte order mark is stripped before parsing, leaving only the text and the i
    // element.
    std::string marked = "\xEF\xBB\xBF\xE4\xBD\xA0\xE5\xA5\xBD <i>x</i>";
    HTMLayoutSetElementHtml(label, reinterpret_cast<const BYTE*>(marked.data()), static_cast<DWORD>(marked.size()),
                            SIH_REPLACE_CONTENT);
    EXPECT_EQ(PageWindow::text(label), "\xE4\xBD\xA0\xE5\xA5\xBD x");
    // Replacing the content again took the bold element out of the page.
    EXPECT_EQ(page.by_id("bold"), nullptr);
}

TEST_F(PageTest, HtmlAroundAnElement) {
    HELEMENT b = page.by_id("b");
    std::string before = "<li id=before>0</li>";
    std::string after = "<li id=after>9</li>";
    HTMLayoutSetElementHtml(b, reinterpret_cast<const BYTE*>(before.data()), static_cast<DWORD>(before.size()),
                            SOH_INSERT_BEFORE);
    HTMLayoutSetElementHtml(b, reinterpret_cast<const BYTE*>(after.data()), static_cast<DWORD>(after.size()),
                            SOH_INSERT_AFTER);
    EXPECT_EQ(selected(page.by_id("list"), ":root > li"), (std::vector<std::string>{"a", "before", "b", "after", "c"}));
    // Replacing the root itself is refused.
    EXPECT_EQ(HTMLayoutSetElementHtml(page.root(), reinterpret_cast<const BYTE*>(before.data()),
                                      static_cast<DWORD>(before.size()), SOH_REPLACE),
              HLDOM_INVALID_PARAMETER);
}

TEST_F(PageTest, InnerTextSetAndRead) {
    HELEMENT label = page.by_id("label");
    std::wstring text = L"Pause (Recording) <b>";
    // The length counts the wide string's units; the child count, set to 9 beforehand, must come
    // back 0 because the text is not parsed.
    HTMLayoutSetElementInnerText16(label, text.c_str(), static_cast<UINT>(text.size()));
    EXPECT_EQ(PageWindow::text(label), "Pause (Recording) <b>") << "text, not markup";
    UINT count = 9;
    HTMLayoutGetChildrenCount(label, &count);
    EXPECT_EQ(count, 0u);
}

namespace {

// Initialises on construction and clears on destruction, so whatever the engine stored is released
// when it goes out of scope.
struct Value {
    VALUE v;
    Value() { ValueInit(&v); }
    ~Value() { ValueClear(&v); }
    std::string describe() const {
        INT n = 0;
        LPCWSTR chars = nullptr;
        UINT len = 0;
        // The type is tested before ValueIntData because that call also succeeds for booleans;
        // anything else that reads as a string is narrowed, and the rest prints undefined.
        if (v.t == T_INT && ValueIntData(&v, &n) == HV_OK) return "int " + std::to_string(n);
        if (v.t == T_BOOL && ValueIntData(&v, &n) == HV_OK) return "bool " + std::to_string(n);
        if (ValueStringData(&v, &chars, &len) == HV_OK) return "text " + PageWindow::narrow(std::wstring(chars, len).c_str());
        return "undefined";
    }
};

std::string value_of(HELEMENT he) {
    Value v;
    HTMLayoutControlGetValue(he, &v.v);
    return v.describe();
}

// type defaults to T_INT; radios and checkboxes are set with T_BOOL.
void set_int(HELEMENT he, int n, UINT type = T_INT) { PageWindow::set_int_value(he, n, type); }

void set_text(HELEMENT he, const std::wstring& text) {
    Value v;
    ValueStringDataSet(&v.v, text.c_str(), static_cast<UINT>(text.size()), 0);
    HTMLayoutControlSetValue(he, &v.v);
}

}  // namespace

TEST_F(PageTest, SelectValuesAreIntegersWhenTheyReadAsDecimals) {
    HELEMENT rate = page.by_id("rate");
    // The value attribute 22050 reads as decimal digits, so it comes back as an integer, not text.
    EXPECT_EQ(value_of(rate), "int 22050") << "the selected option, inside an option group";
    set_int(rate, 48000);
    EXPECT_EQ(value_of(rate), "int 48000");
    // Setting by text with a decimal string still yields an integer.
    set_text(rate, L"8000");
    EXPECT_EQ(value_of(rate), "int 8000");
    HELEMENT names = page.by_id("names");
    EXPECT_EQ(value_of(names), "text alpha") << "without a selected option the first; its text without a value";
    // b-2 does not read as a decimal, so the value stays text.
    set_text(names, L"b-2");
    EXPECT_EQ(value_of(names), "text b-2");
}

TEST_F(PageTest, ASelectKeepsAValueNoOptionHas) {
    HELEMENT rate = page.by_id("rate");
    // 96000 matches no option: the select keeps the value and no option stays checked.
    set_int(rate, 96000);
    EXPECT_EQ(value_of(rate), "int 96000");
    std::vector<std::string> checked = selected(rate, "option:checked");
    EXPECT_TRUE(checked.empty());
    set_int(rate, 8000);
    EXPECT_EQ(value_of(rate), "int 8000");
}

TEST_F(PageTest, RadiosAndCheckboxesAreBooleans) {
    HELEMENT mode0 = page.by_id("mode0");
    HELEMENT mode1 = page.by_id("mode1");
    EXPECT_EQ(value_of(mode0), "bool 1");
    EXPECT_EQ(value_of(mode1), "bool 0");
    // Checking mode1 unchecks mode0 because they share the name mode.
    set_int(mode1, 1, T_BOOL);
    EXPECT_EQ(value_of(mode1), "bool 1");
    EXPECT_EQ(value_of(mode0), "bool 0") << "one radio of a name is checked";
    set_int(mode1, 0, T_BOOL);
    EXPECT_EQ(value_of(mode1), "bool 0");
    HELEMENT box = page.by_id("box");
    EXPECT_EQ(value_of(box), "bool 0");
    set_int(box, 1, T_BOOL);
    EXPECT_EQ(value_of(box), "bool 1");
    EXPECT_TRUE(PageWindow::states(box) & STATE_CHECKED);
}

TEST_F(PageTest, TextValues) {
    EXPECT_EQ(value_of(page.by_id("edit")), "text hello");
    set_text(page.by_id("edit"), L"bye");
    // Setting an input's value also rewrites its value attribute.
    EXPECT_EQ(PageWindow::attribute(page.by_id("edit"), "value"), "bye");
    // The span has no value attribute, so its value is its text.
    EXPECT_EQ(value_of(page.by_id("label")), "text 00:00");
    set_text(page.by_id("label"), L"01:02:05");
    EXPECT_EQ(PageWindow::text(page.by_id("label")), "01:02:05");
}

TEST(Values, IntegersBooleansAndTexts) {
    VALUE v;
    ValueInit(&v);
    INT n = 7;
    // A freshly initialised VALUE holds no integer.
    EXPECT_EQ(ValueIntData(&v, &n), HV_INCOMPATIBLE_TYPE);
    // T_FLOAT is refused by the integer setter.
    EXPECT_EQ(ValueIntDataSet(&v, 5, T_FLOAT, 0), HV_BAD_PARAMETER);
    // A bool stores a nonzero number as 1: 5 reads back as 1.
    ValueIntDataSet(&v, 5, T_BOOL, 0);
    EXPECT_EQ(ValueIntData(&v, &n), HV_OK);
    EXPECT_EQ(n, 1);
    ValueStringDataSet(&v, L"12", 2, 0);
    // The string 12 is not converted to an integer.
    EXPECT_EQ(ValueIntData(&v, &n), HV_INCOMPATIBLE_TYPE);
    VALUE copy;
    ValueInit(&copy);
    // The copy holds its own string: it stays readable after the source is cleared.
    ValueCopy(&copy, &v);
    ValueClear(&v);
    LPCWSTR chars = nullptr;
    UINT len = 0;
    ASSERT_EQ(ValueStringData(&copy, &chars, &len), HV_OK);
    EXPECT_EQ(std::wstring(chars, len), L"12");
    ValueClear(&copy);
    UINT type = 9;
    // Clearing leaves the type undefined; the unit output may be null.
    ValueType(&copy, &type, nullptr);
    EXPECT_EQ(type, T_UNDEFINED);
}
