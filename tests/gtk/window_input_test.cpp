// The windows' keyboard, lists and tooltips on a real screen, through XTest: the settings dialog
// with the OGG quality list open over its command bar, its last option chosen with the pointer
// there and another with the keys, stored by Enter; Tab's focus mark on the main page, its caption
// buttons' included; the tooltip of a toolbar button after the hover delay, gone with a press.
// Screenshots go to the build folder.
#include "tests/gtk/gtk_fixture.h"

#include <X11/keysym.h>

#include <functional>
#include <vector>

#include "app/settings_manager.h"
#include "platform/htmlayout/dom.h"
#include "platform/htmlayout/htmlayout.h"
#include "platform/htmlayout/view.h"
#include "platform/win32/resource.h"
#include "tests/support/page_fixture.h"
#include "ui/setting_box.h"

namespace gtk_tests {
namespace {

using namespace std::chrono_literals;
using testing_support::PageWindow;

constexpr unsigned long ink = 0x2c3e4f;      // the focus mark
constexpr unsigned long accent = 0x7770bf;   // the settings page's marked option
constexpr unsigned long tip_frame = 0x767676;

HELEMENT find(HWND view, const char* selector) { return PageWindow::first_in(view, selector); }

// A point of the view (its client coordinates) on the screen.
POINT on_screen(HWND view, POINT p) {
    ClientToScreen(view, &p);
    return p;
}

POINT middle_of(HWND view, HELEMENT he) {
    RECT r = PageWindow::location(he, VIEW_RELATIVE | BORDER_BOX);
    return on_screen(view, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// Steps run from the GLib loop while a modal dialog runs, each when the one before is done: a
// step answers true when it has done its part (it is asked again until then). The deadlock guard
// closes the dialog when the steps do not end it in time.
class ScreenScript {
public:
    using Step = std::function<bool(HWND view)>;
    bool guard_closed = false;

    explicit ScreenScript(std::vector<Step> steps) : steps_(std::move(steps)) {
        id_ = g_timeout_add(20, &ScreenScript::tick, this);
    }
    ~ScreenScript() {
        if (GSource* s = g_main_context_find_source_by_id(nullptr, id_)) g_source_destroy(s);
    }
    bool finished() const { return next_ == steps_.size(); }

private:
    static gboolean tick(gpointer p) {
        auto* self = static_cast<ScreenScript*>(p);
        HWND dialog = GetActiveWindow();
        if (dynamic_cast<CDialog*>(CWnd::FromHandle(dialog)) == nullptr) return G_SOURCE_CONTINUE;
        // Deadlock guard: about ten seconds of ticks.
        if (++self->ticks_ > 500) {
            self->guard_closed = true;
            SendMessageW(dialog, WM_CLOSE, 0, 0);
            return G_SOURCE_CONTINUE;
        }
        HWND view = GetWindow(dialog, GW_CHILD);
        if (self->next_ < self->steps_.size() && self->steps_[self->next_](view)) ++self->next_;
        return G_SOURCE_CONTINUE;
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    int ticks_ = 0;
    guint id_ = 0;
};

class WindowInputTest : public GtkTest {
protected:
    void SetUp() override {
        GtkTest::SetUp();
        win32::set_executable_resources(dorvex_embedded_resources());
    }
    void key(KeySym k) {
        x().key(k, true);
        x().key(k, false);
    }
};

// The OGG quality list has no room below its box and opens up over the controls above it, scrolled
// to the chosen option: the row beside it is marked under the pointer on the screen and chosen by a
// click, then the keys choose again and Enter is OK.
TEST_F(WindowInputTest, TheOggQualityListOpensWhereItFitsAndItsOptionsAreChosenThere) {
    main_settings settings;
    settings.ogg_quality = 10;
    RECT dialog{};
    HELEMENT select = nullptr;
    POINT row_point{};
    unsigned long seen = 0;
    ScreenScript script({
        [&](HWND view) {
            // The dialog on the screen with its page painted: the OGG format chosen.
            if (host().frames_drawn(GetParent(view)) == 0) return false;
            GetWindowRect(GetParent(view), &dialog);
            HELEMENT ogg = find(view, "#menu-list option[value=\"3\"]");
            const POINT p = middle_of(view, ogg);
            x().click(p.x, p.y);
            return true;
        },
        [&](HWND view) {
            select = find(view, "#ogg_select");
            if (!PageWindow::visible(select)) return false;
            const POINT p = middle_of(view, select);
            x().click(p.x, p.y);
            return true;
        },
        [&](HWND view) {
            if (!(PageWindow::states(select) & STATE_OWNS_POPUP)) return false;
            // The list lies above its box, inside the dialog; the row before the chosen one shows.
            const RECT box = PageWindow::location(select, VIEW_RELATIVE | BORDER_BOX);
            const RECT row = PageWindow::location(find(view, "#ogg_select option[value=\"9\"]"), VIEW_RELATIVE | BORDER_BOX);
            EXPECT_LT(row.top, box.top) << "the list opens above its box";
            EXPECT_GE(row.top, 0) << "inside the dialog";
            row_point = on_screen(view, POINT{(row.left + row.right) / 2, (row.top + row.bottom) / 2});
            x().move(row_point.x, row_point.y);
            return true;
        },
        [&](HWND) {
            // Marked in the page's accent on the screen, not the hover of the control beneath.
            seen = x().pixel(row_point.x, row_point.y);
            if (seen != accent) return false;
            x().screenshot(dialog.left, dialog.top, dialog.right - dialog.left, dialog.bottom - dialog.top,
                           DORVEX_BINARY_DIR "/gtk-settings-ogg-list.png");
            x().press();
            x().release();
            return true;
        },
        [&](HWND) {
            if (PageWindow::states(select) & STATE_OWNS_POPUP) return false;
            EXPECT_EQ(PageWindow::int_value(select), 9);
            // The keys: the list opened, two options up, chosen; Enter again is OK.
            key(XK_F4);
            key(XK_Up);
            key(XK_Up);
            key(XK_Return);
            return true;
        },
        [&](HWND) {
            if (PageWindow::int_value(select) != 7) return false;
            key(XK_Return);
            return true;
        },
    });
    CSettingBoxFrame box(settings);
    EXPECT_EQ(box.DoModal(), IDOK);
    EXPECT_TRUE(script.finished()) << "the marked row's pixel was " << std::hex << seen;
    EXPECT_FALSE(script.guard_closed);
    EXPECT_EQ(settings.ogg_quality, 7u);
}

// The main page on the screen, as the main window shows it.
class MainPageTest : public WindowInputTest {
protected:
    void SetUp() override {
        WindowInputTest::SetUp();
        page_ = std::make_unique<PageWindow>(480, 333);
        ASSERT_TRUE(page_->load_program_page("Default"));
        SetWindowPos(page_->hwnd(), nullptr, 300, 200, 480, 333, SWP_NOZORDER);
        ASSERT_TRUE(run_until([&] { return host().frames_drawn(page_->hwnd()) > 0; }));
    }
    void TearDown() override {
        page_.reset();
        WindowInputTest::TearDown();
    }
    HWND view() const { return page_->hwnd(); }
    std::unique_ptr<PageWindow> page_;
};

TEST_F(MainPageTest, TabMarksTheFocusedButtonOnTheScreen) {
    ASSERT_TRUE(run_until([&] { return GetFocus() == view(); }));
    // The system buttons first, then the two device labels.
    for (int i = 0; i < 4; ++i) key(XK_Tab);
    HELEMENT speakers = page_->by_id("speaker_icon");
    ASSERT_TRUE(run_until([&] { return (PageWindow::states(speakers) & STATE_FOCUS) != 0; }));
    const RECT r = PageWindow::location(speakers, VIEW_RELATIVE | BORDER_BOX);
    const POINT corner = on_screen(view(), POINT{r.left - 2, r.top - 2});
    EXPECT_EQ(pixel_when(corner.x, corner.y, ink), ink) << "the mark's corner";
    int inked = 0;
    for (LONG px = corner.x; px < corner.x + (r.right - r.left); ++px) inked += x().pixel(px, corner.y) == ink ? 1 : 0;
    EXPECT_GE(inked, (r.right - r.left) / 3) << "dotted along the top";
    x().screenshot(300, 200, 480, 333, DORVEX_BINARY_DIR "/gtk-focus-mark.png");
    // Shift+Tab goes back to the close box.
    x().key(XK_Shift_L, true);
    key(XK_Tab);
    x().key(XK_Shift_L, false);
    EXPECT_TRUE(run_until([&] { return (PageWindow::states(page_->by_id("close_box")) & STATE_FOCUS) != 0; }));
}

// The system buttons stand on the dark caption band: their mark is drawn light, dotted as
// everywhere else, around each button in turn (its top edge lies above the view).
TEST_F(MainPageTest, TheFocusMarkShowsOnTheCaptionButtons) {
    constexpr unsigned long light_ink = 0xf8f8f8;
    ASSERT_TRUE(run_until([&] { return GetFocus() == view(); }));
    bool first = true;
    for (const char* id : {"min_box", "max_box", "close_box"}) {
        SCOPED_TRACE(id);
        key(XK_Tab);
        HELEMENT button = page_->by_id(id);
        ASSERT_TRUE(run_until([&] { return (PageWindow::states(button) & STATE_FOCUS) != 0; }));
        const RECT r = PageWindow::location(button, VIEW_RELATIVE | BORDER_BOX);
        // The bottom edge, two pixels below the button, from the corner on.
        const POINT corner = on_screen(view(), POINT{r.left - 2, r.bottom + 1});
        EXPECT_EQ(pixel_when(corner.x, corner.y, light_ink), light_ink) << "the mark's corner";
        int inked = 0;
        for (LONG px = corner.x; px < corner.x + (r.right - r.left) + 4; ++px) {
            inked += x().pixel(px, corner.y) == light_ink;
        }
        EXPECT_GE(inked, (r.right - r.left) / 2) << "dotted along the bottom";
        // The sides, down from the caption's top.
        const POINT side = on_screen(view(), POINT{r.right + 1, r.top + 2});
        EXPECT_EQ(x().pixel(side.x, side.y), light_ink) << "the right side";
        if (first) x().screenshot(300, 200, 480, 333, DORVEX_BINARY_DIR "/gtk-caption-focus-mark.png");
        first = false;
    }
}

TEST_F(MainPageTest, AToolbarButtonsTitleShowsAsATooltipAfterTheHoverDelay) {
    const POINT record = middle_of(view(), page_->by_id("record_button"));
    x().move(record.x, record.y);
    page_engine::View* engine = page_engine::View::find(view());
    ASSERT_TRUE(run_until([&] { return engine->tooltip().has_value(); }, 3000ms));
    EXPECT_EQ(engine->tooltip()->text, "Record");
    const RECT box = engine->tooltip()->box;
    const POINT frame = on_screen(view(), POINT{box.left, box.top});
    EXPECT_EQ(pixel_when(frame.x, frame.y, tip_frame), tip_frame) << "on the screen";
    const POINT inside = on_screen(view(), POINT{box.left + 2, (box.top + box.bottom) / 2});
    EXPECT_EQ(x().pixel(inside.x, inside.y), 0xFFFFFFul);
    x().screenshot(300, 200, 480, 333, DORVEX_BINARY_DIR "/gtk-tooltip.png");
    x().press();
    x().release();
    EXPECT_TRUE(run_until([&] { return x().pixel(frame.x, frame.y) != tip_frame; })) << "a press takes it away";
    EXPECT_FALSE(engine->tooltip().has_value());
}

}  // namespace
}  // namespace gtk_tests
