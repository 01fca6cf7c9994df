// The page engine's tree from HTML text, and the selectors matched against it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/htmlayout/dom.h"
#include "platform/htmlayout/htmlayout_defs.h"
#include "platform/htmlayout/markup.h"
#include "platform/htmlayout/selector.h"

using namespace page_engine;

namespace {

// Parses HTML text into the engine's node tree and checks how it handles unknown tags, empty-tag
// syntax, attribute names, a leading byte order mark and text, then tree edits, observer notices,
// and the selector parser and matcher. NullObserver counts the structure and attribute notices its
// Document sends. Page builds a Document tied to that observer from an HTML string and finds
// elements by id through walk_elements. The selector table runs every element of one fixed page
// through each selector and compares the matched ids in walk order.
struct NullObserver : DocumentObserver {
    void on_detach(Node*) override {}
    void on_structure_changed(Node*) override { ++changes; }
    void on_attribute_changed(Node*, const std::string&) override { ++attribute_changes; }
    int changes = 0;
    int attribute_changes = 0;
};

struct Page {
    NullObserver observer;
    // Declared after observer, so the document is built after it and destroyed before it while
    // holding the observer's address for its notices.
    Document document{&observer};
    explicit Page(const std::string& html) { document.set_root(parse_document(html)); }
    Node* by_id(const std::string& id) const {
        Node* found = nullptr;
        // The callback returns true once a match is recorded; the selector table's callback always
        // returns false so every element is visited. Gives nullptr when no element carries the id.
        walk_elements(document.root(), 0, [&](Node* e) {
            const std::string* v = e->attribute("id");
            if (v && *v == id) found = e;
            return found != nullptr;
        });
        return found;
    }
};

// Elements without an id, the menu's two items and body, appear in selector results under their
// tag name. The third item's default attribute has no value, and the widget is written in
// empty-tag form.
const char* const list_page = R"(<html><body>
  <ul id="list">
    <li id="a" class="item first"><span class="caption" id="ca">A</span><p id="pa">body a</p></li>
    <li id="b" class="item"><span class="caption" id="cb">B</span></li>
    <li id="c" class="item" default><span class="caption" id="cc">C</span></li>
  </ul>
  <widget id="w" type="monitor" />
  <popup id="p">00:00</popup>
  <menu id="m"><li>Settings</li><li>Help</li></menu>
</body></html>)";

}  // namespace

TEST(Markup, UnknownTagsStayElementsAndEmptyTagsCloseThemselves) {
    Page page(list_page);
    Node* w = page.by_id("w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->tag(), "widget");
    EXPECT_TRUE(w->children().empty()) << "the popup after <widget/> is its sibling, not its child";
    Node* p = page.by_id("p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tag(), "popup");
    EXPECT_EQ(p->parent()->tag(), "body");
    EXPECT_EQ(page.by_id("m")->tag(), "menu");
    EXPECT_EQ(page.by_id("m")->element_children().size(), 2u);
}

TEST(Markup, AttributesKeepTheirOrderAndNamesAreLowerCase) {
    Page page(R"(<html><body><div ID="x" Data-B="2" data-a="1" CLASS="k"></div></body></html>)");
    Node* x = page.by_id("x");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->attributes().size(), 4u);
    // data-b stays ahead of data-a, so the list keeps source order instead of sorting by name.
    EXPECT_EQ(x->attributes()[1].first, "data-b");
    EXPECT_EQ(x->attributes()[2].first, "data-a");
    EXPECT_EQ(*x->attribute("class"), "k");
}

TEST(Markup, ByteOrderMarkIsSkippedAndTextKeepsItsCharacters) {
    // The first three bytes are a byte order mark that must be dropped; the rest must come back
    // byte for byte. The id value is unquoted.
    std::string html = "\xEF\xBB\xBF<html><body><p id=t>Gr\xC3\xBC\xC3\x9F \xE4\xB8\xAD</p></body></html>";
    Page page(html);
    ASSERT_NE(page.by_id("t"), nullptr);
    EXPECT_EQ(page.by_id("t")->inner_text(), "Gr\xC3\xBC\xC3\x9F \xE4\xB8\xAD");
}

TEST(Markup, EmptyTagSyntaxLeavesVoidElementsAndScriptTextAlone) {
    // Only the widget's empty-tag form becomes an open and close pair; the void br and img keep
    // theirs, and the /> inside the quoted value is not taken as a tag end.
    EXPECT_EQ(close_empty_elements("<widget a=\"/>\" /><br/><img src=x />"),
              "<widget a=\"/>\" ></widget><br/><img src=x />");
    // Markup-looking text inside style content and inside a comment passes through unchanged.
    EXPECT_EQ(close_empty_elements("<style>a:after{content:'<b/>'}</style><!-- <x/> -->"),
              "<style>a:after{content:'<b/>'}</style><!-- <x/> -->");
}

TEST(Markup, InnerTextCollapsesBlanksAndKeepsLineBreaks) {
    Page page("<html><body><div id=t>\n  Open   <b>log</b>\n file<br>second  line </div></body></html>");
    // Traced: the leading newline and blanks vanish, the three blanks after Open and the newline
    // before file each become one blank, br becomes a newline, and the trailing blank is dropped.
    EXPECT_EQ(page.by_id("t")->inner_text(), "Open log file\nsecond line");
}

TEST(Markup, FragmentsParseAsContent) {
    std::vector<Node*> nodes = parse_fragment("one<br /><b>two</b> <li>three</li>");
    // Five top-level nodes: the text one, br, b, the one-blank text between b and li, and li,
    // which is kept though it has no list parent.
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_FALSE(nodes[0]->is_element());
    EXPECT_EQ(nodes[1]->tag(), "br");
    EXPECT_EQ(nodes[2]->tag(), "b");
    EXPECT_EQ(nodes[4]->tag(), "li");
    for (Node* n : nodes) {
        n->retain();
        n->release();
    }
}

TEST(Tree, CountsKeepRemovedNodesAlive) {
    Page page(list_page);
    Node* list = page.by_id("list");
    Node* b = page.by_id("b");
    b->retain();  // as a handle the program keeps
    // The retain just above keeps b alive after remove_child unlinks it from the list and the
    // document.
    list->remove_child(b);
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(b->document(), nullptr);
    EXPECT_EQ(b->attribute("id") ? *b->attribute("id") : "", "b");
    EXPECT_EQ(b->inner_text(), "B");
    EXPECT_EQ(page.by_id("b"), nullptr);
    EXPECT_EQ(list->element_children().size(), 2u);
    b->release();
}

TEST(Tree, ElementIndexCountsElementsOnly) {
    Page page(list_page);
    EXPECT_EQ(page.by_id("a")->element_index(), 0);
    // Whitespace text nodes between the items are not counted, so c is at 2; the root, having no
    // parent, gives -1.
    EXPECT_EQ(page.by_id("c")->element_index(), 2);
    EXPECT_EQ(page.document.root()->element_index(), -1);
}

TEST(Tree, AttributeChangesTellTheObserverWhatLayoutNeeds) {
    Page page(list_page);
    // Marks default as an attribute selectors test, so changing it counts as a structure change
    // and not only an attribute notice; value is not in the set.
    page.document.set_selector_attributes({"default"});
    Node* a = page.by_id("a");
    int structure = page.observer.changes;
    a->set_attribute("value", "5");
    EXPECT_EQ(page.observer.attribute_changes, 1);
    EXPECT_EQ(page.observer.changes, structure);
    a->set_attribute("default", "");
    a->set_attribute("class", "item");
    EXPECT_EQ(page.observer.changes, structure + 2);
    a->set_attribute("class", "item");  // no change, no notice
    EXPECT_EQ(page.observer.changes, structure + 2);
}

struct SelectorCase {
    const char* selector;
    const char* scope;  // id of the :root element, or "" for the page's root
    const char* expected;  // ids of the matching elements in document order
};

class SelectorTable : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(SelectorTable, Matches) {
    Page page(list_page);
    page.by_id("b")->set_states(STATE_CURRENT | STATE_EXPANDED);
    page.by_id("c")->set_states(STATE_COLLAPSED);
    const SelectorCase& c = GetParam();
    auto list = SelectorList::parse(c.selector);
    ASSERT_TRUE(list.has_value()) << c.selector;
    // An empty scope gives nullptr, which the matcher takes as the page's root, so :root is html.
    const Node* scope = *c.scope ? page.by_id(c.scope) : nullptr;
    std::string got;
    walk_elements(page.document.root(), 0, [&](Node* e) {
        if (list->matches(e, scope)) {
            const std::string* id = e->attribute("id");
            // Ids are joined by one blank; an element without an id is written as its tag.
            got += (got.empty() ? "" : " ") + (id ? *id : e->tag());
        }
        return false;
    });
    EXPECT_EQ(got, c.expected) << c.selector;
}

// Worked cases: li + li gives b, c and the second menu item; [id^=c] gives ca, cb, c and cc in
// document order; #A finds nothing, so id values are case-sensitive, while LI#a shows tag names
// are not; :root > :current without scope finds nothing because b is no child of html.
INSTANTIATE_TEST_SUITE_P(
    Selectors, SelectorTable,
    ::testing::Values(SelectorCase{"li", "", "a b c li li"},
                      SelectorCase{"#list > li", "", "a b c"},
                      SelectorCase{"ul li", "", "a b c"},
                      SelectorCase{"li > .caption", "", "ca cb cc"},
                      SelectorCase{".item.first", "", "a"},
                      SelectorCase{"[default]", "", "c"},
                      SelectorCase{"[type=monitor]", "", "w"},
                      SelectorCase{"[type=\"monitor\"], popup", "", "w p"},
                      SelectorCase{"li:current", "", "b"},
                      SelectorCase{":expanded, :collapsed", "", "b c"},
                      SelectorCase{":root > :current", "list", "b"},
                      SelectorCase{":root > :current", "", ""},
                      SelectorCase{":root > li", "m", "li li"},
                      SelectorCase{":root > body", "", "body"},
                      SelectorCase{"li + li", "", "b c li"},
                      SelectorCase{"#a ~ li", "", "b c"},
                      SelectorCase{"li:first-child", "", "a li"},
                      SelectorCase{"li:last-child", "", "c li"},
                      SelectorCase{"li:nth-child(2)", "", "b li"},
                      SelectorCase{"#list li:not(.first)", "", "b c"},
                      SelectorCase{"LI#a", "", "a"},
                      SelectorCase{"#A", "", ""},
                      SelectorCase{"[class~=first]", "", "a"},
                      SelectorCase{"[id^=c]", "", "ca cb c cc"}));

TEST(Selectors, BadTextIsRefused) {
    // Each must be refused: empty text, a trailing combinator, an unclosed bracket, an unknown
    // pseudo-class, an empty list entry, a bare #, a pseudo-element and an unknown combinator.
    for (const char* bad : {"", "li >", "[x", ":nosuch", "a,,b", "#", "li::before", "a ! b"}) {
        EXPECT_FALSE(SelectorList::parse(bad).has_value()) << bad;
    }
}

TEST(Selectors, AttributeNamesOfRuleHeads) {
    auto names = attributes_in_selectors("a[href] {x:1} @media screen { li[Default] {y:2} } p {z:[not]}");
    // Only href is reported: neither the bracketed name in the @media block's rule nor the bracket
    // inside a declaration value is taken.
    EXPECT_EQ(names, (std::vector<std::string>{"href"}));
    names = attributes_in_selectors("li[default], [type=radio]:checked {x:1}");
    // Names from a comma list come in the order they appear, with the attribute value left out.
    EXPECT_EQ(names, (std::vector<std::string>{"default", "type"}));
}
