// The main frame: its hit test, the system commands and cursors of its borders, where it opens,
// its size limits, its region, and what it keeps of its place when it goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/region.h"
#include "platform/win32/window_host.h"
#include "tests/ui/main_window_fixture.h"

using testing_support::MainWindow;
using testing_support::pump_messages;

namespace {

struct Hit {
    int x;
    int y;
    LRESULT code;
};

// Counts what a window system would be told of the top-level windows.
class CountingHost : public win32::WindowHost {
public:
    int changes = 0;
    void top_level_changed(HWND) override { ++changes; }
    void top_level_destroyed(HWND) override {}
    void surface_painted(HWND, const RECT&) override {}
    void cursor_changed(HCURSOR) override {}
    bool begin_move_size(HWND, WPARAM, POINT) override { return false; }
};

class Frame : public MainWindow {
protected:
    RECT window() const {
        RECT r{};
        GetWindowRect(frame_window, &r);
        return r;
    }
    POINT screen(int x, int y) const { return POINT{window().left + x, window().top + y}; }
    LPARAM packed(POINT p) const { return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)); }
    win32::Region region() const {
        HRGN scratch = CreateRectRgn(0, 0, 0, 0);
        EXPECT_NE(GetWindowRgn(frame_window, scratch), ERROR_REGION);
        win32::Region r = *win32::region_of(scratch);
        DeleteObject(scratch);
        return r;
    }
};

}  // namespace

TEST(FrameHitTest, BordersCornersAndTheCaptionBand) {
    // A 500 by 400 window with 8-pixel borders and a 32-pixel caption band.
    const std::vector<Hit> table = {
        {0, 0, HTTOPLEFT},       {7, 7, HTTOPLEFT},       {8, 0, HTTOP},          {250, 7, HTTOP},
        {491, 0, HTTOP},         {492, 0, HTTOPRIGHT},    {499, 7, HTTOPRIGHT},   {0, 8, HTCAPTION},
        {499, 8, HTCAPTION},     {250, 31, HTCAPTION},    {0, 31, HTCAPTION},     {0, 32, HTLEFT},
        {7, 200, HTLEFT},        {8, 200, HTCLIENT},      {491, 200, HTCLIENT},   {492, 200, HTRIGHT},
        {499, 391, HTRIGHT},     {0, 392, HTBOTTOMLEFT},  {250, 392, HTBOTTOM},   {499, 399, HTBOTTOMRIGHT},
    };
    for (const Hit& h : table) EXPECT_EQ(frame_hit_test(POINT{h.x, h.y}, 500, 400, 8, 32), h.code) << h.x << "," << h.y;
    // A window no taller than its caption band: its bottom border moves it.
    EXPECT_EQ(frame_hit_test(POINT{250, 25}, 500, 30, 8, 32), HTCAPTION);
    EXPECT_EQ(frame_hit_test(POINT{3, 25}, 500, 30, 8, 32), HTBOTTOMLEFT);
}

TEST(FramePosition, SavedOrCentredAndAlwaysWhollyOnTheScreen) {
    struct Row {
        int saved_x, saved_y, screen_w, screen_h;
        POINT at;
    };
    const std::vector<Row> table = {
        {-99, -99, 1920, 1080, {719, 373}},   // first start: centred
        {-99, -99, 3200, 1080, {1359, 373}},  // on the whole virtual screen
        {-99, 50, 1920, 1080, {0, 50}},       // one coordinate saved: the other is 0
        {100, -99, 1920, 1080, {100, 0}},
        {100, 50, 1920, 1080, {100, 50}},
        {1438, 747, 1920, 1080, {1438, 747}},  // at the right and bottom edges
        {1439, 748, 1920, 1080, {1438, 747}},  // one pixel too far: brought back
        {3000, 2000, 1920, 1080, {1438, 747}},  // a monitor that is gone
        {0, 0, 1920, 1080, {0, 0}},
        {-32000, -32000, 1920, 1080, {0, 0}},  // an old file's minimised place
        {2147483647, 2147483647, 1920, 1080, {1438, 747}},  // the ends of an int
        {2147483647 - 481, 2147483647 - 332, 1920, 1080, {1438, 747}},
        {-2147483647 - 1, -2147483647 - 1, 1920, 1080, {0, 0}},
        {100, 50, 400, 300, {0, 0}},           // a screen smaller than the window
        {100, 50, 0, 1080, {0, 0}},            // a screen without size
        {-99, -99, 1920, 0, {0, 0}},
    };
    for (const Row& r : table) {
        const POINT p = initial_window_position(r.saved_x, r.saved_y, 482, 333, r.screen_w, r.screen_h);
        EXPECT_EQ(p.x, r.at.x) << r.saved_x << "," << r.saved_y << " on " << r.screen_w << "x" << r.screen_h;
        EXPECT_EQ(p.y, r.at.y) << r.saved_x << "," << r.saved_y << " on " << r.screen_w << "x" << r.screen_h;
    }
}

TEST_F(Frame, ItTakesItsSizeFromThePageAndOpensCentred) {
    ASSERT_TRUE(open_window());
    EXPECT_EQ(frame->min_width(), 480);
    EXPECT_EQ(frame->max_width(), 480);
    EXPECT_EQ(frame->min_height(), 333);
    EXPECT_EQ(frame->frame_delta(), 1);
    EXPECT_EQ(frame->caption_height(), 41);
    EXPECT_EQ(frame->corner_radius(), 9);
    const RECT r = window();
    EXPECT_EQ(r.right - r.left, 482);
    EXPECT_EQ(r.bottom - r.top, 333);
    EXPECT_EQ(r.left, 719);
    EXPECT_EQ(r.top, 373);
    // The view covers the whole window.
    RECT view{};
    GetWindowRect(view_window(), &view);
    EXPECT_TRUE(EqualRect(&view, &r));

    wchar_t title[64] = {};
    GetWindowTextW(frame_window, title, 64);
    EXPECT_EQ(std::wstring(title), L"Karvelin Dorvex");
    EXPECT_EQ(GetWindowLongW(frame_window, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_NE(GetWindowLongW(frame_window, GWL_STYLE) & WS_THICKFRAME, 0);
    WNDCLASSW wc{};
    ASSERT_TRUE(GetClassInfoW(AfxGetInstanceHandle(), L"Karvelin.Dorvex.Frame", &wc));
    const HICON icon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(128));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(wc.hIcon, icon);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(frame_window, WM_GETICON, ICON_BIG, 0)), icon);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(frame_window, WM_GETICON, ICON_SMALL, 0)), icon);
    // The focus goes on to the page.
    SetFocus(frame_window);
    EXPECT_EQ(GetFocus(), view_window());
}

TEST_F(Frame, ASavedPlaceIsKeptAndAZeroScreenOpensAtTheOrigin) {
    main_settings::instance().winx = 100;
    main_settings::instance().winy = 50;
    ASSERT_TRUE(open_window());
    EXPECT_EQ(window().left, 100);
    EXPECT_EQ(window().top, 50);
    frame->DestroyWindow();

    win32::set_desktop({{RECT{0, 0, 0, 0}, RECT{0, 0, 0, 0}}});
    main_settings::instance().winx = main_settings::instance().winy = main_settings::no_position;
    ASSERT_TRUE(open_window());
    EXPECT_EQ(window().left, 0);
    EXPECT_EQ(window().top, 0);
}

TEST_F(Frame, ThePlaceIsStoredWhenTheWindowGoes) {
    ASSERT_TRUE(open_window());
    SetWindowPos(frame_window, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    frame->DestroyWindow();
    EXPECT_EQ(main_settings::instance().winx, 300);
    EXPECT_EQ(main_settings::instance().winy, 200);

    // Minimised or maximised: the place it has when restored, where the next start opens it.
    struct Row {
        const char* state;
        std::vector<int> shows;
    };
    const std::vector<Row> table = {
        {"minimised", {SW_MINIMIZE}},
        {"maximised", {SW_MAXIMIZE}},
        {"minimised from maximised", {SW_MAXIMIZE, SW_MINIMIZE}},
        {"restored again", {SW_MINIMIZE, SW_RESTORE}},
    };
    for (const Row& r : table) {
        main_settings::instance().winx = 250;
        main_settings::instance().winy = 150;
        ASSERT_TRUE(open_window());
        for (int show : r.shows) ShowWindow(frame_window, show);
        frame->DestroyWindow();
        EXPECT_EQ(main_settings::instance().winx, 250) << r.state;
        EXPECT_EQ(main_settings::instance().winy, 150) << r.state;
        ASSERT_TRUE(open_window());
        EXPECT_EQ(window().left, 250) << r.state;
        EXPECT_EQ(window().top, 150) << r.state;
        frame->DestroyWindow();
    }
    // Under a panel along the top of the screen the place stored is still the screen's.
    win32::set_desktop({{RECT{0, 0, 1920, 1080}, RECT{0, 30, 1920, 1080}}});
    ASSERT_TRUE(open_window());
    ShowWindow(frame_window, SW_MINIMIZE);
    frame->DestroyWindow();
    EXPECT_EQ(main_settings::instance().winx, 250);
    EXPECT_EQ(main_settings::instance().winy, 150);
}

TEST_F(Frame, TheHitTestOfTheBordersAndTheCaptionBand) {
    ASSERT_TRUE(open_window());
    // The frame's own answers, window coordinates of the 482 by 333 window.
    const std::vector<Hit> table = {
        {0, 0, HTTOPLEFT},        {481, 0, HTTOPRIGHT},   {200, 0, HTTOP},         {0, 20, HTCAPTION},
        {481, 20, HTCAPTION},     {200, 20, HTCAPTION},   {0, 40, HTCAPTION},      {0, 41, HTLEFT},
        {481, 200, HTRIGHT},      {200, 200, HTCLIENT},   {0, 332, HTBOTTOMLEFT},  {481, 332, HTBOTTOMRIGHT},
        {200, 332, HTBOTTOM},     {1, 200, HTCLIENT},     {480, 200, HTCLIENT},    {200, 331, HTCLIENT},
    };
    for (const Hit& h : table)
        EXPECT_EQ(SendMessageW(frame_window, WM_NCHITTEST, 0, packed(screen(h.x, h.y))), h.code) << h.x << "," << h.y;
    // The page lets the caption band and the borders through to the frame, and keeps its content
    // and the system buttons.
    EXPECT_EQ(SendMessageW(view_window(), WM_NCHITTEST, 0, packed(screen(200, 20))), HTTRANSPARENT);
    EXPECT_EQ(SendMessageW(view_window(), WM_NCHITTEST, 0, packed(screen(481, 200))), HTTRANSPARENT);
    EXPECT_EQ(SendMessageW(view_window(), WM_NCHITTEST, 0, packed(screen(200, 200))), HTCLIENT);
    RECT close = testing_support::PageWindow::location(element("close_box"), VIEW_RELATIVE | BORDER_BOX);
    EXPECT_EQ(SendMessageW(view_window(), WM_NCHITTEST, 0, packed(screen(close.left + 3, close.top + 3))), HTCLIENT);
}

TEST_F(Frame, ABorderPressStartsSizingTheCaptionMoving) {
    ASSERT_TRUE(open_window());
    const POINT at = screen(30, 30);
    const std::vector<std::pair<LRESULT, WPARAM>> table = {
        {HTLEFT, 0xF001},     {HTRIGHT, 0xF002},   {HTTOP, 0xF003},        {HTTOPLEFT, 0xF004},
        {HTTOPRIGHT, 0xF005}, {HTBOTTOM, 0xF006},  {HTBOTTOMLEFT, 0xF007}, {HTBOTTOMRIGHT, 0xF008},
        {HTSYSMENU, 0xF090},
        // The default handling moves the window by its caption.
        {HTCAPTION, SC_MOVE | HTCAPTION},
    };
    for (const auto& [hit, command] : table) {
        commands.clear();
        SendMessageW(frame_window, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit), packed(at));
        ASSERT_EQ(commands.size(), 1u) << hit;
        EXPECT_EQ(commands[0].first, command) << hit;
        EXPECT_EQ(commands[0].second, packed(at)) << hit;
    }
    commands.clear();
    SendMessageW(frame_window, WM_NCLBUTTONDOWN, HTCLIENT, packed(at));
    EXPECT_TRUE(commands.empty());
}

TEST_F(Frame, TheSizingCursors) {
    ASSERT_TRUE(open_window());
    const std::vector<std::pair<LRESULT, LPCWSTR>> table = {
        {HTLEFT, IDC_SIZEWE},         {HTRIGHT, IDC_SIZEWE},       {HTTOP, IDC_SIZENS},
        {HTBOTTOM, IDC_SIZENS},       {HTTOPLEFT, IDC_SIZENWSE},   {HTBOTTOMRIGHT, IDC_SIZENWSE},
        {HTTOPRIGHT, IDC_SIZENESW},   {HTBOTTOMLEFT, IDC_SIZENESW},
    };
    for (const auto& [hit, cursor] : table) {
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        EXPECT_TRUE(SendMessageW(frame_window, WM_SETCURSOR, reinterpret_cast<WPARAM>(frame_window),
                                 MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE)));
        EXPECT_EQ(cursor_id(GetCursor()), cursor_id(LoadCursorW(nullptr, cursor))) << hit;
    }
    // Over the page the page sets its own.
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_FALSE(SendMessageW(frame_window, WM_SETCURSOR, reinterpret_cast<WPARAM>(view_window()),
                              MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
    EXPECT_EQ(cursor_id(GetCursor()), cursor_id(LoadCursorW(nullptr, IDC_ARROW)));
    EXPECT_TRUE(SendMessageW(frame_window, WM_SETCURSOR, reinterpret_cast<WPARAM>(frame_window),
                             MAKELPARAM(HTCAPTION, WM_MOUSEMOVE)));
}

TEST_F(Frame, TallerButNeverWiderOrNarrower) {
    ASSERT_TRUE(open_window());
    MINMAXINFO info{};
    SendMessageW(frame_window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 482);
    EXPECT_EQ(info.ptMinTrackSize.y, 333);
    EXPECT_EQ(info.ptMaxTrackSize.x, 482);
    EXPECT_EQ(info.ptMaxTrackSize.y, 1040 + 2);
    EXPECT_EQ(info.ptMaxPosition.x, -1);
    EXPECT_EQ(info.ptMaxPosition.y, -1);

    // Dragged by the mouse: the bottom border, then the right one.
    frame->carry_out = true;
    auto drag = [&](POINT from, POINT to) {
        win32::post_mouse_input(WM_MOUSEMOVE, from);
        win32::post_mouse_input(WM_LBUTTONDOWN, from, MK_LBUTTON);
        win32::post_mouse_input(WM_MOUSEMOVE, to, MK_LBUTTON);
        win32::post_mouse_input(WM_LBUTTONUP, to);
        pump_messages();
    };
    const RECT before = window();
    drag(screen(200, 332), screen(200, 372));
    EXPECT_EQ(window().bottom - window().top, 373);
    EXPECT_EQ(window().right - window().left, 482);
    EXPECT_EQ(window().top, before.top);
    drag(screen(481, 200), screen(541, 200));
    EXPECT_EQ(window().right - window().left, 482);
    drag(screen(200, 372), screen(200, 300));
    EXPECT_EQ(window().bottom - window().top, 333) << "never shorter than the page";
    // The caption band moves it.
    drag(screen(200, 20), screen(150, 60));
    EXPECT_EQ(window().left, before.left - 50);
    EXPECT_EQ(window().top, before.top + 40);
    EXPECT_EQ(window().right - window().left, 482);
}

TEST_F(Frame, RoundedWhileRestoredTheWorkAreaWhileMaximised) {
    win32::set_desktop({{RECT{0, 0, 1280, 800}, RECT{0, 0, 1280, 760}},
                        {RECT{1280, 0, 3200, 1080}, RECT{1280, 40, 3200, 1080}}});
    ASSERT_TRUE(open_window());
    const win32::Region rounded = win32::Region::round_rectangle(RECT{0, 0, 483, 334}, 9, 9);
    EXPECT_EQ(region(), rounded);

    auto host = std::make_shared<CountingHost>();
    win32::set_window_host(host);
    // The same size again: the equal region is not given again.
    SendMessageW(frame_window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(482, 333));
    EXPECT_EQ(host->changes, 0);

    frame->carry_out = true;
    // Maximised on the second monitor: its work area, as wide as the page and its borders.
    SetWindowPos(frame_window, nullptr, 2000, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SendMessageW(frame_window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    ASSERT_TRUE(IsZoomed(frame_window));
    const RECT r = window();
    EXPECT_EQ(region(), win32::Region::rectangle(RECT{1280 - r.left, 40 - r.top, 1280 + 482 - r.left, 1080 - r.top}));
    pump_messages();
    EXPECT_EQ(style("sys_boxes", "top"), "0");
    EXPECT_GT(host->changes, 0);

    SendMessageW(frame_window, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_EQ(region(), rounded);
    win32::set_window_host(nullptr);
}
