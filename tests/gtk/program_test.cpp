// The dorvex program as users start it: without a display it says so and ends; on a display, a
// start that fails shows the program's own message box on the screen, whose button ends it.
#include "tests/gtk/program_run.h"

#include "tests/support/page_fixture.h"

namespace gtk_tests {
namespace {

using testing_support::PageWindow;

class ProgramTest : public GtkTest {
protected:
    testing_support::TempDir home_{"dorvex-program"};
};

TEST_F(ProgramTest, WithoutADisplayItSaysSoOnOneLineAndEnds) {
    ProgramRun run(home_, {}, false);
    EXPECT_EQ(run.wait_for_end(std::chrono::milliseconds(20000)), 1);
    EXPECT_EQ(run.errors(),
              "dorvex: no display: DISPLAY is not set (start it from a desktop session, or under xvfb-run)\n");
}

TEST_F(ProgramTest, AFailedStartShowsItsMessageBoxOnTheScreenAndTheBoxsButtonEndsIt) {
    // Where the box's elements stand: its page as the message box shows it, laid out here.
    PageWindow page(450, 230);
    ASSERT_TRUE(page.load_program_page("messagebox"));
    HTMLayoutSetStyleAttribute(page.by_id("cancel-button"), "display", L"none");
    HTMLayoutSetElementInnerText16(page.by_id("ok-button"), L"Close", 5);
    RECT close = PageWindow::location(page.by_id("ok-button"), VIEW_RELATIVE | BORDER_BOX);
    HELEMENT area = page.first("div.main");
    ASSERT_NE(area, nullptr);
    RECT message = PageWindow::location(area, VIEW_RELATIVE | PADDING_BOX);

    // A command-line option that the settings do not know ends the start in the message box.
    ProgramRun run(home_, {"--no-such-option"}, true);
    XRectangle box{};
    ASSERT_TRUE(run_until([&] { return x().find_window(main_title, &box) != 0; }, program_start_guard)) << run.errors();
    EXPECT_EQ(box.width, 450);
    EXPECT_EQ(box.height, 230);
    // Centred on the screen, as the framework centres a dialog without an owner.
    EXPECT_EQ(box.x, (1280 - 450) / 2);
    EXPECT_EQ(box.y, (800 - 230) / 2);
    EXPECT_EQ(pixel_when(box.x + message.right - 4, box.y + message.top + 4, 0xFFFFFF), 0xFFFFFFu);
    x().screenshot(box.x, box.y, box.width, box.height, DORVEX_BINARY_DIR "/gtk-program-message-box.png");

    x().move(box.x + (close.left + close.right) / 2, box.y + (close.top + close.bottom) / 2);
    x().press();
    x().release();
    EXPECT_EQ(run.wait_for_end(std::chrono::milliseconds(20000)), 0) << run.errors();
    const std::string log = testing_support::read_bytes(home_ / "data/Dorvex/log.txt");
    EXPECT_NE(log.find("Main::InitInstance() - std::exception( "), std::string::npos) << log;
}

}  // namespace
}  // namespace gtk_tests
