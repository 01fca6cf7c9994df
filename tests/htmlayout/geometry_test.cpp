// Boxes of a small page with fixed font metrics (a 12-pixel font: characters 6 pixels wide,
// lines 12 pixels high), against numbers worked out by hand; and the page painted.
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>

#include "platform/htmlayout/htmlayout.h"
#include "tests/support/page_fixture.h"

using testing_support::PageWindow;

namespace {

// body: content from (1, 41), 398 wide (a 400 by 300 view).
// #box: margins 5/10, border 1, padding 2/3, content 100 x 20:
//   border box (11, 46) - (119, 72), content (15, 49) - (115, 69), margin box (1, 41) - (129, 77).
// #abs: absolutely placed at (20, 200), border 2, padding 4, "one two three" (78 pixels) on one
//   line: content (26, 206) - (104, 218).
const char* const boxes = R"(<html><head><style>
html, body { margin: 0; padding: 0; font-size: 12px; }
body { padding: 41px 1px 1px 1px; }
#box { margin: 5px 10px; padding: 2px 3px; border: 1px solid black; width: 100px; height: 20px; }
#hidden { display: none; }
#abs { position: absolute; left: 20px; top: 200px; padding: 4px; border: 2px solid black; }
#scrolled { position: absolute; top: 900px; height: 40px; width: 10px; }
</style></head><body><div id="box">x</div><div id="hidden"><span id="inner">in</span></div>
<div id="abs">one two three</div><div id="scrolled"></div></body></html>)";

// Compares all four edges at once, so a failing case reports the whole rectangle through text()
// instead of the first edge that differs.
bool same(const RECT& r, LONG l, LONG t, LONG rr, LONG b) {
    return r.left == l && r.top == t && r.right == rr && r.bottom == b;
}

// Formats a rectangle as "(left, top) - (right, bottom)" for failure messages.
std::string text(const RECT& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ") - (" + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

// Each test gets a fresh 400 by 300 window with the boxes page loaded.
struct GeometryTest : ::testing::Test {
    PageWindow page{400, 300};
    // EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a constructor;
    // a failed load is still reported.
    GeometryTest() { EXPECT_TRUE(page.load(boxes)); }
};

}  // namespace

TEST_F(GeometryTest, BoxesOfAnElement) {
    struct Case {
        UINT areas;
        RECT expected;
    };
    // Padding box is the content box grown by padding 3/2: (12, 47) - (118, 71). The self-relative
    // content box starts at border 1 + padding 3 = 4 across and 1 + 2 = 3 down. The
    // container-relative border box is (11, 46) - (119, 72) less the body's content origin (1,
    // 41), giving (10, 5) - (118, 31). With no scrolling, root- and view-relative boxes match.
    const Case cases[] = {
        {ROOT_RELATIVE | CONTENT_BOX, {15, 49, 115, 69}},  {VIEW_RELATIVE | CONTENT_BOX, {15, 49, 115, 69}},
        {ROOT_RELATIVE | PADDING_BOX, {12, 47, 118, 71}},  {ROOT_RELATIVE | BORDER_BOX, {11, 46, 119, 72}},
        {ROOT_RELATIVE | MARGIN_BOX, {1, 41, 129, 77}},    {SELF_RELATIVE | CONTENT_BOX, {4, 3, 104, 23}},
        {CONTAINER_RELATIVE | BORDER_BOX, {10, 5, 118, 31}},
    };
    for (const Case& c : cases) {
        RECT r = PageWindow::location(page.by_id("box"), c.areas);
        EXPECT_TRUE(same(r, c.expected.left, c.expected.top, c.expected.right, c.expected.bottom))
            << "areas " << c.areas << ": " << text(r);
    }
}

TEST_F(GeometryTest, AnAbsolutelyPlacedBoxShrinksToItsText) {
    RECT r = PageWindow::location(page.by_id("abs"), ROOT_RELATIVE | CONTENT_BOX);
    EXPECT_TRUE(same(r, 26, 206, 104, 218)) << text(r);
}

TEST_F(GeometryTest, IntrinsicWidthsAndHeight) {
    HELEMENT abs = page.by_id("abs");
    INT min_width = 0;
    INT max_width = 0;
    ASSERT_EQ(HTMLayoutGetElementIntrinsicWidths(abs, &min_width, &max_width), HLDOM_OK);
    // Both sides have padding 4 and border 2, adding 12 to the 13 characters at 6 pixels each.
    EXPECT_EQ(max_width, 78 + 12) << "the text on one line and the borders and paddings";
    EXPECT_EQ(min_width, 30 + 12) << "its longest word, \"three\"";
    INT height = 0;
    // 54 leaves 42 pixels of content, exactly "one two" (7 characters), so "three" wraps: two
    // lines of 12.
    ASSERT_EQ(HTMLayoutGetElementIntrinsicHeight(abs, 54, &height), HLDOM_OK);
    EXPECT_EQ(height, 2 * 12 + 12) << "\"one two\" and \"three\" in 42 pixels";
    ASSERT_EQ(HTMLayoutGetElementIntrinsicHeight(abs, 200, &height), HLDOM_OK);
    EXPECT_EQ(height, 12 + 12);
    RECT r = PageWindow::location(abs, ROOT_RELATIVE | CONTENT_BOX);
    // The content box is checked again to show that measuring at other widths left the laid-out
    // box unchanged.
    EXPECT_TRUE(same(r, 26, 206, 104, 218)) << "measuring leaves the layout as it was: " << text(r);
}

TEST_F(GeometryTest, AHiddenAncestorHidesAnElement) {
    // Starts as TRUE so the expectation fails unless the call actually writes FALSE.
    BOOL visible = TRUE;
    HTMLayoutIsElementVisible(page.by_id("inner"), &visible);
    EXPECT_FALSE(visible);
    RECT r = PageWindow::location(page.by_id("inner"), ROOT_RELATIVE | BORDER_BOX);
    // An element that is not displayed reports an all-zero rectangle.
    EXPECT_TRUE(same(r, 0, 0, 0, 0)) << text(r);
    HTMLayoutIsElementVisible(page.by_id("box"), &visible);
    EXPECT_TRUE(visible);
    HTMLayoutSetStyleAttribute(page.by_id("hidden"), "display", L"block");
    HTMLayoutIsElementVisible(page.by_id("inner"), &visible);
    EXPECT_TRUE(visible);
    r = PageWindow::location(page.by_id("inner"), ROOT_RELATIVE | CONTENT_BOX);
    // Revealed, the span starts at the body's content left (1) and below #box's margin box bottom
    // (77); "in" is 2 characters, so 12 wide and one 12-pixel line high.
    EXPECT_TRUE(same(r, 1, 77, 13, 89)) << "under the box's margin: " << text(r);
}

TEST_F(GeometryTest, ARuntimeOverrideMovesTheBox) {
    HELEMENT abs = page.by_id("abs");
    // The values carry no unit and are read here as pixels.
    HTMLayoutSetStyleAttribute(abs, "left", L"80");
    HTMLayoutSetStyleAttribute(abs, "top", L"72");
    RECT r = PageWindow::location(abs, VIEW_RELATIVE | BORDER_BOX);
    // The border box keeps its size of 90 by 24 (78 + 12 wide, 12 + 12 high), so it spans (80, 72)
    // - (170, 96).
    EXPECT_TRUE(same(r, 80, 72, 170, 96)) << text(r);
}

TEST_F(GeometryTest, ScrollingToAnElementMovesTheViewNotTheRoot) {
    HELEMENT far = page.by_id("scrolled");
    HTMLayoutScrollToView(far, 0);
    RECT root_relative = PageWindow::location(far, ROOT_RELATIVE | BORDER_BOX);
    RECT view_relative = PageWindow::location(far, VIEW_RELATIVE | BORDER_BOX);
    EXPECT_EQ(root_relative.top, 900);
    EXPECT_EQ(view_relative.bottom, 300) << "its bottom at the view's bottom";
    // The element's bottom is 900 + 40 = 940; putting it at the view bottom of 300 scrolls by 940
    // - 300 = 640.
    EXPECT_EQ(root_relative.top - view_relative.top, 640);
}

TEST_F(GeometryTest, ThePointFindsTheDeepestElement) {
    HELEMENT found = nullptr;
    // (20, 55) lies inside #box's border box (11, 46) - (119, 72).
    HTMLayoutFindElement(page.hwnd(), POINT{20, 55}, &found);
    EXPECT_EQ(PageWindow::id_of(found), "box");
    HTMLayoutFindElement(page.hwnd(), POINT{30, 208}, &found);
    EXPECT_EQ(PageWindow::id_of(found), "abs");
    // (5, 10) lies in the body's 41-pixel top padding, above every child, so the body itself is
    // found.
    HTMLayoutFindElement(page.hwnd(), POINT{5, 10}, &found);
    EXPECT_EQ(PageWindow::id_of(found), "body");
}

TEST_F(GeometryTest, TheViewFollowsItsWindowsSize) {
    std::string html = "<html><body style='margin:0'><div id=full style='height:10px'></div></body></html>";
    ASSERT_TRUE(page.load(html));
    EXPECT_EQ(PageWindow::location(page.by_id("full"), ROOT_RELATIVE | BORDER_BOX).right, 400);
    // The body has no margin, so the div's right edge follows the view's width.
    SetWindowPos(page.hwnd(), nullptr, 0, 0, 250, 100, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(PageWindow::location(page.by_id("full"), ROOT_RELATIVE | BORDER_BOX).right, 250);
}

TEST_F(GeometryTest, PaintsThePage) {
    std::string html =
        "<html><head><style>html,body{margin:0;background-color:#ffffff;font-size:12px}"
        "#red{position:absolute;left:10px;top:10px;width:30px;height:20px;background-color:#ff0000}"
        "#framed{position:absolute;left:100px;top:50px;width:40px;height:40px;border:4px solid #0000ff}"
        "#word{position:absolute;left:200px;top:10px;color:#00ff00}</style></head>"
        "<body><div id=red></div><div id=framed></div><div id=word>WWW</div></body></html>";
    ASSERT_TRUE(page.load(html));
    cairo_surface_t* surface = page.paint();
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // Rows are stepped by the stride, which can exceed width times 4. The mask drops the alpha
    // byte of cairo's native-endian ARGB32 word, leaving 0xRRGGBB.
    auto pixel = [&](int x, int y) {
        const auto* p = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;
        return *p & 0xFFFFFF;
    };
    EXPECT_EQ(pixel(20, 20), 0xFF0000u) << "the background";
    EXPECT_EQ(pixel(5, 5), 0xFFFFFFu);
    // x = 101 is within the 4-pixel left border, which spans 100 to 104.
    EXPECT_EQ(pixel(101, 60), 0x0000FFu) << "the border";
    EXPECT_EQ(pixel(120, 70), 0xFFFFFFu) << "inside the border";
    // (202, 15) falls inside the first "W" cell, which spans x 200 to 206 and y 10 to 22.
    EXPECT_EQ(pixel(202, 15), 0x00FF00u) << "a character's box";
    cairo_surface_write_to_png(surface, DORVEX_BINARY_DIR "/htmlayout-geometry-paint.png");
    // The surface is released only after the image has been written.
    cairo_surface_destroy(surface);
}
