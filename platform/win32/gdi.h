// Device contexts over cairo. Every top-level window has a surface of its own size (a cairo image
// surface, made when something first draws into it), and the device contexts of the window and
// of its children draw into it: what BeginPaint or GetDC answers is a context whose origin is the
// window's client origin, clipped to the window's client area inside its parents (without its
// children's areas for WS_CLIPCHILDREN) and, for BeginPaint, to the area being painted. When the
// context is released (EndPaint, ReleaseDC) the window host is told which part of the surface
// changed (platform/win32/window_host.h). When a top-level window changes size its surface
// follows, keeping what fits, and the window and its children are painted anew.
#pragma once

#include <cairo.h>

#include "platform/win32/window.h"

HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);

namespace win32 {

// The cairo context to draw with, made on first use; null for a handle that is not a device
// context. Valid until the device context is released.
cairo_t* cairo_context(HDC hdc);
// The surface of a top-level window, null until something drew into it. Valid until the window
// changes size or goes away.
cairo_surface_t* window_surface(HWND top_level);

}  // namespace win32

namespace win32::detail {
// For BeginPaint and EndPaint: a device context for painting `area` (client coordinates).
HDC open_paint_context(HWND hwnd, const RECT& area);
void close_context(HDC hdc);
// For the windows: a top-level window's size changed, or it is going away.
void top_level_resized(HWND hwnd);
void forget_surface(HWND hwnd);
}  // namespace win32::detail
