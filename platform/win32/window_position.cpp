// Window positions, sizes and show states. See platform/win32/window.h.
#include <algorithm>

#include "platform/win32/gdi.h"
#include "platform/win32/window_internal.h"

using namespace win32::detail;

namespace {

// Width and height are cut to 16 bits each for the message's lParam.
LPARAM size_lparam(const RECT& client) {
    return MAKELPARAM(static_cast<WORD>(width(client)), static_cast<WORD>(height(client)));
}

// The SIZE_* kind follows the show state, and a normal window reports SIZE_RESTORED.
WPARAM size_kind(const Window& w) {
    switch (w.show) {
        case ShowState::minimized: return SIZE_MINIMIZED;
        case ShowState::maximized: return SIZE_MAXIMIZED;
        case ShowState::normal: break;
    }
    return SIZE_RESTORED;
}

// Moves and sizes a window, with the messages that a change brings; answers whether the size changed.
bool place(Window& w, const RECT& r, bool frame_changed) {
    // A size change compares extents and a move compares the top-left corner only. {0,0,100,100}
    // to {10,0,110,100} is a move without a size change.
    const bool sized = width(r) != width(w.rect) || height(r) != height(w.rect);
    const bool moved = r.left != w.rect.left || r.top != w.rect.top;
    // Only a visible child has a parent to repaint. The parent is told about the old rectangle
    // before w.rect is overwritten, or the old place would never be redrawn.
    const bool repaint = (sized || moved) && w.parent && w.visible;
    if (repaint) expose_parent(w, w.rect);
    w.rect = r;
    // The client area is relative to the window, so a plain move keeps it. Only a size or frame
    // change asks the window again.
    if (sized || frame_changed) calc_client(w);
    // The whole of the new client area: a child made empty and then placed has all of it to show.
    if (repaint) InvalidateRect(w.handle, nullptr, TRUE);
    // Only a normal window updates its restore rectangle, so minimising and maximising keep the
    // one to come back to.
    if (w.show == ShowState::normal) w.normal_rect = w.rect;
    send_size_and_move(w, sized, moved);
    // Top-level windows also report to the layer and the host. A child's change reaches the screen
    // through its parent's repaint.
    if (!w.parent) {
        if (sized) top_level_resized(w.handle);
        if (sized || moved) notify_host(w.handle);
    }
    return sized;
}

}  // namespace

namespace win32::detail {

// The window proposes its client area by changing rgrc[0] in the same coordinates as w.rect, and
// the result is made window-relative. For a rect {100,100,300,200} and an answer
// {108,130,292,192}, the client is {8,30,192,92}.
void calc_client(Window& w) {
    RECT proposed = w.rect;
    NCCALCSIZE_PARAMS params{};
    params.rgrc[0] = proposed;
    params.rgrc[1] = proposed;
    params.rgrc[2] = proposed;
    SendMessageW(w.handle, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    RECT c = params.rgrc[0];
    w.client = RECT{c.left - w.rect.left, c.top - w.rect.top, c.right - w.rect.left, c.bottom - w.rect.top};
    // A handler that makes the client area inside out gets an empty one instead.
    if (w.client.right < w.client.left) w.client.right = w.client.left;
    if (w.client.bottom < w.client.top) w.client.bottom = w.client.top;
}

// Each message is sent only for what changed, so an unchanged rectangle sends nothing.
void send_size_and_move(Window& w, bool sized, bool moved) {
    // A minimised window reports an empty client area.
    if (sized) SendMessageW(w.handle, WM_SIZE, size_kind(w), w.show == ShowState::minimized ? 0 : size_lparam(w.client));
    if (moved) {
        RECT r = w.rect;
        // WM_MOVE carries the client area's origin in the coordinates of w.rect, each coordinate
        // cut to 16 bits.
        POINT o{r.left + w.client.left, r.top + w.client.top};
        SendMessageW(w.handle, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(o.x), static_cast<WORD>(o.y)));
    }
}

void expose_parent(const Window& w, const RECT& covered) {
    // covered is given in the coordinates of w.rect, and nothing is repainted while the parent or
    // one of its ancestors is hidden.
    if (w.parent && IsWindowVisible(w.parent)) InvalidateRect(w.parent, &covered, TRUE);
}

// The defaults are the work area of the nearest monitor at its origin, the system's minimum
// tracking size, and the virtual screen as the largest tracking size. WM_GETMINMAXINFO may change
// any of them before they are returned.
MINMAXINFO min_max_info(Window& w) {
    MINMAXINFO mm{};
    MONITORINFO mi{sizeof(MONITORINFO), {}, {}, 0};
    GetMonitorInfoW(MonitorFromWindow(w.handle, MONITOR_DEFAULTTONEAREST), &mi);
    mm.ptMaxSize = POINT{width(mi.rcWork), height(mi.rcWork)};
    mm.ptMaxPosition = POINT{0, 0};
    mm.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    mm.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    SendMessageW(w.handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    return mm;
}

}  // namespace win32::detail

// The answer is the earlier visibility, not success. An unknown command still answers it and sets
// ERROR_INVALID_PARAMETER.
BOOL ShowWindow(HWND hwnd, int command) {
    auto w = window_or_error(hwnd);
    if (!w) return FALSE;
    const BOOL was_visible = w->visible ? TRUE : FALSE;
    // Only a hidden window is shown and invalidated, so repeated shows send WM_SHOWWINDOW once.
    auto show = [&] {
        if (!w->visible) {
            w->visible = true;
            SendMessageW(hwnd, WM_SHOWWINDOW, TRUE, 0);
            InvalidateRect(hwnd, nullptr, TRUE);  // a window that appears is painted
        }
    };
    switch (command) {
        case SW_HIDE:
            if (w->visible) {
                w->visible = false;
                SendMessageW(hwnd, WM_SHOWWINDOW, FALSE, 0);
                // The area the hidden window covered is repainted by its parent.
                expose_parent(*w, w->rect);
            }
            break;
        case SW_SHOW:
        case SW_SHOWNA:
        case SW_SHOWNOACTIVATE:
            show();
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
            show();
            // A child is made visible but never minimised, and neither is a window already
            // minimised.
            if (w->show != ShowState::minimized && !w->parent) {
                // Minimising a maximised window remembers to maximise it again on SW_RESTORE.
                w->maximize_on_restore = w->show == ShowState::maximized;
                w->show = ShowState::minimized;
                // A minimised window takes a fixed 160x28 rectangle. If it already had that size,
                // place sent no WM_SIZE, so SIZE_MINIMIZED is sent here with an empty size.
                if (!place(*w, RECT{MINIMIZED_POSITION, MINIMIZED_POSITION, MINIMIZED_POSITION + 160, MINIMIZED_POSITION + 28},
                           false))
                    SendMessageW(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
            }
            break;
        case SW_MAXIMIZE:
            show();
            if (w->show != ShowState::maximized && !w->parent) {
                // The rectangle to restore to is the current one for a normal window, or the saved
                // one when minimised.
                const RECT before = w->show == ShowState::normal ? w->rect : w->normal_rect;
                w->normal_rect = before;
                w->show = ShowState::maximized;
                MONITORINFO mi{sizeof(MONITORINFO), {}, {}, 0};
                // The monitor is chosen by the centre of the restore rectangle, so {0,0,200,100}
                // uses the point (100,50).
                POINT centre{(before.left + before.right) / 2, (before.top + before.bottom) / 2};
                GetMonitorInfoW(MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST), &mi);
                MINMAXINFO mm = min_max_info(*w);
                // The std::max keeps the upper bound at or above the lower one, which std::clamp
                // requires. A 1920 maximum size with tracking limits 136 and 3840 stays 1920, and
                // a maximum tracking size below the minimum gives the minimum.
                LONG cx = std::clamp(mm.ptMaxSize.x, mm.ptMinTrackSize.x, std::max(mm.ptMinTrackSize.x, mm.ptMaxTrackSize.x));
                LONG cy = std::clamp(mm.ptMaxSize.y, mm.ptMinTrackSize.y, std::max(mm.ptMinTrackSize.y, mm.ptMaxTrackSize.y));
                // ptMaxPosition is taken as an offset from the monitor's work area.
                LONG x = mi.rcWork.left + mm.ptMaxPosition.x;
                LONG y = mi.rcWork.top + mm.ptMaxPosition.y;
                // If place saw no size change, SIZE_MAXIMIZED is still reported, with the current
                // client size.
                if (!place(*w, RECT{x, y, x + cx, y + cy}, false)) SendMessageW(hwnd, WM_SIZE, SIZE_MAXIMIZED, size_lparam(w->client));
            }
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWDEFAULT:
            show();
            // Only SW_RESTORE brings a minimised window back to maximised. The state is set to
            // normal first so the SW_MAXIMIZE call does not skip it, and that call notifies the
            // host itself.
            if (w->show == ShowState::minimized && w->maximize_on_restore && command == SW_RESTORE) {
                w->show = ShowState::normal;
                w->maximize_on_restore = false;
                return ShowWindow(hwnd, SW_MAXIMIZE) ? TRUE : was_visible;
            }
            // A minimised or maximised window goes back to its saved normal rectangle, with
            // SIZE_RESTORED sent even if the size did not change.
            if (w->show != ShowState::normal) {
                w->show = ShowState::normal;
                w->maximize_on_restore = false;
                if (!place(*w, w->normal_rect, false)) SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, size_lparam(w->client));
            }
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            break;
    }
    notify_host(hwnd);
    return was_visible;
}

// A window counts as visible only when it and every ancestor are, and a missing ancestor makes it
// invisible.
BOOL IsWindowVisible(HWND hwnd) {
    auto w = find_window(hwnd);
    while (w) {
        if (!w->visible) return FALSE;
        if (!w->parent) return TRUE;
        w = find_window(w->parent);
    }
    return FALSE;
}

BOOL IsIconic(HWND hwnd) {
    auto w = find_window(hwnd);
    return w && w->show == ShowState::minimized;
}

BOOL IsZoomed(HWND hwnd) {
    auto w = find_window(hwnd);
    return w && w->show == ShowState::maximized;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
    auto w = window_or_error(hwnd);
    if (!w) return FALSE;
    // The caller must set length to the structure's size before the call.
    if (placement == nullptr || placement->length != sizeof(WINDOWPLACEMENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    placement->flags = 0;
    placement->showCmd = w->show == ShowState::minimized   ? SW_SHOWMINIMIZED
                         : w->show == ShowState::maximized ? SW_SHOWMAXIMIZED
                                                           : SW_SHOWNORMAL;
    // No minimised or maximised position is kept, so both report -1,-1.
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    RECT normal = w->show == ShowState::normal ? w->rect : w->normal_rect;
    if (!w->parent) {
        MONITORINFO primary{sizeof(MONITORINFO), {}, {}, 0};
        GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary);
        // A top-level window's normal rectangle is reported relative to the primary monitor's work
        // area. A work area starting at y 40 turns a top of 100 into 60.
        OffsetRect(&normal, -primary.rcWork.left, -primary.rcWork.top);
    }
    placement->rcNormalPosition = normal;
    return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
    auto w = window_or_error(hwnd);
    if (!w) return FALSE;
    // The window is taken out of its sibling list and put back. HWND_BOTTOM goes last, otherwise
    // it goes right after insert_after, and a handle not in the list, such as HWND_TOP, puts it
    // first. The lock covers only the list change, not the messages that place sends.
    if (!(flags & SWP_NOZORDER)) {
        std::lock_guard<std::mutex> lk(table_lock());
        auto& list = w->parent ? find_window_locked(w->parent)->children : table().top_level;
        list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
        if (insert_after == HWND_BOTTOM) {
            list.push_back(hwnd);
        } else {
            auto it = std::find(list.begin(), list.end(), insert_after);
            list.insert(it == list.end() ? list.begin() : it + 1, hwnd);
        }
    }
    RECT r = w->rect;
    // A move keeps the size.
    if (!(flags & SWP_NOMOVE)) OffsetRect(&r, x - r.left, y - r.top);
    if (!(flags & SWP_NOSIZE)) {
        // Negative sizes become zero.
        r.right = r.left + std::max(cx, 0);
        r.bottom = r.top + std::max(cy, 0);
    }
    // place runs even with SWP_NOMOVE and SWP_NOSIZE, but it sends nothing unless the rectangle or
    // the frame changed.
    place(*w, r, (flags & SWP_FRAMECHANGED) != 0);
    // Showing and hiding come after the placement, so a window shown here is invalidated at its
    // new size.
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL) {
    // The repaint argument is not used. A window is repainted by what place itself invalidates.
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    auto w = window_or_error(hwnd);
    // The window rectangle is reported in screen coordinates.
    if (!w || !rect) return FALSE;
    *rect = screen_rect(*w);
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    auto w = window_or_error(hwnd);
    if (!w || !rect) return FALSE;
    *rect = RECT{0, 0, width(w->client), height(w->client)};
    // The client rectangle always starts at 0,0.
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
    auto w = find_window(hwnd);
    if (!w || !point) return FALSE;
    // client_origin is taken as the client area's screen position, and it is added here and
    // subtracted in ScreenToClient.
    POINT o = client_origin(*w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
    auto w = find_window(hwnd);
    if (!w || !point) return FALSE;
    POINT o = client_origin(*w);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    POINT a{0, 0}, b{0, 0};
    // A null handle stands for the screen, whose origin is 0,0. With client origins (100,50) for
    // from and (30,20) for to, every point moves by (70,30).
    if (from && !ClientToScreen(from, &a)) return 0;
    if (to && !ClientToScreen(to, &b)) return 0;
    const LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; i < count; ++i) {
        // points must hold count entries, and a count of zero touches nothing.
        points[i].x += dx;
        points[i].y += dy;
    }
    // The shift is returned with dx in the low word and dy in the high word, each cut to 16 bits.
    return MAKELONG(static_cast<WORD>(static_cast<short>(dx)), static_cast<WORD>(static_cast<short>(dy)));
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    auto w = find_window(hwnd);
    if (!w) return FALSE;
    // The answer is whether the window was disabled before the call.
    const BOOL was_disabled = w->enabled ? FALSE : TRUE;
    if (w->enabled != (enable != FALSE)) {
        w->enabled = enable != FALSE;
        if (!w->enabled) {
            auto q = w->queue;
            // A disabled window loses the focus when it or one of its children holds it, and loses
            // the capture, before WM_ENABLE is sent.
            if (q->focus && (q->focus == hwnd || IsChild(hwnd, q->focus))) SetFocus(nullptr);
            if (q->capture == hwnd) ReleaseCapture();
        }
        // WM_ENABLE and the host notice go out only when the state really changes.
        SendMessageW(hwnd, WM_ENABLE, enable, 0);
        notify_host(hwnd);
    }
    return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    auto w = find_window(hwnd);
    return w && w->enabled;
}
