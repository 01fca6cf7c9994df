// Tooltips on the main page's icon buttons, on the manual clock: the title shows after the hover
// delay below the pointer and inside the view, the next one sooner, and none after a press, on
// leaving, or once it has stood for a while.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/htmlayout/htmlayout.h"
#include "platform/htmlayout/view.h"
#include "platform/win32/clock.h"
#include "tests/support/message_pump.h"
#include "tests/support/page_fixture.h"

using namespace std::chrono_literals;
using testing_support::PageWindow;
using testing_support::run_loop_for;

namespace {

struct TooltipTest : ::testing::Test {
    std::unique_ptr<sysclock::ManualClock> clock = sysclock::ManualClock::install();
    PageWindow page{480, 333};

    void SetUp() override { ASSERT_TRUE(page.load_program_page("Default")); }

    std::string shown() const {
        auto tip = page_engine::View::find(page.hwnd())->tooltip();
        return tip ? tip->text : "(none)";
    }
    RECT tip_box() const { return page_engine::View::find(page.hwnd())->tooltip()->box; }
    POINT over(const char* id) const {
        RECT r = PageWindow::location(page.by_id(id), VIEW_RELATIVE | BORDER_BOX);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void move_to(POINT p) { page.mouse(WM_MOUSEMOVE, p.x, p.y); }
    void wait(std::chrono::milliseconds time) { run_loop_for(*clock, time); }
};

unsigned pixel(cairo_surface_t* s, LONG x, LONG y) {
    const unsigned char* px = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4;
    return (px[2] << 16) | (px[1] << 8) | px[0];
}

}  // namespace

TEST_F(TooltipTest, TheTitleShowsAfterTheHoverDelayBelowThePointer) {
    const POINT at = over("min_box");
    move_to(at);
    wait(400ms);
    EXPECT_EQ(shown(), "(none)") << "not before the delay";
    move_to(POINT{at.x + 2, at.y + 1});
    wait(150ms);
    ASSERT_EQ(shown(), "Minimize") << "moving over the same button does not start it again";
    const RECT box = tip_box();
    EXPECT_EQ(box.left, at.x + 2);
    EXPECT_EQ(box.top, at.y + 1 + 20) << "under the pointer's arrow";
    EXPECT_GT(box.right - box.left, 6 * 6) << "as wide as its text";
    cairo_surface_t* shot = page.paint();
    cairo_surface_write_to_png(shot, DORVEX_BINARY_DIR "/htmlayout-tooltip.png");
    EXPECT_EQ(pixel(shot, box.left, box.top), 0x767676u) << "its frame";
    EXPECT_EQ(pixel(shot, box.left + 2, (box.top + box.bottom) / 2), 0xffffffu) << "its white inside";
    cairo_surface_destroy(shot);
    // On to the next button: its tip follows after a fifth of the delay.
    move_to(over("max_box"));
    EXPECT_EQ(shown(), "(none)");
    wait(110ms);
    EXPECT_EQ(shown(), "Maximize");
    // After standing for five seconds it goes by itself.
    wait(4800ms);
    EXPECT_EQ(shown(), "Maximize");
    wait(300ms);
    EXPECT_EQ(shown(), "(none)");
}

TEST_F(TooltipTest, APressOrLeavingTakesItAwayAndAPressKeepsItAway) {
    move_to(over("stop_button"));
    wait(600ms);
    ASSERT_EQ(shown(), "Stop");
    page.mouse(WM_LBUTTONDOWN, over("stop_button").x, over("stop_button").y, MK_LBUTTON);
    EXPECT_EQ(shown(), "(none)");
    page.mouse(WM_LBUTTONUP, over("stop_button").x, over("stop_button").y);
    wait(1000ms);
    EXPECT_EQ(shown(), "(none)") << "not again over the button that was pressed";
    // Away over an element without a title, and back: it comes again after the delay.
    move_to(over("state_box"));
    wait(600ms);
    EXPECT_EQ(shown(), "(none)");
    move_to(over("stop_button"));
    wait(600ms);
    EXPECT_EQ(shown(), "Stop");
    SendMessageW(page.hwnd(), WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(shown(), "(none)") << "the pointer left the view";
    move_to(over("stop_button"));
    wait(600ms);
    ASSERT_EQ(shown(), "Stop");
    page.key(VK_SPACE);
    EXPECT_EQ(shown(), "(none)") << "a key takes it away";
}

TEST_F(TooltipTest, ATipByTheViewsEdgeStaysInside) {
    // The close box in the top right corner: the tip moves left to fit.
    move_to(over("close_box"));
    wait(600ms);
    ASSERT_EQ(shown(), "Close");
    RECT box = tip_box();
    EXPECT_EQ(box.right, 480);
    // The buttons along the bottom edge: the tip stands above the pointer.
    const POINT at{over("pause_button").x, PageWindow::location(page.by_id("pause_button"), VIEW_RELATIVE | BORDER_BOX).bottom - 2};
    HELEMENT under = nullptr;
    HTMLayoutFindElement(page.hwnd(), at, &under);
    ASSERT_EQ(PageWindow::id_of(under), "pause_button");
    move_to(at);
    wait(600ms);
    ASSERT_EQ(shown(), "Pause");
    box = tip_box();
    EXPECT_EQ(box.bottom, at.y - 2);
    EXPECT_GE(box.top, 0);
}
