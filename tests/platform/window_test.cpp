#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/drop.h"
#include "platform/win32/region.h"
#include "platform/win32/window.h"
#include "tests/support/message_pump.h"
#include "tests/support/test_window.h"

using testing_support::pump_messages;
using testing_support::Windows;

namespace {

using Seen = std::vector<std::pair<HWND, UINT>>;

RECT window_rect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

bool same(const RECT& a, const RECT& b) { return EqualRect(&a, &b); }

std::string show(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The desktop of these tests: two monitors side by side, a task bar on the first.
struct DesktopGuard {
    DesktopGuard() {
        win32::set_desktop({{RECT{0, 0, 1280, 800}, RECT{0, 0, 1280, 760}}, {RECT{1280, 0, 2560, 1024}, RECT{1280, 0, 2560, 1024}}});
    }
    ~DesktopGuard() { win32::set_desktop({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}}); }
};

}  // namespace

TEST(Windows, CreationSendsItsMessagesInOrderAndDestructionReachesChildrenBeforeTheLastNcDestroy) {
    Windows ws;
    HWND parent = ws.create(WS_OVERLAPPEDWINDOW, RECT{10, 20, 210, 120});
    HWND child = ws.create(WS_CHILD | WS_VISIBLE, RECT{5, 5, 50, 50}, parent);
    HWND grandchild = ws.create(WS_CHILD | WS_VISIBLE, RECT{1, 1, 10, 10}, child);
    // (WM_GETMINMAXINFO comes before WM_NCCREATE, where the test window starts recording.)
    const UINT creation[] = {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW};
    Seen created;
    for (auto& m : ws.log.all)
        if (m.hwnd == parent && std::find(std::begin(creation), std::end(creation), m.message) != std::end(creation))
            created.emplace_back(m.hwnd, m.message);
    EXPECT_EQ(created, (Seen{{parent, WM_NCCREATE}, {parent, WM_NCCALCSIZE},
                             {parent, WM_CREATE}, {parent, WM_SIZE}, {parent, WM_MOVE}}));
    EXPECT_EQ(ws.log.only({WM_SHOWWINDOW}), (Seen{{child, WM_SHOWWINDOW}, {grandchild, WM_SHOWWINDOW}}));
    EXPECT_EQ(GetParent(grandchild), child);
    EXPECT_TRUE(IsChild(parent, grandchild));
    // A child's rectangle is relative to its parent's client area.
    EXPECT_TRUE(same(window_rect(grandchild), RECT{16, 26, 25, 35})) << show(window_rect(grandchild));

    ws.log.clear();
    ASSERT_TRUE(DestroyWindow(parent));
    EXPECT_EQ(ws.log.only({WM_DESTROY, WM_NCDESTROY}),
              (Seen{{parent, WM_DESTROY}, {child, WM_DESTROY}, {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
                    {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(IsWindow(grandchild));
}

TEST(Windows, ACreationThatWmCreateRefusesIsUndoneAndAnswersNoWindow) {
    Windows ws;
    ws.handler = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_CREATE) return -1;
        return std::nullopt;
    };
    HWND h = ws.create(0, RECT{0, 0, 10, 10});
    EXPECT_EQ(h, nullptr);
    ASSERT_FALSE(ws.log.all.empty());
    HWND made = ws.log.all.front().hwnd;
    EXPECT_FALSE(IsWindow(made));
    auto seen = ws.log.only({WM_CREATE, WM_DESTROY, WM_NCDESTROY});
    EXPECT_EQ(seen, (Seen{{made, WM_CREATE}, {made, WM_DESTROY}, {made, WM_NCDESTROY}}));
}

TEST(Windows, ClassesAreFoundWithoutRegardToCaseAndRegisteredOnce) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"Karvelin.Test.Frame";
    wc.style = CS_DBLCLKS;
    ASSERT_NE(RegisterClassW(&wc), 0);
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    WNDCLASSW found{};
    ASSERT_TRUE(GetClassInfoW(nullptr, L"KARVELIN.test.FRAME", &found));
    EXPECT_EQ(found.style, static_cast<UINT>(CS_DBLCLKS));
    EXPECT_EQ(std::wstring(found.lpszClassName), L"Karvelin.Test.Frame");
    EXPECT_FALSE(GetClassInfoW(nullptr, L"No such class", &found));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    EXPECT_TRUE(UnregisterClassW(L"karvelin.test.frame", nullptr));
}

// ---- System commands ----

struct SysCommandCase {
    const char* name;
    WPARAM command;
    bool iconic;
    bool zoomed;
    bool exists;
    RECT rect;  // where the window ends up (when it exists)
};

class SysCommands : public ::testing::TestWithParam<SysCommandCase> {};

TEST_P(SysCommands, TheDefaultHandlingMinimisesMaximisesRestoresAndCloses) {
    const auto& c = GetParam();
    DesktopGuard desktop;
    Windows ws;
    ws.handler = [](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_GETMINMAXINFO) {
            auto* mm = reinterpret_cast<MINMAXINFO*>(l);
            mm->ptMaxPosition = POINT{-1, -1};
            mm->ptMaxTrackSize.x = 482;  // never wider than the page
        }
        return std::nullopt;
    };
    HWND h = ws.create(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 582, 433});
    ws.log.clear();
    SendMessageW(h, WM_SYSCOMMAND, c.command, 0);
    ASSERT_EQ(IsWindow(h) != FALSE, c.exists);
    if (!c.exists) {
        EXPECT_EQ(ws.log.only({WM_CLOSE, WM_DESTROY}), (Seen{{h, WM_CLOSE}, {h, WM_DESTROY}}));
        return;
    }
    EXPECT_EQ(IsIconic(h) != FALSE, c.iconic);
    EXPECT_EQ(IsZoomed(h) != FALSE, c.zoomed);
    EXPECT_TRUE(same(window_rect(h), c.rect)) << show(window_rect(h));
    const WPARAM kind = c.iconic ? SIZE_MINIMIZED : c.zoomed ? SIZE_MAXIMIZED : SIZE_RESTORED;
    if (c.command != SC_RESTORE) {
        EXPECT_EQ(ws.log.wparams(WM_SIZE), std::vector<WPARAM>{kind});
    }
    // Restoring brings the normal rectangle back.
    SendMessageW(h, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(same(window_rect(h), RECT{100, 100, 582, 433})) << show(window_rect(h));
    EXPECT_FALSE(IsZoomed(h));
    EXPECT_FALSE(IsIconic(h));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysCommands,
    ::testing::Values(
        SysCommandCase{"minimize", SC_MINIMIZE, true, false, true, RECT{-32000, -32000, -31840, -31972}},
        // The work area of the window's monitor, at the position and no wider than the window asks.
        SysCommandCase{"maximize", SC_MAXIMIZE, false, true, true, RECT{-1, -1, 481, 759}},
        SysCommandCase{"restore_of_a_normal_window", SC_RESTORE, false, false, true, RECT{100, 100, 582, 433}},
        SysCommandCase{"close", SC_CLOSE, false, false, false, RECT{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Windows, AWindowThatAnswersWmCloseItselfStays) {
    Windows ws;
    ws.handler = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_CLOSE) return 0;
        return std::nullopt;
    };
    HWND h = ws.create(WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100});
    SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(h));
}

TEST(Windows, MaximisingOnTheSecondMonitorUsesItsWorkArea) {
    DesktopGuard desktop;
    Windows ws;
    HWND h = ws.create(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{1400, 100, 1600, 300});
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 2560);
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1024);
    MONITORINFO mi{sizeof(MONITORINFO), {}, {}, 0};
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &mi));
    EXPECT_TRUE(same(mi.rcWork, RECT{1280, 0, 2560, 1024}));
    EXPECT_EQ(mi.dwFlags, 0u);
    ShowWindow(h, SW_MAXIMIZE);
    EXPECT_TRUE(same(window_rect(h), RECT{1280, 0, 2560, 1024})) << show(window_rect(h));
    // Off every monitor, the nearest one counts.
    EXPECT_EQ(MonitorFromPoint(POINT{-500, 10}, MONITOR_DEFAULTTONEAREST), MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL));
    EXPECT_EQ(MonitorFromPoint(POINT{-500, 10}, MONITOR_DEFAULTTONULL), nullptr);
}

TEST(Windows, ThePlacementKeepsTheRestoredRectangleInWorkspaceCoordinates) {
    // A panel along the top of the primary monitor: the workspace begins 30 pixels down.
    win32::set_desktop({{RECT{0, 0, 1280, 800}, RECT{0, 30, 1280, 800}}});
    struct Row {
        const char* state;
        std::vector<int> shows;
        UINT show_cmd;
    };
    const std::vector<Row> table = {
        {"normal", {}, SW_SHOWNORMAL},
        {"minimised", {SW_MINIMIZE}, SW_SHOWMINIMIZED},
        {"maximised", {SW_MAXIMIZE}, SW_SHOWMAXIMIZED},
        {"minimised from maximised", {SW_MAXIMIZE, SW_MINIMIZE}, SW_SHOWMINIMIZED},
        {"restored", {SW_MAXIMIZE, SW_RESTORE}, SW_SHOWNORMAL},
    };
    for (const Row& r : table) {
        Windows ws;
        HWND h = ws.create(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{200, 150, 600, 450});
        HWND child = ws.create(WS_CHILD | WS_VISIBLE, RECT{5, 6, 50, 60}, h);
        for (int show : r.shows) ShowWindow(h, show);
        WINDOWPLACEMENT p{};
        p.length = sizeof(WINDOWPLACEMENT);
        ASSERT_TRUE(GetWindowPlacement(h, &p)) << r.state;
        EXPECT_EQ(p.showCmd, r.show_cmd) << r.state;
        EXPECT_TRUE(same(p.rcNormalPosition, RECT{200, 120, 600, 420})) << r.state << ": " << show(p.rcNormalPosition);
        EXPECT_EQ(p.ptMinPosition.x, -1);
        ASSERT_TRUE(GetWindowPlacement(child, &p));
        EXPECT_TRUE(same(p.rcNormalPosition, RECT{5, 6, 50, 60})) << "a child's is its parent's client coordinates";
    }
    Windows ws;
    HWND h = ws.create(WS_OVERLAPPEDWINDOW, RECT{0, 0, 10, 10});
    WINDOWPLACEMENT wrong{};
    EXPECT_FALSE(GetWindowPlacement(h, &wrong)) << "a structure without its length";
    EXPECT_FALSE(GetWindowPlacement(nullptr, &wrong));
    win32::set_desktop({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}});
}

// ---- Input routing ----

namespace {

// A frame of 400 by 300 at (100, 100) whose whole client area is covered by a view. The view
// lets the caption band (y < 40) and a 2-pixel border through; the frame answers those as
// caption and borders, and handles its non-client clicks itself.
struct FrameAndView {
    Windows ws;
    HWND frame = nullptr;
    HWND view = nullptr;
    bool frame_handles_clicks = true;

    FrameAndView() {
        ws.handler = [this](HWND h, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
            if (m == WM_NCHITTEST) {
                POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
                ScreenToClient(h, &p);
                RECT c;
                GetClientRect(h, &c);
                const bool border = p.x < 2 || p.x >= c.right - 2 || p.y >= c.bottom - 2;
                if (h == view) return (border || p.y < 40) ? HTTRANSPARENT : HTCLIENT;
                if (p.x < 2) return HTLEFT;
                if (p.x >= c.right - 2) return HTRIGHT;
                if (p.y >= c.bottom - 2) return HTBOTTOM;
                if (p.y < 40) return HTCAPTION;
                return HTCLIENT;
            }
            if (m == WM_NCLBUTTONDOWN && frame_handles_clicks) return 0;
            if (m == WM_GETMINMAXINFO) reinterpret_cast<MINMAXINFO*>(l)->ptMaxTrackSize.x = 450;
            return std::nullopt;
        };
        frame = ws.create(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
        view = ws.create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 400, 300}, frame);
        ws.log.clear();
    }
};

struct HitCase {
    const char* name;
    POINT screen;
    bool to_view;
    UINT message;
    LPARAM lparam;  // client point for a client message, screen point for a non-client one
    WPARAM wparam;
};

class HitRouting : public ::testing::TestWithParam<HitCase> {};

}  // namespace

TEST_P(HitRouting, ThePointGoesToTheViewOrPassesToTheFrameBeneath) {
    const auto& c = GetParam();
    FrameAndView fv;
    ASSERT_TRUE(win32::post_mouse_input(WM_LBUTTONDOWN, c.screen, MK_LBUTTON));
    pump_messages();
    HWND target = c.to_view ? fv.view : fv.frame;
    auto clicks = fv.ws.log.only({WM_LBUTTONDOWN, WM_NCLBUTTONDOWN});
    ASSERT_EQ(clicks, (Seen{{target, c.message}}));
    for (auto& m : fv.ws.log.all)
        if (m.message == c.message) {
            EXPECT_EQ(m.lparam, c.lparam);
            EXPECT_EQ(m.wparam, c.wparam);
        }
    // The view was asked first in every case.
    auto hits = fv.ws.log.only({WM_NCHITTEST});
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().first, fv.view);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HitRouting,
    ::testing::Values(HitCase{"page_content", POINT{200, 250}, true, WM_LBUTTONDOWN, MAKELPARAM(100, 150), MK_LBUTTON},
                      HitCase{"caption_band", POINT{200, 120}, false, WM_NCLBUTTONDOWN, MAKELPARAM(200, 120), HTCAPTION},
                      HitCase{"left_border", POINT{100, 250}, false, WM_NCLBUTTONDOWN, MAKELPARAM(100, 250), HTLEFT},
                      HitCase{"bottom_border", POINT{300, 399}, false, WM_NCLBUTTONDOWN, MAKELPARAM(300, 399), HTBOTTOM}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InputRouting, TheSetCursorOfABorderShowsTheSizingCursor) {
    FrameAndView fv;
    SetCursor(nullptr);
    win32::post_mouse_input(WM_MOUSEMOVE, POINT{499, 250});
    pump_messages();
    EXPECT_EQ(cursor_id(GetCursor()), 32644);  // IDC_SIZEWE
    auto moves = fv.ws.log.only({WM_NCMOUSEMOVE, WM_MOUSEMOVE});
    EXPECT_EQ(moves, (Seen{{fv.frame, WM_NCMOUSEMOVE}}));
    win32::post_mouse_input(WM_MOUSEMOVE, POINT{250, 250});
    pump_messages();
    EXPECT_EQ(cursor_id(GetCursor()), 32512);  // the class's arrow
}

TEST(InputRouting, CapturedInputGoesToTheCaptureWindowWhereverThePointerIs) {
    FrameAndView fv;
    SetCapture(fv.view);
    win32::post_mouse_input(WM_MOUSEMOVE, POINT{700, 50});  // outside every window
    pump_messages();
    auto moves = fv.ws.log.only({WM_MOUSEMOVE, WM_NCHITTEST});
    ASSERT_EQ(moves, (Seen{{fv.view, WM_MOUSEMOVE}}));
    for (auto& m : fv.ws.log.all) {
        if (m.message == WM_MOUSEMOVE) {
            EXPECT_EQ(m.lparam, MAKELPARAM(600, static_cast<WORD>(-50)));
        }
    }
    ReleaseCapture();
}

TEST(InputRouting, DraggingTheCaptionMovesTheFrameAndTheBorderSizesItWithinItsLimits) {
    FrameAndView fv;
    fv.frame_handles_clicks = false;  // the default handling moves and sizes
    win32::post_mouse_input(WM_LBUTTONDOWN, POINT{200, 120}, MK_LBUTTON);
    win32::post_mouse_input(WM_MOUSEMOVE, POINT{230, 150}, MK_LBUTTON);
    win32::post_mouse_input(WM_MOUSEMOVE, POINT{250, 170}, MK_LBUTTON);
    win32::post_mouse_input(WM_LBUTTONUP, POINT{250, 170});
    pump_messages();
    EXPECT_TRUE(same(window_rect(fv.frame), RECT{150, 150, 550, 450})) << show(window_rect(fv.frame));
    EXPECT_EQ(GetCapture(), nullptr);

    // The right border, 100 pixels outwards: no wider than the 450 the frame allows.
    win32::post_mouse_input(WM_LBUTTONDOWN, POINT{549, 300}, MK_LBUTTON);
    win32::post_mouse_input(WM_MOUSEMOVE, POINT{649, 300}, MK_LBUTTON);
    win32::post_mouse_input(WM_LBUTTONUP, POINT{649, 300});
    pump_messages();
    EXPECT_TRUE(same(window_rect(fv.frame), RECT{150, 150, 600, 450})) << show(window_rect(fv.frame));
    // The view follows only through its parent's layout; its rectangle is its own.
    RECT client;
    GetClientRect(fv.frame, &client);
    EXPECT_EQ(client.right, 450);
    EXPECT_EQ(fv.ws.log.only({WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE}).size(), 4u);
}

TEST(InputRouting, APointOutsideTheWindowRegionReachesTheWindowBeneath) {
    Windows ws;
    HWND below = ws.create(WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 300});
    HWND above = ws.create(WS_POPUP | WS_VISIBLE, RECT{50, 50, 150, 150});
    SetWindowRgn(above, CreateRoundRectRgn(0, 0, 101, 101, 40, 40), FALSE);
    EXPECT_EQ(WindowFromPoint(POINT{51, 51}), below);   // a rounded-off corner
    EXPECT_EQ(WindowFromPoint(POINT{100, 100}), above);
    EXPECT_EQ(WindowFromPoint(POINT{400, 400}), nullptr);
    EnableWindow(below, FALSE);
    EXPECT_EQ(WindowFromPoint(POINT{51, 51}), nullptr);  // a disabled window takes nothing
}

TEST(InputRouting, KeysGoToTheFocusWindowAndTranslateMakesTheirCharacters) {
    Windows ws;
    HWND a = ws.create(WS_POPUP | WS_VISIBLE, RECT{0, 0, 10, 10});
    HWND b = ws.create(WS_POPUP | WS_VISIBLE, RECT{0, 0, 10, 10});
    SetFocus(b);
    ws.log.clear();
    ASSERT_TRUE(win32::post_key_input(WM_KEYDOWN, 'A', L'a'));
    ASSERT_TRUE(win32::post_key_input(WM_KEYUP, 'A'));
    pump_messages();
    EXPECT_EQ(ws.log.only({WM_KEYDOWN, WM_CHAR, WM_KEYUP}), (Seen{{b, WM_KEYDOWN}, {b, WM_CHAR}, {b, WM_KEYUP}}));
    EXPECT_EQ(ws.log.wparams(WM_CHAR), std::vector<WPARAM>{L'a'});
    (void)a;
}

// ---- Regions ----

TEST(Regions, RoundRectanglesCompareByTheirPixels) {
    HRGN a = CreateRoundRectRgn(0, 0, 483, 334, 9, 9);
    HRGN b = CreateRoundRectRgn(0, 0, 483, 334, 9, 9);
    HRGN c = CreateRoundRectRgn(0, 0, 483, 334, 12, 12);
    HRGN r = CreateRectRgn(0, 0, 483, 334);
    EXPECT_TRUE(EqualRgn(a, b));
    EXPECT_FALSE(EqualRgn(a, c));
    EXPECT_FALSE(EqualRgn(a, r));
    EXPECT_FALSE(PtInRegion(a, 0, 0));
    EXPECT_TRUE(PtInRegion(a, 4, 4));
    EXPECT_FALSE(PtInRegion(a, 482, 0));
    EXPECT_TRUE(PtInRegion(a, 241, 0));
    EXPECT_FALSE(PtInRegion(a, 241, 334));  // the bottom edge is outside
    RECT box;
    EXPECT_EQ(GetRgnBox(a, &box), COMPLEXREGION);
    EXPECT_TRUE(same(box, RECT{0, 0, 483, 334}));
    EXPECT_EQ(GetRgnBox(r, &box), SIMPLEREGION);

    // The corners cut off and the rounded rectangle make up the whole rectangle again.
    HRGN corners = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(corners, r, a, RGN_DIFF), COMPLEXREGION);
    HRGN whole = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(whole, corners, a, RGN_OR);
    EXPECT_TRUE(EqualRgn(whole, r));
    HRGN none = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(none, corners, a, RGN_AND), NULLREGION);
    for (HRGN h : {a, b, c, r, corners, whole, none}) EXPECT_TRUE(DeleteObject(h));
}

TEST(Regions, AWindowOwnsTheRegionItWasGivenAndHandsOutCopies) {
    Windows ws;
    HWND h = ws.create(WS_POPUP, RECT{0, 0, 100, 100});
    HRGN scratch = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(h, scratch), ERROR_REGION);  // none yet
    HRGN given = CreateRoundRectRgn(0, 0, 101, 101, 9, 9);
    ASSERT_TRUE(SetWindowRgn(h, given, TRUE));
    EXPECT_FALSE(DeleteObject(given));  // the window's now
    EXPECT_EQ(GetWindowRgn(h, scratch), COMPLEXREGION);
    HRGN same_shape = CreateRoundRectRgn(0, 0, 101, 101, 9, 9);
    EXPECT_TRUE(EqualRgn(scratch, same_shape));
    // A new region replaces the old one, which is gone with its handle.
    SetWindowRgn(h, CreateRectRgn(0, 0, 100, 100), FALSE);
    EXPECT_EQ(win32::region_of(given), nullptr);
    EXPECT_EQ(GetWindowRgn(h, scratch), SIMPLEREGION);
    DeleteObject(scratch);
    DeleteObject(same_shape);
}

// ---- Dropped files ----

TEST(DroppedFiles, TheWindowThatAcceptsFilesReadsEveryPathWhateverItsLength) {
    Windows ws;
    HWND frame = ws.create(WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 300});
    HWND view = ws.create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 400, 300}, frame);
    EXPECT_FALSE(win32::drop_files(POINT{10, 10}, {L"/a.mp3"}));  // nobody accepts files yet
    DragAcceptFiles(view, TRUE);
    const std::wstring long_path = L"/music/" + std::wstring(300, L'x') + L" with blanks \"and quotes\".mp3";
    std::vector<std::wstring> got;
    POINT at{};
    ws.handler = [&](HWND h, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_DROPFILES) return std::nullopt;
        auto drop = reinterpret_cast<HDROP>(w);
        EXPECT_EQ(h, view);
        UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            std::wstring p(DragQueryFileW(drop, i, nullptr, 0), L'\0');
            DragQueryFileW(drop, i, p.data(), static_cast<UINT>(p.size() + 1));
            got.push_back(p);
        }
        wchar_t small[8];
        EXPECT_EQ(DragQueryFileW(drop, 1, small, 8), 7u);  // cut, with its terminator
        EXPECT_EQ(std::wstring(small), long_path.substr(0, 7));
        DragQueryPoint(drop, &at);
        DragFinish(drop);
        return 0;
    };
    ASSERT_TRUE(win32::drop_files(POINT{30, 40}, {L"/a.mp3", long_path}));
    pump_messages();
    EXPECT_EQ(got, (std::vector<std::wstring>{L"/a.mp3", long_path}));
    EXPECT_EQ(at.x, 30);
    EXPECT_EQ(at.y, 40);
    EXPECT_EQ(win32::open_drops(), 0u);
}

// ---- Painting and the client area ----

TEST(Windows, PaintComesOnlyForAVisibleWindowAndOnceBeginPaintValidates) {
    Windows ws;
    int paints = 0;
    ws.handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT) return std::nullopt;
        ++paints;
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        return 0;
    };
    HWND h = ws.create(WS_POPUP, RECT{0, 0, 100, 100});
    InvalidateRect(h, nullptr, FALSE);
    pump_messages();
    EXPECT_EQ(paints, 0);  // hidden
    ShowWindow(h, SW_SHOW);
    pump_messages();
    EXPECT_EQ(paints, 1);
    RECT part{10, 10, 20, 20};
    InvalidateRect(h, &part, FALSE);
    RECT update;
    ASSERT_TRUE(GetUpdateRect(h, &update, FALSE));
    EXPECT_TRUE(same(update, part));
    UpdateWindow(h);  // at once, without the loop
    EXPECT_EQ(paints, 2);
    EXPECT_FALSE(GetUpdateRect(h, &update, FALSE));
    pump_messages();
    EXPECT_EQ(paints, 2);
}

TEST(Windows, AChildMovedOrSizedIsToBePaintedWholeAtItsNewPlace) {
    Windows ws;
    HWND parent = ws.create(WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 200});
    // Made empty, as a page's hosted control is before the page places it.
    HWND child = ws.create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 0, 0}, parent);
    struct Row {
        const char* change;
        RECT to;
    };
    const std::vector<Row> table = {
        {"made larger from nothing", RECT{10, 20, 110, 70}},
        {"moved only", RECT{30, 40, 130, 90}},
        {"made smaller", RECT{30, 40, 80, 60}},
    };
    for (const Row& r : table) {
        ValidateRect(child, nullptr);
        MoveWindow(child, r.to.left, r.to.top, r.to.right - r.to.left, r.to.bottom - r.to.top, TRUE);
        RECT update{};
        ASSERT_TRUE(GetUpdateRect(child, &update, FALSE)) << r.change;
        EXPECT_TRUE(same(update, RECT{0, 0, r.to.right - r.to.left, r.to.bottom - r.to.top})) << r.change << ": " << show(update);
    }
}

TEST(Windows, WmNcCalcSizeDecidesTheClientArea) {
    Windows ws;
    ws.handler = [](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m != WM_NCCALCSIZE) return std::nullopt;
        InflateRect(reinterpret_cast<RECT*>(l), -5, -5);  // a 5-pixel frame
        return 0;
    };
    HWND h = ws.create(WS_POPUP | WS_VISIBLE, RECT{100, 100, 300, 200});
    RECT c;
    GetClientRect(h, &c);
    EXPECT_TRUE(same(c, RECT{0, 0, 190, 90})) << show(c);
    POINT p{0, 0};
    ClientToScreen(h, &p);
    EXPECT_EQ(p.x, 105);
    EXPECT_EQ(p.y, 105);
    SetWindowPos(h, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(h, &c);
    EXPECT_TRUE(same(c, RECT{0, 0, 390, 290})) << show(c);
    EXPECT_EQ(ws.log.all.back().message, WM_SIZE);
    EXPECT_EQ(ws.log.all.back().lparam, MAKELPARAM(390, 290));
}
