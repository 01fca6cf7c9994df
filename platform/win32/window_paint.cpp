// Painting requests: invalid areas, UpdateWindow, BeginPaint and EndPaint. See platform/win32/window.h.
#include "platform/win32/gdi.h"
#include "platform/win32/window_internal.h"

using namespace win32::detail;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    auto w = find_window(hwnd);
    if (!w) return FALSE;
    // The invalid area is clipped to the client area in client coordinates. With a 100x50 client,
    // {90,40,200,200} becomes {90,40,100,50}, and a rectangle wholly outside changes nothing yet
    // still answers TRUE.
    RECT all{0, 0, width(w->client), height(w->client)};
    RECT r = rect ? *rect : all;
    if (!IntersectRect(&r, &r, &all)) return TRUE;
    // The area is one bounding rectangle, so {0,0,10,10} and {50,50,60,60} become {0,0,60,60}.
    if (w->update)
        UnionRect(&*w->update, &*w->update, &r);
    else
        w->update = r;
    w->erase = w->erase || erase;
    // The window's queue is woken so its loop can produce the paint.
    win32::detail::wake(*w->queue);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    auto w = find_window(hwnd);
    if (!w) return FALSE;
    if (!rect) {
        w->update.reset();
        w->erase = false;
        return TRUE;
    }
    // The invalid area is kept as one rectangle: validating part of it keeps all of it unless
    // the part covers it.
    if (w->update) {
        RECT both;
        // Only a rectangle covering the whole invalid area clears it, and the erase flag stays set
        // in that case.
        if (IntersectRect(&both, &*w->update, rect) && EqualRect(&both, &*w->update)) w->update.reset();
    }
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
    auto w = find_window(hwnd);
    if (!w || !w->update) {
        if (rect) SetRectEmpty(rect);
        return FALSE;
    }
    if (rect) *rect = *w->update;
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    auto w = find_window(hwnd);
    if (!w) return FALSE;
    // The paint is sent directly, and only when there is an invalid area.
    if (w->update) SendMessageW(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    auto w = find_window(hwnd);
    if (!w || !paint) return nullptr;
    *paint = PAINTSTRUCT{};
    paint->rcPaint = w->update.value_or(RECT{0, 0, 0, 0});
    paint->fErase = w->erase ? TRUE : FALSE;
    // fErase is recorded before WM_ERASEBKGND is sent, and the invalid area is still set while the
    // handler runs.
    if (w->erase) SendMessageW(hwnd, WM_ERASEBKGND, 0, 0);
    // The area is cleared before the context opens, so an invalidation made while painting starts
    // a new area for a later paint.
    w->update.reset();
    w->erase = false;
    paint->hdc = open_paint_context(hwnd, paint->rcPaint);
    return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
    // A null paint structure is accepted and closes nothing.
    if (paint) close_context(paint->hdc);
    return TRUE;
}
