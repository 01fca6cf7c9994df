// The window layer's top-level windows on a real display: where they stand, what they paint, their
// shape, the input that reaches them through the hit test, moving and sizing by the pointer,
// cursors, show states and what the desktop changes by itself.
#include "tests/gtk/gtk_fixture.h"

#include <gdk/gdkx.h>

#include <map>

#include "platform/win32/gdi.h"
#include "platform/win32/region.h"
#include "platform/win32/resource.h"
#include "tests/support/test_window.h"

namespace gtk_tests {
namespace {

using testing_support::Windows;

constexpr unsigned long red = 0xFF0000;
constexpr unsigned long green = 0x00FF00;
constexpr unsigned long blue = 0x0000FF;
constexpr unsigned long black = 0x000000;

void fill(HDC hdc, unsigned long rgb) {
    cairo_t* cr = win32::cairo_context(hdc);
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    cairo_paint(cr);
}

class HostTest : public GtkTest {
protected:
    void SetUp() override {
        GtkTest::SetUp();
        windows_.handler = [this](HWND h, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
            if (m == WM_PAINT) {
                PAINTSTRUCT ps;
                HDC hdc = BeginPaint(h, &ps);
                painted_[h].push_back(ps.rcPaint);
                fill(hdc, colour_.count(h) ? colour_[h] : red);
                EndPaint(h, &ps);
                return 0;
            }
            if (hit_test_) {
                if (auto code = hit_test_(h, m, w, l)) return code;
            }
            return std::nullopt;
        };
    }

    HWND top_level(RECT r, DWORD style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN) { return windows_.create(style, r); }

    RECT screen_rect(HWND hwnd) {
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(host().gtk_window(hwnd)));
        int x = 0, y = 0;
        gdk_window_get_origin(w, &x, &y);
        return RECT{x, y, x + gdk_window_get_width(w), y + gdk_window_get_height(w)};
    }

    Window xid(HWND hwnd) { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(host().gtk_window(hwnd)))); }

    // Drags with the main button from one screen point to another in steps.
    void drag(POINT from, POINT to) {
        x().move(from.x, from.y);
        run_for(std::chrono::milliseconds(30));
        x().press();
        run_for(std::chrono::milliseconds(30));
        for (int i = 1; i <= 8; ++i) {
            x().move(from.x + (to.x - from.x) * i / 8, from.y + (to.y - from.y) * i / 8);
            run_for(std::chrono::milliseconds(15));
        }
        x().release();
        run_for(std::chrono::milliseconds(30));
    }

    Windows windows_;
    std::map<HWND, unsigned long> colour_;
    std::map<HWND, std::vector<RECT>> painted_;
    testing_support::MessageHandler hit_test_;
};

TEST_F(HostTest, AShownWindowStandsWhereTheLayerPutsItWithItsTitleAndPaint) {
    HWND w = top_level(RECT{100, 120, 400, 320});
    SetWindowTextW(w, L"Dorvex \u00e9");
    ASSERT_EQ(pixel_when(150, 170, red), red);
    RECT on_screen = screen_rect(w);
    EXPECT_EQ(on_screen.left, 100);
    EXPECT_EQ(on_screen.top, 120);
    EXPECT_EQ(on_screen.right, 400);
    EXPECT_EQ(on_screen.bottom, 320);
    EXPECT_STREQ(gtk_window_get_title(host().gtk_window(w)), "Dorvex \u00e9");
    EXPECT_GE(host().frames_drawn(w), 1);
    x().screenshot(90, 110, 320, 220, DORVEX_BINARY_DIR "/gtk-plain-window.png");
}

TEST_F(HostTest, OnlyTheInvalidatedPartIsPaintedAgain) {
    HWND w = top_level(RECT{100, 100, 300, 300});
    ASSERT_EQ(pixel_when(250, 250, red), red);
    colour_[w] = blue;
    painted_.clear();
    RECT part{10, 10, 60, 60};
    InvalidateRect(w, &part, FALSE);
    ASSERT_EQ(pixel_when(130, 130, blue), blue);
    EXPECT_EQ(x().pixel(250, 250), red);
    ASSERT_EQ(painted_[w].size(), 1u);
    EXPECT_TRUE(EqualRect(&painted_[w][0], &part));
}

TEST_F(HostTest, ChildrenPaintIntoTheirTopLevelAndItsPaintLeavesThemAlone) {
    HWND w = top_level(RECT{100, 100, 300, 300});
    HWND child = windows_.create(WS_CHILD | WS_VISIBLE, RECT{20, 30, 120, 80}, w);
    colour_[child] = green;
    ASSERT_EQ(pixel_when(150, 150, green), green);
    EXPECT_EQ(x().pixel(110, 110), red);
    colour_[w] = blue;
    InvalidateRect(w, nullptr, FALSE);
    ASSERT_EQ(pixel_when(110, 110, blue), blue);
    EXPECT_EQ(x().pixel(150, 150), green);
    // Where a child was, its parent shows again.
    MoveWindow(child, 20, 130, 100, 50, TRUE);
    EXPECT_EQ(pixel_when(150, 250, green), green);
    EXPECT_EQ(pixel_when(150, 150, blue), blue);
    ShowWindow(child, SW_HIDE);
    EXPECT_EQ(pixel_when(150, 250, blue), blue);
}

TEST_F(HostTest, TheRegionIsTheWindowsShape) {
    HWND w = top_level(RECT{100, 100, 300, 300});
    ASSERT_EQ(pixel_when(101, 101, red), red);
    SetWindowRgn(w, CreateRoundRectRgn(0, 0, 201, 201, 40, 40), TRUE);
    // The corner is cut away: the black root window shows there.
    EXPECT_EQ(pixel_when(101, 101, black), black);
    EXPECT_EQ(x().pixel(200, 200), red);
    EXPECT_EQ(x().pixel(101, 150), red);
    SetWindowRgn(w, nullptr, TRUE);
    EXPECT_EQ(pixel_when(101, 101, red), red);
}

TEST_F(HostTest, AHiddenWindowLeavesTheScreenAndComesBack) {
    HWND w = top_level(RECT{100, 100, 300, 300});
    ASSERT_EQ(pixel_when(200, 200, red), red);
    ShowWindow(w, SW_HIDE);
    EXPECT_EQ(pixel_when(200, 200, black), black);
    ShowWindow(w, SW_SHOW);
    EXPECT_EQ(pixel_when(200, 200, red), red);
}

TEST_F(HostTest, ClicksReachTheWindowThatTheHitTestFinds) {
    HWND w = top_level(RECT{100, 100, 400, 300});
    HWND child = windows_.create(WS_CHILD | WS_VISIBLE, RECT{50, 60, 150, 110}, w);
    // The child lets the pointer through on its left half.
    hit_test_ = [child](HWND h, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (h == child && m == WM_NCHITTEST) {
            POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
            ScreenToClient(child, &p);
            return p.x < 50 ? HTTRANSPARENT : HTCLIENT;
        }
        return std::nullopt;
    };
    ASSERT_EQ(pixel_when(300, 250, red), red);
    const struct {
        POINT screen;
        HWND target;
        POINT client;
    } cases[] = {
        {{230, 180}, child, {80, 20}},  // the child's right half
        {{160, 180}, w, {60, 80}},      // the child's left half: the window beneath
        {{120, 120}, w, {20, 20}},
    };
    for (const auto& c : cases) {
        windows_.log.clear();
        x().move(c.screen.x, c.screen.y);
        x().press();
        x().release();
        ASSERT_TRUE(run_until([&] { return !windows_.log.only({WM_LBUTTONUP}).empty(); }));
        auto downs = windows_.log.only({WM_LBUTTONDOWN, WM_LBUTTONUP});
        ASSERT_EQ(downs.size(), 2u);
        EXPECT_EQ(downs[0].first, c.target);
        for (const auto& m : windows_.log.all) {
            if (m.message != WM_LBUTTONDOWN) continue;
            EXPECT_EQ(GET_X_LPARAM(m.lparam), c.client.x);
            EXPECT_EQ(GET_Y_LPARAM(m.lparam), c.client.y);
            EXPECT_EQ(m.wparam & MK_LBUTTON, MK_LBUTTON);
        }
    }
}

TEST_F(HostTest, TheWindowsIconIsTheGtkWindowsIcon) {
    // The program's icon 128, given before the window is first shown, as the main frame does.
    win32::set_executable_resources(dorvex_embedded_resources());
    HWND w = windows_.create(WS_POPUP, RECT{100, 100, 300, 200});
    const HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
    ASSERT_NE(icon, nullptr);
    SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    ShowWindow(w, SW_SHOWNORMAL);
    ASSERT_TRUE(run_until([&] { return host().frames_drawn(w) > 0; }));
    GdkPixbuf* shown = gtk_window_get_icon(host().gtk_window(w));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(shown), 128);
    EXPECT_EQ(gdk_pixbuf_get_height(shown), 128);
    // Taken away, it goes from the GtkWindow as well.
    SendMessageW(w, WM_SETICON, ICON_BIG, 0);
    SendMessageW(w, WM_SETICON, ICON_SMALL, 0);
    EXPECT_EQ(gtk_window_get_icon(host().gtk_window(w)), nullptr);
}

TEST_F(HostTest, LosingThePointerOrTheKeyboardEndsTheCapture) {
    // GTK tells that another window took the pointer grab, or that the window lost the keyboard
    // (a switch of windows while the button was down): the window holding the capture hears of it.
    HWND w = top_level(RECT{100, 100, 300, 200});
    HWND child = windows_.create(WS_CHILD | WS_VISIBLE, RECT{10, 10, 60, 60}, w);
    ASSERT_EQ(pixel_when(200, 150, red), red);
    GtkWidget* widget = GTK_WIDGET(host().gtk_window(w));
    const GdkEventType kinds[] = {GDK_GRAB_BROKEN, GDK_FOCUS_CHANGE};
    for (GdkEventType kind : kinds) {
        SCOPED_TRACE(kind);
        for (HWND holder : {w, child}) {
            SetCapture(holder);
            windows_.log.clear();
            GdkEvent* e = gdk_event_new(kind);
            e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
            if (kind == GDK_FOCUS_CHANGE) e->focus_change.in = FALSE;
            gtk_widget_event(widget, e);
            gdk_event_free(e);
            EXPECT_EQ(GetCapture(), nullptr);
            EXPECT_EQ(windows_.log.only({WM_CAPTURECHANGED}), (std::vector<std::pair<HWND, UINT>>{{holder, WM_CAPTURECHANGED}}));
        }
    }
    // A capture elsewhere is not this window's to end.
    HWND other = top_level(RECT{350, 100, 450, 200});
    SetCapture(other);
    GdkEvent* e = gdk_event_new(GDK_GRAB_BROKEN);
    e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    gtk_widget_event(widget, e);
    gdk_event_free(e);
    EXPECT_EQ(GetCapture(), other);
    ReleaseCapture();
}

TEST_F(HostTest, AWindowWhoseOwnerWaitsForItIsAModalDialogOverTheOwner) {
    HWND owner = top_level(RECT{100, 100, 400, 300});
    ASSERT_EQ(pixel_when(200, 200, red), red);
    EnableWindow(owner, FALSE);
    HWND dialog = windows_.create(WS_POPUP | WS_VISIBLE, RECT{150, 150, 250, 250}, owner);
    colour_[dialog] = green;
    ASSERT_EQ(pixel_when(200, 200, green), green);
    GtkWindow* w = host().gtk_window(dialog);
    EXPECT_EQ(gtk_window_get_transient_for(w), host().gtk_window(owner));
    EXPECT_TRUE(gtk_window_get_modal(w));
    EXPECT_EQ(gtk_window_get_type_hint(w), GDK_WINDOW_TYPE_HINT_DIALOG);
    EXPECT_FALSE(gtk_window_get_modal(host().gtk_window(owner)));
}

// A window with a 30-pixel caption, 6-pixel borders and limits of 250 by 150 to 400 by 300.
class FramedTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        hit_test_ = [](HWND h, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
            if (m == WM_GETMINMAXINFO) {
                auto* mm = reinterpret_cast<MINMAXINFO*>(l);
                mm->ptMinTrackSize = POINT{250, 150};
                mm->ptMaxTrackSize = POINT{400, 300};
                return 0;
            }
            if (m != WM_NCHITTEST) return std::nullopt;
            RECT r;
            GetWindowRect(h, &r);
            POINT p{GET_X_LPARAM(l) - r.left, GET_Y_LPARAM(l) - r.top};
            const LONG wd = r.right - r.left, ht = r.bottom - r.top;
            if (p.x >= wd - 6 && p.y >= ht - 6) return HTBOTTOMRIGHT;
            if (p.x < 6) return HTLEFT;
            if (p.y < 30) return HTCAPTION;
            return HTCLIENT;
        };
        w_ = top_level(RECT{100, 100, 400, 300});
        ASSERT_EQ(pixel_when(200, 200, red), red);
    }
    HWND w_ = nullptr;
};

TEST_F(FramedTest, DraggingTheCaptionMovesTheWindow) {
    drag(POINT{200, 110}, POINT{260, 150});
    ASSERT_TRUE(run_until([&] {
        RECT r;
        GetWindowRect(w_, &r);
        return r.left == 160 && r.top == 140;
    })) << "the window did not follow the pointer";
    RECT r = screen_rect(w_);
    EXPECT_EQ(r.left, 160);
    EXPECT_EQ(r.top, 140);
    EXPECT_FALSE(windows_.log.only({WM_MOVE}).empty());
    EXPECT_EQ(pixel_when(300, 250, red), red);
}

TEST_F(FramedTest, DraggingABorderSizesTheWindowWithinItsLimits) {
    drag(POINT{397, 297}, POINT{597, 497});
    ASSERT_TRUE(run_until([&] {
        RECT r;
        GetWindowRect(w_, &r);
        return r.right - r.left == 400 && r.bottom - r.top == 300;
    })) << "the window did not take its largest size";
    RECT r = screen_rect(w_);
    EXPECT_EQ(r.right - r.left, 400);
    EXPECT_EQ(r.bottom - r.top, 300);
    EXPECT_EQ(r.left, 100);
    // The new part is painted.
    EXPECT_EQ(pixel_when(480, 380, red), red);
    EXPECT_EQ(x().pixel(505, 405), black);
}

TEST_F(FramedTest, TheCursorFollowsTheHitCode) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(host().gtk_window(w_)));
    GdkDisplay* display = gdk_window_get_display(window);
    GdkCursor* ew = gdk_cursor_new_from_name(display, "ew-resize");
    GdkCursor* arrow = gdk_cursor_new_from_name(display, "default");
    x().move(102, 200);
    EXPECT_TRUE(run_until([&] { return gdk_window_get_cursor(window) == ew; }));
    x().move(200, 200);
    EXPECT_TRUE(run_until([&] { return gdk_window_get_cursor(window) == arrow; }));
    g_object_unref(ew);
    g_object_unref(arrow);
}

TEST_F(FramedTest, TheSameCursorReachesTheNextWindowUnderThePointer) {
    HWND second = top_level(RECT{450, 100, 750, 300});
    ASSERT_EQ(pixel_when(600, 200, red), red);
    GdkWindow* first_window = gtk_widget_get_window(GTK_WIDGET(host().gtk_window(w_)));
    GdkWindow* second_window = gtk_widget_get_window(GTK_WIDGET(host().gtk_window(second)));
    GdkCursor* ew = gdk_cursor_new_from_name(gdk_window_get_display(first_window), "ew-resize");
    x().move(102, 200);
    EXPECT_TRUE(run_until([&] { return gdk_window_get_cursor(first_window) == ew; }));
    // Straight onto the other window's left border: the layer's cursor stays the same.
    x().move(452, 200);
    EXPECT_TRUE(run_until([&] { return gdk_window_get_cursor(second_window) == ew; }));
    g_object_unref(ew);
}

TEST_F(FramedTest, MaximiseAndRestoreTakeTheLayersRectangles) {
    ShowWindow(w_, SW_MAXIMIZE);
    // The desktop is the display's screen; the window's limits hold when it is maximised.
    ASSERT_TRUE(run_until([&] {
        RECT r = screen_rect(w_);
        return r.left == 0 && r.top == 0 && r.right == 400 && r.bottom == 300;
    }));
    ShowWindow(w_, SW_RESTORE);
    ASSERT_TRUE(run_until([&] {
        RECT r = screen_rect(w_);
        return r.left == 100 && r.top == 100 && r.right == 400 && r.bottom == 300;
    }));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 800);
}

TEST_F(FramedTest, AMinimisedWindowLeavesTheScreenWithoutAWindowManagerAndComesBackWhereItWas) {
    ShowWindow(w_, SW_MINIMIZE);
    EXPECT_EQ(pixel_when(200, 200, black), black);
    ShowWindow(w_, SW_RESTORE);
    EXPECT_EQ(pixel_when(200, 200, red), red);
    RECT r = screen_rect(w_);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 100);
}

TEST_F(FramedTest, WhatTheDesktopChangesReachesTheLayer) {
    windows_.log.clear();
    // As a window manager does: another client moves and sizes the window.
    XMoveResizeWindow(x().display(), xid(w_), 50, 60, 280, 190);
    XSync(x().display(), False);
    ASSERT_TRUE(run_until([&] {
        RECT r;
        GetWindowRect(w_, &r);
        return r.left == 50 && r.top == 60 && r.right == 330 && r.bottom == 250;
    }));
    EXPECT_FALSE(windows_.log.only({WM_MOVE}).empty());
    EXPECT_FALSE(windows_.log.only({WM_SIZE}).empty());
    // And closes it: the window's own close command.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid(w_);
    e.xclient.message_type = XInternAtom(x().display(), "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x().display(), "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x().display(), xid(w_), False, NoEventMask, &e);
    XSync(x().display(), False);
    ASSERT_TRUE(run_until([&] { return !IsWindow(w_); }));
    auto commands = windows_.log.wparams(WM_SYSCOMMAND);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front() & 0xFFF0, SC_CLOSE);
}

TEST_F(FramedTest, KeysGoToTheFocusWindow) {
    ASSERT_TRUE(run_until([&] { return GetFocus() == w_; }));
    windows_.log.clear();
    x().key(XK_a, true);
    x().key(XK_a, false);
    x().key(XK_Escape, true);
    x().key(XK_Escape, false);
    ASSERT_TRUE(run_until([&] { return windows_.log.only({WM_KEYUP}).size() == 2; }));
    EXPECT_EQ(windows_.log.wparams(WM_KEYDOWN), (std::vector<WPARAM>{'A', VK_ESCAPE}));
    EXPECT_EQ(windows_.log.wparams(WM_CHAR), (std::vector<WPARAM>{'a', 0x1B}));
}

TEST_F(FramedTest, LeavingTheWindowIsTold) {
    x().move(200, 200);
    ASSERT_TRUE(run_until([&] { return !windows_.log.only({WM_MOUSEMOVE}).empty(); }));
    x().move(700, 600);
    EXPECT_TRUE(run_until([&] { return !windows_.log.only({WM_MOUSELEAVE}).empty(); }));
}

}  // namespace
}  // namespace gtk_tests
