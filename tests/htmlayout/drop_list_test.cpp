// The drop-down lists of the settings page in a view of the settings dialog's size: where each
// list opens (below, above, or scrolled on the roomier side), that it lies over the page in paint
// and under the pointer, and that every option of every list is reached and chosen with the mouse
// alone, with the wheel and with the keys.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/htmlayout/htmlayout.h"
#include "platform/htmlayout/view.h"
#include "tests/support/page_fixture.h"

using testing_support::EventLog;
using testing_support::PageWindow;
using testing_support::Recorder;

namespace {

constexpr int dialog_size = 420;

enum class Opens { below, above, scrolled_below, scrolled_above };

struct List {
    const char* id;
    UINT tab;  // 1 WAV, 2 MP3, 3 OGG
    bool vbr;  // the MP3 quality row shows in VBR mode
    std::vector<int> values;
    Opens opens;
};

// Every drop-down of the page with its options' values, and where the dialog's size lets it open.
const std::vector<List>& lists() {
    static const std::vector<List> all = {
        {"wav_frq", 1, false, {8000, 11025, 22050, 44100, 48000}, Opens::below},
        {"wav_chn", 1, false, {1, 2}, Opens::below},
        {"mp3_frq", 2, false, {8000, 11025, 22050, 32000, 44100, 48000}, Opens::below},
        {"mp3_chn", 2, false, {1, 2}, Opens::below},
        {"mp3_normal_bitrate", 2, false,
         {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}, Opens::scrolled_above},
        {"mp3_vbr_quality", 2, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, Opens::above},
        {"ogg_frq", 3, false, {8000, 11025, 22050, 32000, 44100, 48000}, Opens::below},
        {"ogg_chn", 3, false, {1, 2}, Opens::below},
        {"ogg_select", 3, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, Opens::scrolled_above},
    };
    return all;
}

struct DropListTest : ::testing::Test {
    EventLog log;
    Recorder window{&log, "window"};
    PageWindow page{dialog_size, dialog_size};

    void SetUp() override {
        ASSERT_TRUE(page.load_program_page("SettingBox"));
        HTMLayoutWindowAttachEventHandler(page.hwnd(), Recorder::proc, &window, HANDLE_BEHAVIOR_EVENT);
    }

    page_engine::View& view() const { return *page_engine::View::find(page.hwnd()); }

    // The tab of a format chosen in the list, and the MP3 mode, with the mouse.
    void show(const List& l) {
        HELEMENT group = nullptr, format = nullptr;
        HTMLayoutGetNthChild(page.by_id("menu-list"), 0, &group);
        HTMLayoutGetNthChild(group, l.tab - 1, &format);
        page.click(format);
        if (l.tab == 2) page.click(page.by_id(l.vbr ? "mode1" : "mode0"));
        log.clear();
    }
    HELEMENT option(HELEMENT select, std::size_t index) const {
        HELEMENT o = nullptr;
        HTMLayoutGetNthChild(select, static_cast<UINT>(index), &o);
        return o;
    }
    static RECT box(HELEMENT he) { return PageWindow::location(he, VIEW_RELATIVE | BORDER_BOX); }
    bool open(HELEMENT select) const { return (PageWindow::states(select) & STATE_OWNS_POPUP) != 0; }
    page_engine::View::ListGeometry geometry(HELEMENT select) const {
        page_engine::View::ListGeometry g;
        view().list_geometry(select, g);
        return g;
    }
    // The value-changed notices that reached the window, as the ids of their targets.
    std::vector<std::string> changes() const {
        std::vector<std::string> out;
        for (const auto& e : log.only("event")) {
            if (e == "window:event:2") out.push_back(PageWindow::id_of(window.last_target));
        }
        return out;
    }
    void wheel(POINT at, int notches) {
        SendMessageW(page.hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(notches * WHEEL_DELTA))),
                     MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)));
    }
    static POINT middle(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
};

struct EveryListOfThePage : DropListTest, ::testing::WithParamInterface<std::size_t> {};

std::string name(Opens o) {
    switch (o) {
    case Opens::below: return "below";
    case Opens::above: return "above";
    case Opens::scrolled_below: return "scrolled below";
    case Opens::scrolled_above: return "scrolled above";
    }
    return "?";
}

}  // namespace

TEST_F(DropListTest, EachListOpensWhereItFitsInsideTheView) {
    for (const List& l : lists()) {
        SCOPED_TRACE(l.id);
        show(l);
        HELEMENT select = page.by_id(l.id);
        const RECT closed = box(select);
        const RECT content = PageWindow::location(select, VIEW_RELATIVE | CONTENT_BOX);
        page.click(select);
        ASSERT_TRUE(open(select));
        const auto g = geometry(select);
        EXPECT_EQ(g.count, static_cast<int>(l.values.size()));
        EXPECT_GE(g.rows.top, 0);
        EXPECT_LE(g.rows.bottom, dialog_size) << "inside the view";
        Opens seen = g.rows.top == content.top ? Opens::below : Opens::above;
        if (g.shown < g.count) seen = seen == Opens::below ? Opens::scrolled_below : Opens::scrolled_above;
        EXPECT_EQ(name(seen), name(l.opens));
        if (seen == Opens::above || seen == Opens::scrolled_above) {
            EXPECT_EQ(g.rows.bottom, content.bottom) << "its last row over the box's content";
        }
        EXPECT_EQ(box(select).bottom, closed.bottom) << "the box keeps its size";
        EXPECT_EQ(IsRectEmpty(&g.bar), g.shown == g.count) << "a scroll bar exactly when it scrolls";
        page.key(VK_ESCAPE);
        EXPECT_FALSE(open(select));
        EXPECT_EQ(box(select).top, closed.top) << "closed, the box is where it was";
    }
}

// Every option of a list, chosen with the mouse alone: the list opened by a click, scrolled by
// presses on its scroll bar's track until the option shows, the option clicked. One list per test
// (the sanitizer build takes minutes for all of them in one).
TEST_P(EveryListOfThePage, HasEveryOptionChosenWithTheMouseAlone) {
    const List& l = lists()[GetParam()];
    show(l);
    HELEMENT select = page.by_id(l.id);
    for (std::size_t i = 0; i < l.values.size(); ++i) {
        SCOPED_TRACE(std::string(l.id) + " option " + std::to_string(i));
        log.clear();
        page.click(select);
        ASSERT_TRUE(open(select));
        HELEMENT wanted = option(select, i);
        for (int presses = 0; !PageWindow::visible(wanted) && presses < 20; ++presses) {
            const auto g = geometry(select);
            ASSERT_FALSE(IsRectEmpty(&g.bar)) << "hidden options only in a list that scrolls";
            const int y = static_cast<int>(i) < g.first ? g.thumb.top - 1 : g.thumb.bottom;
            page.click((g.bar.left + g.bar.right) / 2, y);
            ASSERT_TRUE(open(select)) << "the bar scrolls and leaves the list open";
        }
        ASSERT_TRUE(PageWindow::visible(wanted));
        page.click(wanted);
        EXPECT_FALSE(open(select));
        EXPECT_EQ(PageWindow::int_value(select), l.values[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(SettingsPage, EveryListOfThePage, ::testing::Range<std::size_t>(0, lists().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return std::string(lists()[info.param].id); });

TEST_F(DropListTest, TheWheelScrollsAnOpenListAndStepsAFocusedClosedOne) {
    const List& bitrate = lists()[4];
    show(bitrate);
    HELEMENT select = page.by_id(bitrate.id);
    PageWindow::set_int_value(select, 8);
    page.click(select);
    auto g = geometry(select);
    ASSERT_LT(g.shown, g.count);
    ASSERT_EQ(g.first, 0) << "the chosen first option shows";
    HELEMENT last = option(select, bitrate.values.size() - 1);
    EXPECT_FALSE(PageWindow::visible(last));
    for (int first = 3; first <= g.count - g.shown + 2; first += 3) {
        wheel(middle(g.rows), -1);
        EXPECT_EQ(geometry(select).first, std::min(first, g.count - g.shown)) << "three rows a notch, as far as it goes";
    }
    ASSERT_TRUE(PageWindow::visible(last));
    page.click(last);
    EXPECT_EQ(PageWindow::int_value(select), 320);
    // Closed and focused, each notch steps one option: up is the previous one.
    ASSERT_TRUE(PageWindow::states(select) & STATE_FOCUS);
    const POINT over = middle(box(select));
    wheel(over, 1);
    EXPECT_EQ(PageWindow::int_value(select), 256);
    wheel(over, -1);
    wheel(over, -1);
    EXPECT_EQ(PageWindow::int_value(select), 320) << "nothing past the last";
    EXPECT_FALSE(open(select));
}

TEST_F(DropListTest, TheKeysMoveTheMarkInTheOpenListScrollingItAndEnterChoosesIt) {
    const List& bitrate = lists()[4];
    show(bitrate);
    HELEMENT select = page.by_id(bitrate.id);
    ASSERT_EQ(PageWindow::int_value(select), 128);
    HTMLayoutSetElementState(select, STATE_FOCUS, 0, FALSE);
    page.key(VK_F4);
    ASSERT_TRUE(open(select));
    auto g = geometry(select);
    ASSERT_LT(g.shown, g.count);
    EXPECT_TRUE(PageWindow::visible(option(select, 11))) << "the chosen option shows";
    EXPECT_TRUE(PageWindow::states(option(select, 11)) & STATE_CURRENT) << "and is marked";
    for (int i = 0; i < 5; ++i) page.key(VK_DOWN);
    EXPECT_TRUE(PageWindow::states(option(select, 16)) & STATE_CURRENT);
    EXPECT_TRUE(PageWindow::visible(option(select, 16))) << "scrolled to the mark";
    EXPECT_EQ(PageWindow::int_value(select), 128) << "marking is not choosing";
    page.key(VK_DOWN);
    EXPECT_TRUE(PageWindow::states(option(select, 16)) & STATE_CURRENT) << "nothing past the last";
    page.key(VK_HOME);
    EXPECT_TRUE(PageWindow::visible(option(select, 0)));
    EXPECT_EQ(geometry(select).first, 0);
    page.key(VK_NEXT);
    const int paged = geometry(select).shown - 1;
    EXPECT_TRUE(PageWindow::states(option(select, static_cast<std::size_t>(paged))) & STATE_CURRENT);
    page.key(VK_ESCAPE);
    EXPECT_FALSE(open(select));
    EXPECT_EQ(PageWindow::int_value(select), 128) << "Escape closes it unchanged";
    EXPECT_TRUE(PageWindow::states(option(select, 11)) & STATE_CURRENT) << "the chosen one is current again";
    EXPECT_TRUE(changes().empty());
    page.key(VK_F4);
    page.key(VK_UP);
    page.key(VK_RETURN);
    EXPECT_FALSE(open(select));
    EXPECT_EQ(PageWindow::int_value(select), 112);
    EXPECT_EQ(changes(), std::vector<std::string>{"mp3_normal_bitrate"});
    // Closed, the arrows choose at once.
    page.key(VK_DOWN);
    EXPECT_EQ(PageWindow::int_value(select), 128);
    page.key(VK_END);
    EXPECT_EQ(PageWindow::int_value(select), 320);
}

TEST_F(DropListTest, TheThumbDraggedScrollsTheList) {
    const List& bitrate = lists()[4];
    show(bitrate);
    HELEMENT select = page.by_id(bitrate.id);
    // The press that opens the list, let go over its bar, chooses nothing.
    const POINT on_box = middle(box(select));
    page.mouse(WM_LBUTTONDOWN, on_box.x, on_box.y, MK_LBUTTON);
    const POINT on_bar = middle(geometry(select).bar);
    page.mouse(WM_MOUSEMOVE, on_bar.x, on_bar.y, MK_LBUTTON);
    page.mouse(WM_LBUTTONUP, on_bar.x, on_bar.y);
    EXPECT_TRUE(open(select));
    EXPECT_FALSE(PageWindow::states(select) & STATE_ACTIVE) << "the press is over";
    EXPECT_TRUE(changes().empty());
    cairo_surface_t* shot = page.paint();
    cairo_surface_write_to_png(shot, DORVEX_BINARY_DIR "/htmlayout-settings-bitrate-list.png");
    cairo_surface_destroy(shot);
    auto g = geometry(select);
    ASSERT_FALSE(IsRectEmpty(&g.thumb));
    const POINT grip = middle(g.thumb);
    page.mouse(WM_MOUSEMOVE, grip.x, grip.y);
    page.mouse(WM_LBUTTONDOWN, grip.x, grip.y, MK_LBUTTON);
    page.mouse(WM_MOUSEMOVE, grip.x, grip.y + (g.bar.bottom - g.bar.top), MK_LBUTTON);
    EXPECT_EQ(geometry(select).first, g.count - g.shown) << "dragged to the end";
    page.mouse(WM_MOUSEMOVE, grip.x, grip.y - (g.bar.bottom - g.bar.top), MK_LBUTTON);
    EXPECT_EQ(geometry(select).first, 0) << "and back to the start";
    page.mouse(WM_LBUTTONUP, grip.x, grip.y - (g.bar.bottom - g.bar.top));
    EXPECT_TRUE(open(select)) << "the drag chose nothing";
    EXPECT_EQ(PageWindow::int_value(select), 128);
}

// The OGG quality list has no room below it and opens up over the controls above it: its rows
// there take the pointer and the paint, and a click on them chooses an option, not the control
// beneath.
TEST_F(DropListTest, TheListLiesAboveWhatItCovers) {
    const List& ogg = lists().back();
    show(ogg);
    HELEMENT select = page.by_id(ogg.id);
    // The last option chosen first, so that the list opens scrolled to its end.
    page.click(select);
    page.key(VK_END);
    page.key(VK_RETURN);
    ASSERT_EQ(PageWindow::int_value(select), 10);
    page.click(select);
    const auto g = geometry(select);
    ASSERT_LT(g.first, 10);
    const RECT first_row = box(option(select, static_cast<std::size_t>(g.first)));
    const POINT over{(first_row.left + first_row.right) / 2, (first_row.top + first_row.bottom) / 2};
    page.key(VK_ESCAPE);
    ASSERT_FALSE(open(select));
    HELEMENT beneath = nullptr;
    HTMLayoutFindElement(page.hwnd(), over, &beneath);
    ASSERT_NE(beneath, nullptr) << "a control lies where the list's first row will be";
    ASSERT_NE(beneath, select);
    page.click(select);
    ASSERT_TRUE(open(select));
    page.mouse(WM_MOUSEMOVE, over.x, over.y);
    EXPECT_FALSE(PageWindow::states(beneath) & STATE_HOVER);
    HELEMENT under = nullptr;
    HTMLayoutFindElement(page.hwnd(), over, &under);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(PageWindow::attribute(under, "value"), std::to_string(g.first)) << "the first row shown";
    EXPECT_TRUE(PageWindow::states(under) & STATE_CURRENT) << "marked under the pointer";
    cairo_surface_t* shot = page.paint();
    cairo_surface_write_to_png(shot, DORVEX_BINARY_DIR "/htmlayout-settings-ogg-list.png");
    // The marked row's colour (the page's accent) where the covered control would be.
    const unsigned char* px = cairo_image_surface_get_data(shot) + over.y * cairo_image_surface_get_stride(shot) + over.x * 4;
    EXPECT_EQ((px[2] << 16) | (px[1] << 8) | px[0], 0x7770bf);
    cairo_surface_destroy(shot);
    log.clear();
    page.click(over.x, over.y);
    EXPECT_EQ(PageWindow::int_value(select), g.first);
    EXPECT_FALSE(open(select));
    EXPECT_EQ(changes(), std::vector<std::string>{"ogg_select"});
    for (const auto& e : log.only("event")) EXPECT_NE(e, "window:event:0") << "no click of a button";
}
