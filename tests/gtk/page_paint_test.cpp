// Pages painted on real windows with pango: fonts, the program's pages, and what the container
// paints beyond litehtml (gradients between corner colours, the foreground image, ellipsis),
// sprites by state and element draw handlers onto the device context's cairo context.
#include "tests/gtk/gtk_fixture.h"

#include <cstring>

#include "platform/win32/gdi.h"
#include "tests/support/page_fixture.h"
#include "tests/support/png.h"
#include "tests/support/shell.h"

namespace gtk_tests {
namespace {

using testing_support::PageWindow;

// Channel values from 0 to 255, as pixel_of reads them from a surface and as the tests write their
// expected colours.
struct Rgb {
    int r, g, b;
};

// Reads one pixel of a cairo image surface. The flush comes first so that drawing still pending
// reaches the data. Each pixel is a native-endian 32-bit word with red in bits 16–23, green in
// 8–15 and blue in 0–7; alpha is dropped. For example, 0x00FF8000 gives {255, 128, 0}. x and y are
// not checked, so they must lie inside the surface.
Rgb pixel_of(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    uint32_t v;
    std::memcpy(&v, data + y * stride + x * 4, 4);
    return Rgb{static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
}

// True when every channel differs by at most `tolerance`; a tolerance of 0 asks for an exact
// match.
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Formats the colour as "#rrggbb" for failure messages: seven characters and the terminator fill
// the eight bytes.
std::string hex(Rgb c) {
    char out[8];
    std::snprintf(out, sizeof out, "#%02x%02x%02x", c.r, c.g, c.b);
    return out;
}

class PagePaintTest : public GtkTest {
protected:
    // Runs the loop until the page has painted everything asked of it.
    cairo_surface_t* painted(const PageWindow& page) {
        // The page counts as painted once its window has no invalid region left and owns a
        // surface. If the loop times out, the expectation fails and the surface is returned
        // anyway.
        EXPECT_TRUE(run_until([&] {
            RECT r;
            return !GetUpdateRect(page.hwnd(), &r, FALSE) && win32::window_surface(page.hwnd()) != nullptr;
        }));
        return win32::window_surface(page.hwnd());
    }
    // Each read waits for painting to finish again, so a read that follows a style or state change
    // sees the new frame.
    Rgb at(const PageWindow& page, int x, int y) { return pixel_of(painted(page), x, y); }

    static void set_style(HELEMENT he, const char* name, const wchar_t* value) {
        // The update makes the changed style take effect before the next read waits for the paint.
        HTMLayoutSetStyleAttribute(he, name, value);
        HTMLayoutUpdateElementEx(he, 0);
    }
    static void set_states(HELEMENT he, UINT set, UINT clear) { HTMLayoutSetElementState(he, set, clear, TRUE); }
};

TEST_F(PagePaintTest, SegoeUiFallsBackToTheSansFaceThatFontconfigChooses) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    auto family_of = [&](const char* families) {
        PangoFontDescription* d = pango_font_description_from_string(families);
        pango_font_description_set_absolute_size(d, 12 * PANGO_SCALE);
        PangoFont* f = pango_font_map_load_font(map, context, d);
        PangoFontDescription* got = pango_font_describe(f);
        std::string family = pango_font_description_get_family(got);
        pango_font_description_free(got);
        pango_font_description_free(d);
        g_object_unref(f);
        return family;
    };
    // The peer: fontconfig's own answer for the generic sans family.
    std::string sans = testing_support::shell_output("fc-match -f '%{family[0]}' sans-serif");
    // Segoe UI comes first in the list. The face must equal fontconfig's own pick for sans-serif,
    // the face used in place of the named one.
    EXPECT_EQ(family_of("Segoe UI,sans-serif"), sans);
    g_object_unref(context);
}

TEST_F(PagePaintTest, TextIsDrawnInsideItsBoxWithTheElementsColour) {
    PageWindow page(300, 100);
    ASSERT_TRUE(page.load(R"(<html><body style="margin:0; background:#ffffff">
        <span id="t" style="font: 16px 'Segoe UI'; color:#0000ff; position:absolute; left:20px; top:20px">Ready</span>
        </body></html>)"));
    cairo_surface_t* s = painted(page);
    RECT box = PageWindow::location(page.by_id("t"), VIEW_RELATIVE | BORDER_BOX);
    // A box wider than 20 pixels shows that the span was laid out with its text.
    ASSERT_GT(box.right - box.left, 20);
    int inked = 0;
    // Scans the whole 300 by 100 surface. Blue ink blended over white keeps blue at 255 and red
    // equal to green: half coverage gives about (128, 128, 255). Any other colour, or any ink
    // outside the span's box, fails.
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 300; ++x) {
            Rgb c = pixel_of(s, x, y);
            if (c.r == 255 && c.g == 255 && c.b == 255) continue;
            // Only the text's blue, blended with white, and only inside its box.
            EXPECT_TRUE(x >= box.left && x < box.right && y >= box.top && y < box.bottom) << x << "," << y;
            EXPECT_EQ(c.r, c.g) << x << "," << y;
            EXPECT_EQ(c.b, 255) << x << "," << y;
            ++inked;
        }
    }
    // More than 60 inked pixels show that the word was actually drawn.
    EXPECT_GT(inked, 60);
}

TEST_F(PagePaintTest, SeveralBackgroundColoursAreAGradientBetweenTheCorners) {
    PageWindow page(200, 100);
    ASSERT_TRUE(page.load(R"(<html><body style="margin:0; background:#000000">
        <div id="bar" style="position:absolute; left:10px; top:10px; width:100px; height:50px;
             background-color: #ff0000 #00ff00 #0000ff #ffffff"></div></body></html>)"));
    const struct {
        int x, y;
        Rgb expected;
    } corners[] = {{10, 10, {255, 0, 0}}, {109, 10, {0, 255, 0}}, {109, 59, {0, 0, 255}}, {10, 59, {255, 255, 255}}};
    for (const auto& c : corners) EXPECT_TRUE(near(at(page, c.x, c.y), c.expected, 12)) << hex(at(page, c.x, c.y));
    // The middle is the mix of all four.
    EXPECT_TRUE(near(at(page, 60, 35), Rgb{128, 128, 128}, 12)) << hex(at(page, 60, 35));
    // Outside the box, the black body must stay exactly black.
    EXPECT_TRUE(near(at(page, 5, 5), Rgb{0, 0, 0}, 0));

    // As the program sets it at run time, and back to one colour.
    HELEMENT bar = page.by_id("bar");
    // The four colours lie close together, so the tolerance is only 3. A single colour must then
    // match exactly.
    set_style(bar, "background-color", L"#99cc00 #92c500 #8abd00 #92c500");
    EXPECT_TRUE(near(at(page, 10, 10), Rgb{0x99, 0xcc, 0x00}, 3)) << hex(at(page, 10, 10));
    EXPECT_TRUE(near(at(page, 109, 59), Rgb{0x8a, 0xbd, 0x00}, 3)) << hex(at(page, 109, 59));
    set_style(bar, "background-color", L"#d33e3e");
    EXPECT_TRUE(near(at(page, 10, 10), Rgb{0xd3, 0x3e, 0x3e}, 0));
    EXPECT_TRUE(near(at(page, 109, 59), Rgb{0xd3, 0x3e, 0x3e}, 0));
    // Transparent lets the black body show through the middle.
    set_style(bar, "background-color", L"transparent");
    EXPECT_TRUE(near(at(page, 60, 35), Rgb{0, 0, 0}, 0));
}

TEST_F(PagePaintTest, TheSlidersThumbIsItsForegroundImageWhereItsPositionSaysAndNoneWhenDisabled) {
    PageWindow page(480, 333);
    ASSERT_TRUE(page.load_program_page("Default"));
    HELEMENT slider = page.by_id("slider0");
    ASSERT_NE(slider, nullptr);
    cairo_surface_t* thumb = testing_support::decode_png(testing_support::program_resource("slider_thumb", "png"));
    cairo_surface_t* active = testing_support::decode_png(testing_support::program_resource("slider_thumb_active", "png"));
    ASSERT_EQ(cairo_surface_status(thumb), CAIRO_STATUS_SUCCESS);
    RECT box = PageWindow::location(slider, VIEW_RELATIVE | PADDING_BOX);

    // The thumb's middle pixel, painted over the groove where the thumb stands.
    auto thumb_at = [&](int left, cairo_surface_t* image) {
        // Compares the middle pixel of the thumb image, at (7, 7), with the page pixel at the same
        // offset from the slider's padding box, moved right by the position value.
        Rgb expected = pixel_of(image, 7, 7);
        Rgb seen = at(page, box.left + left + 7, box.top + 7);
        return near(seen, expected, 2);
    };
    // Disabled, as the page starts: no thumb at all.
    set_style(slider, "foreground-position-left", L"100");
    // The page starts with the slider disabled, so a position alone paints no thumb.
    EXPECT_FALSE(thumb_at(100, thumb));
    set_states(slider, 0, STATE_DISABLED);
    EXPECT_TRUE(thumb_at(100, thumb));
    set_style(slider, "foreground-position-left", L"300");
    EXPECT_TRUE(thumb_at(300, thumb));
    // After the move, nothing of the thumb stays at its old place.
    EXPECT_FALSE(thumb_at(100, thumb));
    set_states(slider, STATE_ACTIVE, 0);
    // The active state swaps in the other thumb image.
    EXPECT_TRUE(thumb_at(300, active));
    cairo_surface_destroy(thumb);
    cairo_surface_destroy(active);
}

TEST_F(PagePaintTest, ALongFileNameEndsInAnEllipsisInsideItsBox) {
    PageWindow page(480, 333);
    ASSERT_TRUE(page.load_program_page("Default"));
    HELEMENT name = page.by_id("filename");
    ASSERT_NE(name, nullptr);
    RECT box = PageWindow::location(name, VIEW_RELATIVE | CONTENT_BOX);
    cairo_surface_t* s = painted(page);
    // The background is sampled inside the content box's top-right corner, before the long text
    // arrives.
    Rgb ground = pixel_of(s, box.right - 1, box.top + 1);
    // Tall letters to the end: cut off, they would leave tall ink at the box's right edge.
    std::wstring text(120, L'H');
    HTMLayoutSetElementInnerText16(name, text.c_str(), static_cast<UINT>(text.size()));
    HTMLayoutUpdateElementEx(name, 0);
    s = painted(page);
    int right = -1;
    // The scan runs 20 pixels past the box so that ink overflowing the box would be found. Ink is
    // anything more than 40 from the background in a channel.
    for (int x = box.left; x < box.right + 20; ++x)
        for (int y = box.top; y < box.bottom; ++y)
            if (!near(pixel_of(s, x, y), ground, 40)) right = std::max(right, x);
    ASSERT_GT(right, box.left);
    EXPECT_LT(right, box.right);
    // The last marks are the dots of "…": low and short, where an H is as tall as the text.
    int top = box.bottom, bottom = box.top, h_top = box.bottom, h_bottom = box.top;
    // Measures the height of the ink in the last three inked columns and in the first six columns
    // of the box. The first gives the dots; the second gives a full H.
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = right - 2; x <= right; ++x) {
            if (!near(pixel_of(s, x, y), ground, 40)) top = std::min(top, y), bottom = std::max(bottom, y);
        }
        for (int x = box.left; x < box.left + 6; ++x) {
            if (!near(pixel_of(s, x, y), ground, 40)) h_top = std::min(h_top, y), h_bottom = std::max(h_bottom, y);
        }
    }
    // The dots are at most 3 rows high, at least 3 rows shorter than an H, and start more than 3
    // rows below the top of the H.
    EXPECT_LE(bottom - top, 3);
    EXPECT_GE(h_bottom - h_top, 6);
    EXPECT_GT(top, h_top + 3);
    Rgb dot = pixel_of(s, right, (top + bottom) / 2);
    // The screen must show the same colour at the dot as the window's surface does.
    EXPECT_EQ(pixel_when(right, (top + bottom) / 2, (dot.r << 16) | (dot.g << 8) | dot.b),
              static_cast<unsigned long>((dot.r << 16) | (dot.g << 8) | dot.b));
    x().screenshot(0, 0, 480, 333, DORVEX_BINARY_DIR "/gtk-main-page.png");
    // A name that fits is drawn whole, without one.
    HTMLayoutSetElementInnerText16(name, L"take.wav", 8);
    HTMLayoutUpdateElementEx(name, 0);
    s = painted(page);
    // Where a dot was painted before, the background comes back exactly.
    EXPECT_TRUE(near(pixel_of(s, right, (top + bottom) / 2), ground, 0));
}

TEST_F(PagePaintTest, ButtonSpritesShowTheFrameOfTheirState) {
    PageWindow page(480, 333);
    ASSERT_TRUE(page.load_program_page("Default"));
    HELEMENT button = page.by_id("min_box");
    RECT box = PageWindow::location(button, VIEW_RELATIVE | BORDER_BOX);
    // The sprite is 27 pixels wide, one frame per state.
    ASSERT_EQ(box.right - box.left, 27);
    // What lies under the button, without its image.
    set_style(button, "background-image", L"none");
    cairo_surface_t* ground = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 27, 19);
    cairo_t* cr = cairo_create(ground);
    // Painting the window's surface at the button's negative offset copies the 27 by 19 area under
    // the button to the origin of `ground`.
    cairo_set_source_surface(cr, painted(page), -box.left, -box.top);
    cairo_paint(cr);
    // A null value hands the image back to the page's own style before the frames are compared.
    set_style(button, "background-image", nullptr);
    cairo_surface_t* sprite = testing_support::decode_png(testing_support::program_resource("min_box", "png"));
    // Normal, hover, pressed, disabled: one frame of 19 rows each, from the top.
    const struct {
        UINT set;
        UINT clear;
        int frame;
    } states[] = {{0, 0, 0}, {STATE_HOVER, 0, 1}, {STATE_ACTIVE, STATE_HOVER, 2}, {STATE_DISABLED, STATE_ACTIVE, 3}};
    for (const auto& st : states) {
        set_states(button, st.set, st.clear);
        cairo_surface_t* expected = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 27, 19);
        cairo_t* e = cairo_create(expected);
        cairo_set_source_surface(e, ground, 0, 0);
        cairo_paint(e);
        // Shifting the sprite up 19 rows per frame brings that frame to the top. For frame 2 this
        // means rows 38 to 56.
        cairo_set_source_surface(e, sprite, 0, -19 * st.frame);
        cairo_paint(e);
        cairo_destroy(e);
        cairo_surface_t* s = painted(page);
        int differ = 0;
        for (int y = 0; y < 19; ++y)
            for (int x = 0; x < 27; ++x)
                if (!near(pixel_of(s, box.left + x, box.top + y), pixel_of(expected, x, y), 1)) ++differ;
        EXPECT_EQ(differ, 0) << "frame " << st.frame;
        cairo_surface_destroy(expected);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(ground);
    cairo_surface_destroy(sprite);
}

TEST_F(PagePaintTest, DrawHandlersPaintOnTheDeviceContextsCairoContext) {
    PageWindow page(200, 100);
    ASSERT_TRUE(page.load(R"(<html><body style="margin:0; background:#ffffff">
        <div id="meter" style="position:absolute; left:30px; top:20px; width:11px; height:11px; background:#000000">
        </div></body></html>)"));
    // Static, because the lambda captures nothing: that lets it convert to the handler's function
    // pointer and still record the area.
    static RECT drawn_area;
    auto proc = [](LPVOID, HELEMENT, UINT group, LPVOID prms) -> BOOL {
        // Returns FALSE for any other group or command, and when the device context has no cairo
        // context.
        if (group != HANDLE_DRAW) return FALSE;
        auto* p = static_cast<DRAW_PARAMS*>(prms);
        if (p->cmd != DRAW_CONTENT) return FALSE;
        cairo_t* cr = win32::cairo_context(p->hdc);
        if (cr == nullptr) return FALSE;
        drawn_area = p->area;
        cairo_set_source_rgb(cr, 0, 1, 0);
        // Fills the bottom 5 rows of the area. For this 11-pixel div at top 20, the bottom edge is
        // 31, so rows 26 to 30 turn green. Row 29 is green and row 22 keeps the black background.
        cairo_rectangle(cr, p->area.left, p->area.bottom - 5, p->area.right - p->area.left, 5);
        cairo_fill(cr);
        return TRUE;
    };
    HTMLayoutAttachEventHandler(page.by_id("meter"), proc, nullptr);
    HTMLayoutUpdateElementEx(page.by_id("meter"), 0);
    EXPECT_TRUE(near(at(page, 35, 29), Rgb{0, 255, 0}, 0));
    EXPECT_TRUE(near(at(page, 35, 22), Rgb{0, 0, 0}, 0));
    EXPECT_EQ(drawn_area.left, 30);
    EXPECT_EQ(drawn_area.top, 20);
    // On the screen as well.
    EXPECT_EQ(pixel_when(35, 29, 0x00FF00), 0x00FF00u);
}

}  // namespace
}  // namespace gtk_tests
