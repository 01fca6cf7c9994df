// Device contexts over the top-level windows' surfaces, and what a window host is told, without a
// display: a host that records its calls stands in for the desktop.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/gdi.h"
#include "platform/win32/region.h"
#include "platform/win32/window_host.h"
#include "tests/support/message_pump.h"
#include "tests/support/test_window.h"

using testing_support::pump_messages;
using testing_support::Windows;

namespace {

uint32_t pixel(HWND top, int x, int y) {
    cairo_surface_t* s = win32::window_surface(top);
    if (s == nullptr) return 0xDEAD;
    cairo_surface_flush(s);
    uint32_t v;
    std::memcpy(&v, cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4, 4);
    return v & 0xFFFFFF;
}

constexpr uint32_t white = 0xFFFFFF;
constexpr uint32_t red = 0xFF0000;
constexpr uint32_t green = 0x00FF00;

void fill(HDC hdc, uint32_t rgb) {
    cairo_t* cr = win32::cairo_context(hdc);
    ASSERT_NE(cr, nullptr);
    cairo_set_source_rgb(cr, (rgb >> 16) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    cairo_paint(cr);
}

// Each window paints in its colour, red unless told.
struct Painting {
    Windows ws;
    std::map<HWND, uint32_t> colour;
    std::map<HWND, int> paints;
    Painting() {
        ws.handler = [this](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (m != WM_PAINT) return std::nullopt;
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(h, &ps);
            fill(hdc, colour.count(h) ? colour[h] : red);
            EndPaint(h, &ps);
            ++paints[h];
            return 0;
        };
    }
};

struct RecordingHost : win32::WindowHost {
    std::vector<std::string> calls;
    std::vector<RECT> painted;
    bool take_moves = false;
    void top_level_changed(HWND hwnd) override {
        RECT r;
        GetWindowRect(hwnd, &r);
        calls.push_back("changed " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                        (IsWindowVisible(hwnd) ? "visible" : "hidden"));
    }
    void top_level_destroyed(HWND) override { calls.push_back("destroyed"); }
    void surface_painted(HWND, const RECT& area) override { painted.push_back(area); }
    void cursor_changed(HCURSOR cursor) override { calls.push_back("cursor " + std::to_string(cursor_id(cursor))); }
    bool begin_move_size(HWND, WPARAM edge, POINT start) override {
        calls.push_back("move " + std::to_string(edge) + " " + std::to_string(start.x) + "," + std::to_string(start.y));
        return take_moves;
    }
};

struct HostGuard {
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    HostGuard() { win32::set_window_host(host); }
    ~HostGuard() {
        win32::reset_thread_messages();
        win32::set_window_host(nullptr);
    }
};

}  // namespace

TEST(DeviceContexts, ChildrenPaintAtTheirPlaceInTheTopLevelsSurfaceClippedToWhatWasInvalid) {
    Painting p;
    HWND top = p.ws.create(WS_POPUP | WS_VISIBLE, RECT{100, 100, 300, 250});
    HWND child = p.ws.create(WS_CHILD | WS_VISIBLE, RECT{20, 30, 120, 90}, top);
    p.colour[child] = green;
    pump_messages();
    EXPECT_EQ(pixel(top, 10, 10), red);
    EXPECT_EQ(pixel(top, 21, 31), green);
    EXPECT_EQ(pixel(top, 119, 89), green);
    EXPECT_EQ(pixel(top, 120, 90), red);
    p.colour[child] = white;
    RECT part{5, 5, 15, 15};
    InvalidateRect(child, &part, FALSE);
    pump_messages();
    EXPECT_EQ(pixel(top, 25, 35), white);
    EXPECT_EQ(pixel(top, 34, 44), white);
    EXPECT_EQ(pixel(top, 35, 45), green);
}

TEST(DeviceContexts, AParentWithClipChildrenDoesNotPaintOverItsChildren) {
    for (DWORD clip : {DWORD{0}, DWORD{WS_CLIPCHILDREN}}) {
        Painting p;
        HWND top = p.ws.create(WS_POPUP | WS_VISIBLE | clip, RECT{0, 0, 200, 200});
        HWND child = p.ws.create(WS_CHILD | WS_VISIBLE, RECT{50, 50, 100, 100}, top);
        p.colour[child] = green;
        pump_messages();
        p.colour[top] = white;
        InvalidateRect(top, nullptr, FALSE);
        pump_messages();
        EXPECT_EQ(pixel(top, 60, 60), clip ? green : white) << clip;
        EXPECT_EQ(pixel(top, 10, 10), white);
        (void)child;
    }
}

TEST(DeviceContexts, GetDcDrawsTheWholeClientAreaAndReleaseTakesOnlyItsOwnHandles) {
    Painting p;
    HWND top = p.ws.create(WS_POPUP | WS_VISIBLE, RECT{0, 0, 50, 40});
    pump_messages();
    HDC dc = GetDC(top);
    fill(dc, green);
    EXPECT_EQ(ReleaseDC(top, dc), 1);
    EXPECT_EQ(ReleaseDC(top, dc), 0);
    EXPECT_EQ(win32::cairo_context(dc), nullptr);
    EXPECT_EQ(pixel(top, 0, 0), green);
    EXPECT_EQ(pixel(top, 49, 39), green);
}

TEST(DeviceContexts, ASizedTopLevelKeepsWhatFitsAndPaintsEverythingAgain) {
    Painting p;
    HWND top = p.ws.create(WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100});
    HWND child = p.ws.create(WS_CHILD | WS_VISIBLE, RECT{10, 10, 20, 20}, top);
    pump_messages();
    p.paints.clear();
    SetWindowPos(top, nullptr, 0, 0, 160, 120, SWP_NOZORDER | SWP_NOMOVE);
    cairo_surface_t* s = win32::window_surface(top);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(s), 160);
    EXPECT_EQ(cairo_image_surface_get_height(s), 120);
    EXPECT_EQ(pixel(top, 50, 50), red);
    pump_messages();
    EXPECT_EQ(p.paints[top], 1);
    EXPECT_EQ(p.paints[child], 1);
    EXPECT_EQ(pixel(top, 150, 110), red);
}

TEST(WindowHost, HearsWhatHappensToTopLevelWindowsAndWhatTheyPaint) {
    HostGuard guard;
    auto& h = *guard.host;
    Painting p;
    HWND top = p.ws.create(WS_POPUP, RECT{10, 20, 110, 120});
    HWND child = p.ws.create(WS_CHILD | WS_VISIBLE, RECT{5, 5, 25, 25}, top);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"changed 10,20 hidden"}));
    h.calls.clear();
    ShowWindow(top, SW_SHOW);
    MoveWindow(top, 30, 40, 100, 100, TRUE);
    MoveWindow(child, 6, 6, 20, 20, TRUE);  // a child's changes are its top-level's own affair
    EXPECT_EQ(h.calls, (std::vector<std::string>{"changed 10,20 visible", "changed 30,40 visible"}));
    pump_messages();
    ASSERT_FALSE(h.painted.empty());
    RECT all{0, 0, 100, 100};
    EXPECT_TRUE(EqualRect(&h.painted.front(), &all));
    h.painted.clear();
    RECT part{1, 2, 3, 4};
    InvalidateRect(child, &part, FALSE);
    pump_messages();
    ASSERT_EQ(h.painted.size(), 1u);
    RECT in_top{7, 8, 9, 10};
    EXPECT_TRUE(EqualRect(&h.painted.front(), &in_top));
    h.calls.clear();
    SetWindowRgn(top, CreateRectRgn(0, 0, 50, 50), FALSE);
    SetWindowTextW(top, L"title");
    EXPECT_EQ(h.calls.size(), 2u);
    h.calls.clear();
    // The same cursor again is told as well: the pointer may be over another window by then.
    SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
    SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
    DestroyWindow(top);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"cursor 32644", "cursor 32644", "destroyed"}));
    SetCursor(nullptr);
}

TEST(WindowHost, TakesOverMovesAndSizesByTheMouseWhenItCan) {
    HostGuard guard;
    auto& h = *guard.host;
    Windows ws;
    HWND top = ws.create(WS_POPUP | WS_VISIBLE, RECT{10, 20, 110, 120});
    h.take_moves = true;
    h.calls.clear();
    SendMessageW(top, WM_SYSCOMMAND, SC_SIZE + WMSZ_BOTTOMRIGHT, MAKELPARAM(109, 119));
    SendMessageW(top, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, MAKELPARAM(50, 25));
    EXPECT_EQ(h.calls, (std::vector<std::string>{"move 8 109,119", "move 0 50,25"}));
    // The layer's own loop did not run: nothing took the capture.
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(ws.log.only({WM_ENTERSIZEMOVE}).empty());
}
