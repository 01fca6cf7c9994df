// Focus, activation and mouse capture. See platform/win32/window.h.
#include "platform/win32/window_internal.h"

using namespace win32::detail;

// Null clears the focus. Any other handle must be a window of the calling thread's queue.
HWND SetFocus(HWND hwnd) {
    auto q = current_queue();
    HWND old = q->focus;
    if (hwnd) {
        auto w = find_window(hwnd);
        if (!w || w->queue != q) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    if (old == hwnd) return old;
    // The new focus is stored before any message, so the old window's WM_KILLFOCUS handler already
    // sees it through GetFocus.
    q->focus = hwnd;
    if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // If the WM_KILLFOCUS handler moved the focus elsewhere, hwnd no longer has it and gets no
    // WM_SETFOCUS.
    if (hwnd && q->focus == hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() { return current_queue()->focus; }

HWND SetActiveWindow(HWND hwnd) {
    auto q = current_queue();
    HWND old = q->active;
    // Activation goes to the root ancestor, so activating a child activates its top-level window.
    if (hwnd) hwnd = GetAncestor(hwnd, GA_ROOT);
    if (old == hwnd) return old;
    q->active = hwnd;
    if (old && IsWindow(old)) {
        SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
        SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    }
    if (hwnd) {
        SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0);
        SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    }
    return old;
}

HWND GetActiveWindow() { return current_queue()->active; }
// Succeeds when the active window changed, and also when hwnd was already the active window.
BOOL SetForegroundWindow(HWND hwnd) { return SetActiveWindow(hwnd) != hwnd || GetActiveWindow() == hwnd; }
HWND GetForegroundWindow() { return GetActiveWindow(); }

HWND SetCapture(HWND hwnd) {
    auto q = current_queue();
    HWND old = q->capture;
    // An invalid handle changes nothing and returns the current holder.
    if (!IsWindow(hwnd)) return old;
    q->capture = hwnd;
    // Only a previous holder other than the new one is told it lost the capture.
    if (old && old != hwnd && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture() {
    auto q = current_queue();
    HWND old = q->capture;
    q->capture = nullptr;
    if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() { return current_queue()->capture; }
