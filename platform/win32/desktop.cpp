// The desktop's monitors as the window driver (or a test) describes them.
#include <algorithm>
#include <climits>
#include <mutex>

#include "platform/win32/user_internal.h"

namespace {

// The monitor list starts with one 1920x1080 monitor whose work area ends 40 pixels above the
// bottom. Index 0 is the primary: GetSystemMetrics reads the front entry and GetMonitorInfoW flags
// handle 1.
struct Desktop {
    std::mutex lock;
    std::vector<win32::MonitorDescription> monitors{{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}};
};

// Allocated on first use and never deleted, so calls made during static destruction still find it.
Desktop& desk() {
    static Desktop* d = new Desktop;
    return *d;
}

// Monitor handles are their index plus one.
HMONITOR handle_of(std::size_t index) { return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(index + 1)); }

// Needs a non-empty list, which set_desktop guarantees. For example {0,0,1920,1080} and
// {1920,0,3840,1080} unite to {0,0,3840,1080}.
RECT virtual_screen(const std::vector<win32::MonitorDescription>& ms) {
    RECT r = ms.front().monitor;
    for (const auto& m : ms) UnionRect(&r, &r, &m.monitor);
    return r;
}

// Measures to the nearest pixel inside r, whose right and bottom edges are exclusive, hence the +
// 1. For r {0,0,1920,1080} and p (1925,500): dx = 6, dy = 0, giving 36.
long long distance_squared(const RECT& r, POINT p) {
    long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
    long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
    return dx * dx + dy * dy;
}

}  // namespace

namespace win32 {

// An empty list is ignored, so the desktop always keeps at least one monitor for front() to read.
void set_desktop(std::vector<MonitorDescription> monitors) {
    if (monitors.empty()) return;
    std::lock_guard<std::mutex> lk(desk().lock);
    desk().monitors = std::move(monitors);
}

// Returns a copy, so callers work on a snapshot without holding the lock.
std::vector<MonitorDescription> desktop() {
    std::lock_guard<std::mutex> lk(desk().lock);
    return desk().monitors;
}

}  // namespace win32

int GetSystemMetrics(int index) {
    auto ms = win32::desktop();
    RECT v = virtual_screen(ms);
    const RECT& primary = ms.front().monitor;
    switch (index) {
        case SM_CXSCREEN: return primary.right - primary.left;
        case SM_CYSCREEN: return primary.bottom - primary.top;
        case SM_XVIRTUALSCREEN: return v.left;
        case SM_YVIRTUALSCREEN: return v.top;
        case SM_CXVIRTUALSCREEN: return v.right - v.left;
        case SM_CYVIRTUALSCREEN: return v.bottom - v.top;
        case SM_CMONITORS: return static_cast<int>(ms.size());
        case SM_CXICON:
        case SM_CYICON: return 32;
        case SM_CXSMICON:
        case SM_CYSMICON: return 16;
        case SM_CXMINTRACK: return 136;
        case SM_CYMINTRACK: return 39;
        default: return 0;
    }
}

// The first monitor that contains the point wins. Otherwise the nearest is chosen, and the strict
// < keeps the lowest index on ties. Flags other than the two named ones answer null.
HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
    auto ms = win32::desktop();
    std::size_t best = 0;
    long long best_distance = LLONG_MAX;
    for (std::size_t i = 0; i < ms.size(); ++i) {
        if (PtInRect(&ms[i].monitor, point)) return handle_of(i);
        long long d = distance_squared(ms[i].monitor, point);
        if (d < best_distance) best_distance = d, best = i;
    }
    if (flags == MONITOR_DEFAULTTONEAREST) return handle_of(best);
    if (flags == MONITOR_DEFAULTTOPRIMARY) return handle_of(0);
    return nullptr;
}

// The largest overlap wins, with the first one kept on ties. For monitors split at x = 1920 and
// rect {1900,0,2000,100}, the areas are 2000 and 8000, so the second monitor wins. With no
// overlap, or an empty rect, the rect's centre decides instead.
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
    if (!rect) return nullptr;
    auto ms = win32::desktop();
    long long best_area = 0;
    std::size_t best = 0;
    for (std::size_t i = 0; i < ms.size(); ++i) {
        RECT both;
        if (!IntersectRect(&both, &ms[i].monitor, rect)) continue;
        long long area = static_cast<long long>(both.right - both.left) * (both.bottom - both.top);
        if (area > best_area) best_area = area, best = i;
    }
    if (best_area > 0) return handle_of(best);
    POINT centre{(rect->left + rect->right) / 2, (rect->top + rect->bottom) / 2};
    return MonitorFromPoint(centre, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
    auto w = win32::detail::find_window(hwnd);
    // For an unknown window, any flag except DEFAULTTONULL gives the monitor holding the origin,
    // or else the primary.
    if (!w) return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    // A minimised window belongs where it will be restored.
    RECT r = w->show == win32::detail::ShowState::minimized ? w->normal_rect : win32::detail::screen_rect(*w);
    return MonitorFromRect(&r, flags);
}

// A handle is decoded as index + 1, so 0 fails, and so does a handle past the end after
// set_desktop shrinks the list.
BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
    if (!info || info->cbSize < sizeof(MONITORINFO)) return FALSE;
    auto ms = win32::desktop();
    auto index = reinterpret_cast<std::uintptr_t>(monitor);
    if (index == 0 || index > ms.size()) return FALSE;
    info->rcMonitor = ms[index - 1].monitor;
    info->rcWork = ms[index - 1].work;
    info->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
    return TRUE;
}
