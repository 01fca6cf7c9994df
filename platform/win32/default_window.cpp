// The default window procedure, moving and sizing by the mouse, and the routing of input.
#include <algorithm>

#include "platform/win32/user_internal.h"

using namespace win32::detail;

namespace {

// The sizing cursor for a border, the arrow elsewhere.
LPCWSTR cursor_for_hit(LRESULT hit) {
    // Opposite edges and opposite corners share one sizing cursor.
    switch (hit) {
        case HTLEFT:
        case HTRIGHT: return IDC_SIZEWE;
        case HTTOP:
        case HTBOTTOM: return IDC_SIZENS;
        case HTTOPLEFT:
        case HTBOTTOMRIGHT: return IDC_SIZENWSE;
        case HTTOPRIGHT:
        case HTBOTTOMLEFT: return IDC_SIZENESW;
        default: return IDC_ARROW;
    }
}

LRESULT default_set_cursor(const Window& w, WPARAM wparam, LPARAM lparam) {
    // The parent decides first; a non-zero answer from it ends the handling with TRUE.
    if (w.parent && SendMessageW(w.parent, WM_SETCURSOR, wparam, lparam)) return TRUE;
    // The hit code is the low word read as signed, so negative hit codes keep their sign.
    const LRESULT hit = static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lparam)));
    // In the client area the class cursor is set only when the class has one. On the frame the
    // system cursor for that edge is loaded.
    if (hit == HTCLIENT) {
        if (w.class_cursor) SetCursor(w.class_cursor);
        return FALSE;
    }
    SetCursor(LoadCursorW(nullptr, cursor_for_hit(hit)));
    return FALSE;
}

// Turns a press on the frame into a system command: the caption starts a move, a border starts a
// size, and the system-menu box sends SC_MOUSEMENU. Any other hit does nothing.
LRESULT default_nc_button_down(HWND hwnd, WPARAM hit, LPARAM lparam) {
    const auto code = static_cast<LRESULT>(static_cast<LONG_PTR>(hit));
    if (code == HTCAPTION) {
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lparam);
    } else if (code >= HTLEFT && code <= HTBOTTOMRIGHT) {
        // The edge is the hit code's offset from HTLEFT added to WMSZ_LEFT, so the border hit
        // codes and the WMSZ edges must run in the same order.
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_SIZE + static_cast<WPARAM>(code - HTLEFT + WMSZ_LEFT), lparam);
    } else if (code == HTSYSMENU) {
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU, lparam);
    }
    return 0;
}

LRESULT default_sys_command(HWND hwnd, WPARAM command, LPARAM lparam) {
    const POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    // The low four bits of a command carry data, such as the edge for SC_SIZE, so they are masked
    // off to pick the command.
    switch (command & 0xFFF0) {
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MOVE:
            // A maximised or minimised window stays where it is.
            if (!IsZoomed(hwnd) && !IsIconic(hwnd)) track_move_size(hwnd, 0, at);
            break;
        // The edge comes from those low bits, and an edge outside WMSZ_LEFT to WMSZ_BOTTOMRIGHT
        // starts no sizing.
        case SC_SIZE:
            if (!IsZoomed(hwnd) && !IsIconic(hwnd) && (command & 0xF) >= WMSZ_LEFT && (command & 0xF) <= WMSZ_BOTTOMRIGHT)
                track_move_size(hwnd, command & 0xF, at);
            break;
        default: break;  // no system menu, no keyboard menu
    }
    return 0;
}

}  // namespace

// An unknown handle answers 0 to every message.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto w = find_window(hwnd);
    if (!w) return 0;
    switch (message) {
        // The creation name becomes the window text, and TRUE lets creation go on.
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
            if (cs && cs->lpszName) w->text = cs->lpszName;
            return TRUE;
        }
        case WM_NCCALCSIZE: return 0;  // the client area is the whole window
        // Only the whole window rectangle is tested, so the default answers client or nowhere and
        // never a border or caption.
        case WM_NCHITTEST: {
            RECT r = screen_rect(*w);
            return PtInRect(&r, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}) ? HTCLIENT : HTNOWHERE;
        }
        case WM_SETCURSOR: return default_set_cursor(*w, wparam, lparam);
        case WM_NCLBUTTONDOWN: return default_nc_button_down(hwnd, wparam, lparam);
        case WM_SYSCOMMAND: return default_sys_command(hwnd, wparam, lparam);
        case WM_CLOSE: DestroyWindow(hwnd); return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: return 0;
        case WM_NCACTIVATE: return TRUE;
        case WM_MOUSEACTIVATE: return 1;  // MA_ACTIVATE
        // A null text clears the text.
        case WM_SETTEXT:
            w->text = lparam ? reinterpret_cast<LPCWSTR>(lparam) : L"";
            return TRUE;
        // At most wparam - 1 characters are copied and a terminator is always written; the count
        // answered leaves it out. The text "Player" in a 4-slot buffer gives "Pla" and 3.
        case WM_GETTEXT: {
            auto* out = reinterpret_cast<LPWSTR>(lparam);
            if (!out || wparam == 0) return 0;
            std::size_t n = std::min<std::size_t>(w->text.size(), wparam - 1);
            std::copy_n(w->text.c_str(), n, out);
            out[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
        // ICON_BIG picks the big slot and any other wparam the small one. The host hears only of a
        // real change, and the old icon is answered.
        case WM_SETICON: {
            HICON& slot = wparam == ICON_BIG ? w->icon_big : w->icon_small;
            HICON old = slot;
            slot = reinterpret_cast<HICON>(lparam);
            if (old != slot) notify_host(hwnd);
            return reinterpret_cast<LRESULT>(old);
        }
        case WM_GETICON: return reinterpret_cast<LRESULT>(wparam == ICON_BIG ? w->icon_big : w->icon_small);
        default: return 0;
    }
}

namespace win32::detail {

// DefWindowProc runs a loop of its own while the mouse moves or sizes a window: the window holds
// the capture, every mouse move places it, the button's release ends it and Escape puts it back.
void track_move_size(HWND hwnd, WPARAM edge, POINT start) {
    auto w = find_window(hwnd);
    if (!w) return;
    // When the host takes the move or size itself, this loop does not run.
    if (w->queue->host && w->queue->host->begin_move_size(hwnd, edge, start)) return;
    // Limits start at the system minimum track size and the virtual screen size; only sizing lets
    // the window change them through WM_GETMINMAXINFO.
    MINMAXINFO mm{};
    mm.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    mm.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    if (edge != 0) SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    RECT original;
    // Every position is worked out from this starting rectangle and the press point, not step by
    // step. That way Escape can put the window back exactly.
    GetWindowRect(hwnd, &original);
    SetCapture(hwnd);
    SendMessageW(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    auto apply = [&](POINT p) {
        const LONG dx = p.x - start.x, dy = p.y - start.y;
        RECT r = original;
        if (edge == 0) {
            OffsetRect(&r, dx, dy);
        } else {
            const bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
            const bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
            const bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
            const bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
            // The maximum is raised to the minimum when smaller, which std::clamp needs. For
            // example, a width of 300 dragged 50 to the right on the left edge with a minimum of
            // 100 gives 250, and the right edge stays.
            auto limit = [](LONG size, LONG min, LONG max) { return std::clamp(size, min, std::max(min, max)); };
            if (left) r.left = r.right - limit(width(original) - dx, mm.ptMinTrackSize.x, mm.ptMaxTrackSize.x);
            if (right) r.right = r.left + limit(width(original) + dx, mm.ptMinTrackSize.x, mm.ptMaxTrackSize.x);
            if (top) r.top = r.bottom - limit(height(original) - dy, mm.ptMinTrackSize.y, mm.ptMaxTrackSize.y);
            if (bottom) r.bottom = r.top + limit(height(original) + dy, mm.ptMinTrackSize.y, mm.ptMaxTrackSize.y);
        }
        SetWindowPos(hwnd, nullptr, r.left, r.top, width(r), height(r), SWP_NOZORDER | SWP_NOACTIVATE);
    };
    MSG m;
    for (;;) {
        // The loop also ends when the window is destroyed or the capture passes elsewhere, even
        // mid-drag.
        if (!IsWindow(hwnd) || GetCapture() != hwnd) break;
        BOOL got = GetMessageW(&m, nullptr, 0, 0);
        // This loop has taken the quit message, so it is posted again for the caller's own message
        // loop.
        if (got == 0) {
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (got < 0) break;
        // Only this window's moves and its button release move it. Escape from any window cancels,
        // other mouse input is dropped, and everything else is dispatched as usual.
        if (m.hwnd == hwnd && m.message == WM_MOUSEMOVE) {
            apply(m.pt);
        } else if (m.hwnd == hwnd && m.message == WM_LBUTTONUP) {
            apply(m.pt);
            break;
        } else if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
            // Cancelling restores the starting rectangle.
            SetWindowPos(hwnd, nullptr, original.left, original.top, width(original), height(original),
                         SWP_NOZORDER | SWP_NOACTIVATE);
            break;
        } else if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) {
            // Other mouse input belongs to the move.
        } else {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    // The capture is let go only if still held, and WM_EXITSIZEMOVE goes only to a window that
    // still exists.
    if (GetCapture() == hwnd) ReleaseCapture();
    if (IsWindow(hwnd)) SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

namespace {

bool in_window(const Window& w, POINT screen) {
    RECT r = screen_rect(w);
    if (!PtInRect(&r, screen)) return false;
    // A region is tested in window-relative coordinates, with the window's top-left corner at 0,0.
    if (w.region) return w.region->contains(POINT{screen.x - r.left, screen.y - r.top});
    return true;
}

enum class Walk { go_on, blocked };

// Windows at the point, in the order in which the hit test passes on: the deepest window first,
// then the windows beneath it (its lower siblings, then its parent), top-level windows last.
Walk candidates(HWND hwnd, POINT screen, std::vector<HWND>& out) {
    // An invisible window, one being destroyed, or one the point misses is passed over together
    // with its children. A disabled top-level window blocks the whole walk, while a disabled child
    // only drops out with its children.
    auto w = find_window(hwnd);
    if (!w || !w->visible || w->destroying || !in_window(*w, screen)) return Walk::go_on;
    // A disabled window takes no input, and neither does anything inside it.
    if (!w->enabled) return w->parent ? Walk::go_on : Walk::blocked;
    // Children are added before their parent, so deeper windows come first. A copy of the child
    // list is walked, and a child's result is not checked.
    for (HWND c : std::vector<HWND>(w->children)) candidates(c, screen, out);
    out.push_back(hwnd);
    return Walk::go_on;
}

}  // namespace

std::vector<HWND> windows_at(POINT screen) {
    std::vector<HWND> out;
    // The first blocked top-level window ends the walk, so windows beneath it are never
    // candidates.
    for (HWND h : top_level_windows())
        if (candidates(h, screen, out) == Walk::blocked) break;
    return out;
}

std::optional<MSG> route_input(ThreadQueue& q, const InputEvent& e) {
    MSG m{};
    m.time = static_cast<DWORD>(GetTickCount64());
    m.pt = e.screen;
    const bool mouse = e.message >= WM_MOUSEFIRST && e.message <= WM_MOUSELAST;
    if (!mouse) {
        // The thread's keyboard state follows the keys as it takes them.
        if (e.virtual_key < q.keys_down.size()) {
            // Only key-down messages mark a key as down; up messages clear it.
            q.keys_down[e.virtual_key] = e.message == WM_KEYDOWN || e.message == WM_SYSKEYDOWN;
        }
        // Keys go to the focus window, or to the active one when nothing has focus. With no live
        // target the event is dropped.
        HWND target = q.focus ? q.focus : q.active;
        if (!target || !IsWindow(target)) return std::nullopt;
        m.hwnd = target;
        m.message = e.message;
        m.wParam = e.virtual_key;
        // The repeat count is 1, and key-up messages also set the previous-state and transition
        // bits.
        m.lParam = e.message == WM_KEYUP || e.message == WM_SYSKEYUP ? static_cast<LPARAM>(0xC0000001) : 1;
        m.lPrivate = e.character;
        m.pt = q.last.pt;
        return m;
    }
    const LPARAM screen_l = POINTTOLPARAM(e.screen);
    q.pointer = e.screen;
    // A window holding the capture takes every mouse message as client input in its own client
    // coordinates, with no hit test.
    if (q.capture && IsWindow(q.capture)) {
        POINT c = e.screen;
        ScreenToClient(q.capture, &c);
        return MSG{q.capture, e.message, e.keys, POINTTOLPARAM(c), m.time, e.screen, 0};
    }
    HWND target = nullptr;
    LRESULT hit = HTNOWHERE;
    // The search runs from the deepest window, and HTTRANSPARENT passes on to the next one. The
    // first window of another thread ends the search with no target.
    for (HWND h : windows_at(e.screen)) {
        auto w = find_window(h);
        if (!w || w->queue.get() != &q) break;
        hit = SendMessageW(h, WM_NCHITTEST, 0, screen_l);
        if (hit != HTTRANSPARENT) {
            target = h;
            break;
        }
    }
    if (!target || !IsWindow(target) || hit == HTERROR) return std::nullopt;
    // WM_SETCURSOR carries the hit code in the low word and the mouse message in the high word.
    // The window may be destroyed while handling it, hence the check after.
    SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                 MAKELPARAM(static_cast<WORD>(static_cast<short>(hit)), static_cast<WORD>(e.message)));
    if (!IsWindow(target)) return std::nullopt;
    if (hit == HTCLIENT) {
        POINT c = e.screen;
        ScreenToClient(target, &c);
        return MSG{target, e.message, e.keys, POINTTOLPARAM(c), m.time, e.screen, 0};
    }
    // The wheel outside the client area is dropped.
    if (e.message == WM_MOUSEWHEEL) return std::nullopt;
    // The non-client twin of the message: WM_NCMOUSEMOVE for WM_MOUSEMOVE, and so on.
    const UINT nc = e.message - (WM_MOUSEMOVE - WM_NCMOUSEMOVE);
    return MSG{target, nc, static_cast<WPARAM>(hit), screen_l, m.time, e.screen, 0};
}

// Picks the queue that will take an event. Keys always go to the caller's thread, and mouse input
// goes to the caller's thread while it holds a capture.
std::shared_ptr<ThreadQueue> input_queue_for(const InputEvent& e) {
    const bool mouse = e.message >= WM_MOUSEFIRST && e.message <= WM_MOUSELAST;
    if (!mouse) return current_queue();
    // A window that holds the capture takes the mouse wherever it is.
    auto mine = current_queue();
    if (mine->capture && IsWindow(mine->capture)) return mine;
    // Where no window is, the caller's thread takes it: the window that holds the capture when
    // it is taken (a move or size that the press started) gets it.
    auto at = windows_at(e.screen);
    // Otherwise the deepest window at the point decides through its thread's queue.
    auto w = at.empty() ? nullptr : find_window(at.front());
    return w ? w->queue : mine;
}

}  // namespace win32::detail

short GetKeyState(int virtual_key) {
    auto q = current_queue();
    if (virtual_key < 0 || static_cast<std::size_t>(virtual_key) >= q->keys_down.size()) return 0;
    // Only the down bit 0x8000 is ever reported, and a key outside the table reads as up.
    return q->keys_down[static_cast<std::size_t>(virtual_key)] ? static_cast<short>(0x8000) : 0;
}

BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
    // Only messages for the dialog or one of its children are taken, and each one taken is
    // dispatched here.
    if (msg == nullptr || dialog == nullptr || !IsWindow(dialog) || msg->hwnd == nullptr) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    // Escape and Enter become IDCANCEL and IDOK clicks sent to the dialog. This happens unless the
    // control's WM_GETDLGCODE answer includes DLGC_WANTMESSAGE.
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) {
        const LRESULT wants = SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        if ((wants & DLGC_WANTMESSAGE) == 0) {
            const WORD command = msg->wParam == VK_ESCAPE ? IDCANCEL : IDOK;
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
            return TRUE;
        }
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

HWND WindowFromPoint(POINT point) {
    for (HWND h : windows_at(point)) {
        auto w = find_window(h);
        if (!w) continue;
        // Only a window of this thread is asked; one of another thread counts as hit.
        if (w->queue != current_queue()) return h;
        // A window of this thread that answers HTTRANSPARENT passes the point on to the next
        // window.
        if (SendMessageW(h, WM_NCHITTEST, 0, POINTTOLPARAM(point)) != HTTRANSPARENT) return h;
    }
    return nullptr;
}

namespace win32 {

namespace {
// The event goes into the chosen queue under its lock, and that thread is woken after the lock is
// released.
bool post_input(const InputEvent& e) {
    auto q = input_queue_for(e);
    if (!q) return false;
    {
        std::lock_guard<std::mutex> lk(q->lock);
        q->input.push_back(e);
    }
    detail::wake(*q);
    return true;
}
}  // namespace

bool post_mouse_input(UINT message, POINT screen, WPARAM keys) {
    // Anything but a mouse message is refused.
    if (message < WM_MOUSEFIRST || message > WM_MOUSELAST) return false;
    InputEvent e;
    e.message = message;
    e.screen = screen;
    e.keys = keys;
    return post_input(e);
}

bool post_key_input(UINT message, UINT virtual_key, wchar_t character) {
    if (message != WM_KEYDOWN && message != WM_KEYUP && message != WM_SYSKEYDOWN && message != WM_SYSKEYUP) return false;
    auto q = current_queue();
    // Keys are refused when the caller's thread has neither a focus nor an active window.
    if (!q->focus && !q->active) return false;
    InputEvent e;
    e.message = message;
    e.virtual_key = virtual_key;
    e.character = character;
    return post_input(e);
}

}  // namespace win32
