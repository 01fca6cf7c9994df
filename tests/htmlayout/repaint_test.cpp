// What an element update repaints: the invalid area of the view after one change is the changed
// element's box (the union of where it was and where it is when it moves or sizes, and what the
// layout moved with it), never the whole view for a change that moves nothing; and the window,
// painted in parts that way, shows what a full paint of the page shows.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "platform/htmlayout/htmlayout.h"
#include "platform/htmlayout/view.h"
#include "platform/win32/gdi.h"
#include "platform/win32/text.h"
#include "tests/support/message_pump.h"
#include "tests/support/page_fixture.h"

using testing_support::PageWindow;

namespace {

// A 400 by 300 view, characters 6 by 12 pixels. Border boxes:
//   #a      (10, 10) - (70, 30)      its background follows its checked state
//   #b      (100, 10) - (160, 30)
//   #label  (10, 100) - (90, 114)
//   #flow   (0, 200) - (50, 210), in the flow of #column, with #after (0, 210) - (400, 220) below
const char* const page_text = R"(<html><head><style>
html, body { margin: 0; padding: 0; font-size: 12px; }
#a { position: absolute; left: 10px; top: 10px; width: 60px; height: 20px; background-color: #ffffff; }
#a:checked { background-color: #ff0000; }
#b { position: absolute; left: 100px; top: 10px; width: 60px; height: 20px; color: #000000; }
#label { position: absolute; left: 10px; top: 100px; width: 80px; height: 14px; overflow: hidden; }
#column { position: absolute; left: 0; top: 200px; width: 400px; }
#flow { width: 50px; height: 10px; background-color: #00ff00; }
#after { height: 10px; background-color: #0000ff; }
</style></head><body><div id="a"></div><div id="b">b</div><div id="label">0:00</div>
<div id="column"><div id="flow"></div><div id="after"></div></div></body></html>)";

std::string text(const RECT& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ") - (" + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

struct RepaintTest : ::testing::Test {
    PageWindow page{400, 300};
    RepaintTest() {
        EXPECT_TRUE(page.load(page_text));
        // The page as it is first shown.
        testing_support::pump_messages();
    }

    // The view's invalid area once the engine has settled the change (its own posted message,
    // nothing painted meanwhile).
    RECT invalid_after_settling() {
        MSG m;
        while (PeekMessageW(&m, page.hwnd(), page_engine::WM_PAGE_REPAINT, page_engine::WM_PAGE_REPAINT, PM_REMOVE))
            DispatchMessageW(&m);
        RECT r{};
        GetUpdateRect(page.hwnd(), &r, FALSE);
        return r;
    }
};

void set_style(HELEMENT he, const char* name, const wchar_t* value) { HTMLayoutSetStyleAttribute(he, name, value); }

}  // namespace

TEST_F(RepaintTest, OneElementsChangeInvalidatesItsBoxOnly) {
    struct Case {
        const char* what;
        std::function<void(PageWindow&)> change;
        RECT expected;
    };
    const Case cases[] = {
        {"a state that the style sheet reads",
         [](PageWindow& p) { HTMLayoutSetElementState(p.by_id("a"), STATE_CHECKED, 0, FALSE); }, {10, 10, 70, 30}},
        {"a colour set at run time", [](PageWindow& p) { set_style(p.by_id("b"), "color", L"#ff0000"); },
         {100, 10, 160, 30}},
        {"a new text in a box of fixed size",
         [](PageWindow& p) { HTMLayoutSetElementInnerText16(p.by_id("label"), L"0:01", 4); }, {10, 100, 90, 114}},
        {"an attribute only the program reads",
         [](PageWindow& p) { HTMLayoutSetAttributeByName(p.by_id("b"), "time", L"1000"); }, {100, 10, 160, 30}},
        {"a repaint asked for (a draw handler's)", [](PageWindow& p) { HTMLayoutUpdateElement(p.by_id("b"), FALSE); },
         {100, 10, 160, 30}},
        {"a move: where it was and where it is", [](PageWindow& p) { set_style(p.by_id("a"), "left", L"200px"); },
         {10, 10, 260, 30}},
        {"a new size that moves what follows it",
         [](PageWindow& p) { set_style(p.by_id("flow"), "height", L"30px"); }, {0, 200, 400, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(page.load(page_text));
        testing_support::pump_messages();
        RECT nothing{};
        ASSERT_FALSE(GetUpdateRect(page.hwnd(), &nothing, FALSE)) << text(nothing);
        c.change(page);
        RECT r = invalid_after_settling();
        EXPECT_TRUE(EqualRect(&r, &c.expected)) << text(r) << ", expected " << text(c.expected);
    }
}

TEST_F(RepaintTest, APaintTakesInTheChangesMadeBeforeIt) {
    // A paint comes for something else before the engine has settled a change: the paint settles
    // first, so that the area the change needs is painted in the same pass.
    set_style(page.by_id("flow"), "height", L"30px");
    RECT elsewhere{300, 100, 310, 110};
    InvalidateRect(page.hwnd(), &elsewhere, FALSE);
    UpdateWindow(page.hwnd());
    RECT r{};
    EXPECT_FALSE(GetUpdateRect(page.hwnd(), &r, FALSE)) << "left to paint: " << text(r);
}

TEST_F(RepaintTest, AWindowPaintedInPartsShowsTheWholePage) {
    // Changes of every kind, each painted as it comes, as a running program paints them.
    const std::function<void()> changes[] = {
        [&] { HTMLayoutSetElementState(page.by_id("a"), STATE_CHECKED, 0, FALSE); },
        [&] { set_style(page.by_id("a"), "left", L"200px"); },
        [&] { HTMLayoutSetElementInnerText16(page.by_id("label"), L"12:34", 5); },
        [&] { set_style(page.by_id("flow"), "height", L"30px"); },
        [&] { set_style(page.by_id("b"), "display", L"none"); },
        [&] { HTMLayoutSetElementState(page.by_id("a"), 0, STATE_CHECKED, FALSE); },
    };
    for (const auto& change : changes) {
        change();
        testing_support::pump_messages();
    }
    cairo_surface_t* shown = win32::window_surface(page.hwnd());
    ASSERT_NE(shown, nullptr);
    cairo_surface_t* full = page.paint();
    cairo_surface_flush(shown);
    ASSERT_EQ(cairo_image_surface_get_width(shown), cairo_image_surface_get_width(full));
    ASSERT_EQ(cairo_image_surface_get_height(shown), cairo_image_surface_get_height(full));
    const int height = cairo_image_surface_get_height(full);
    const int width = cairo_image_surface_get_width(full);
    int differing = 0;
    for (int y = 0; y < height; ++y) {
        const auto* a = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(shown) +
                                                               y * cairo_image_surface_get_stride(shown));
        const auto* b = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(full) +
                                                               y * cairo_image_surface_get_stride(full));
        for (int x = 0; x < width; ++x) differing += (a[x] | 0xFF000000u) != (b[x] | 0xFF000000u);
    }
    cairo_surface_destroy(full);
    EXPECT_EQ(differing, 0) << "pixels where the window shows something else than the page";
}

TEST(TextUpdate, ANewTextLaysOutAsTheSamePageLoadedWithIt) {
    // A text set at run time (which the engine fits into the page's layout in place where it can)
    // against the page loaded with that text: the same boxes and the same pixels.
    const std::string before = R"(<html><head><style>
html, body { margin: 0; padding: 0; font-size: 12px; }
#wrap { width: 60px; } #label { color: #c00000; background-color: #e0e0ff; text-transform: uppercase; }
</style></head><body><div id="wrap">a <span id="label">)";
    const std::string after = R"(</span> b</div><div id="below">c</div></body></html>)";
    const std::string escaped_texts[][2] = {
        {"12:34", "12:34"},
        {"two words", "two words"},
        {"  spaces\tand\nbreaks  ", "  spaces\tand\nbreaks  "},
        {"a long text that wraps over lines", "a long text that wraps over lines"},
        {"<&>", "&lt;&amp;&gt;"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},       // é, two bytes
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // CJK: cut per character
        {"x\ry", "x\ry"},
        {"", ""},
    };
    for (const auto& [content, markup] : escaped_texts) {
        SCOPED_TRACE(content);
        PageWindow changed(200, 100);
        ASSERT_TRUE(changed.load(before + "old text" + after));
        HELEMENT label = changed.by_id("label");
        // Laid out once with the old text, as a page on the screen is.
        PageWindow::location(label, ROOT_RELATIVE | BORDER_BOX);
        const std::wstring wide = win32::from_utf8(content);
        HTMLayoutSetElementInnerText16(label, wide.c_str(), static_cast<UINT>(wide.size()));
        PageWindow loaded(200, 100);
        ASSERT_TRUE(loaded.load(before + markup + after));
        for (const char* id : {"label", "wrap", "below"}) {
            RECT a = PageWindow::location(changed.by_id(id), ROOT_RELATIVE | BORDER_BOX);
            RECT b = PageWindow::location(loaded.by_id(id), ROOT_RELATIVE | BORDER_BOX);
            EXPECT_TRUE(EqualRect(&a, &b)) << id << ": " << text(a) << " against " << text(b);
        }
        cairo_surface_t* x = changed.paint();
        cairo_surface_t* y = loaded.paint();
        const int stride = cairo_image_surface_get_stride(x);
        EXPECT_EQ(0, std::memcmp(cairo_image_surface_get_data(x), cairo_image_surface_get_data(y),
                                 static_cast<std::size_t>(stride) * cairo_image_surface_get_height(x)));
        cairo_surface_destroy(x);
        cairo_surface_destroy(y);
    }
}
