// A window system under this layer's windows. Without one (headless) the windows are data only;
// a host shows the top-level windows of its thread on a real screen, shows what they paint and
// feeds the screen's input back through win32::post_mouse_input and post_key_input.
//
// The layer calls the host on the thread of the window concerned, after the change is made; the
// host reads what it needs through the window functions (GetWindowRect, IsWindowVisible,
// IsIconic, IsZoomed, GetWindowRgn, GetWindowTextW, ...) and must not destroy windows from inside
// a call.
#pragma once

#include <memory>

#include "platform/win32/window.h"

namespace win32 {

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // A top-level window was created, shown or hidden, moved or sized, minimised, maximised or
    // restored, enabled or disabled, or got another region or title.
    virtual void top_level_changed(HWND hwnd) = 0;
    // A top-level window is being destroyed; its handle is valid until the call returns.
    virtual void top_level_destroyed(HWND hwnd) = 0;
    // Part of a top-level window's surface (platform/win32/gdi.h) was painted; window coordinates.
    virtual void surface_painted(HWND hwnd, const RECT& area) = 0;
    // SetCursor set the cursor (the same one again as well), for the window under the pointer.
    virtual void cursor_changed(HCURSOR cursor) = 0;
    // The mouse starts moving (edge 0) or sizing (edge WMSZ_*) a top-level window from a screen
    // point. True: the host moves or sizes it itself and reports the rectangles it takes through
    // SetWindowPos; false: the layer's own loop does it.
    virtual bool begin_move_size(HWND hwnd, WPARAM edge, POINT start) = 0;
};

// The calling thread's host; null makes the thread headless again.
void set_window_host(std::shared_ptr<WindowHost> host);

}  // namespace win32
