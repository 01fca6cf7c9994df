// Desktop composition. Whether the desktop composes its windows is the window driver's to say
// (off until it says so); a window that extends its frame into its client area keeps the margins
// for the driver to draw.
#pragma once

#include <optional>

#include "platform/win32/window.h"

struct MARGINS {
    int cxLeftWidth;
    int cxRightWidth;
    int cyTopHeight;
    int cyBottomHeight;
};

HRESULT DwmIsCompositionEnabled(BOOL* enabled);
// E_INVALIDARG for a window that does not exist or null margins; E_FAIL while composition is off.
HRESULT DwmExtendFrameIntoClientArea(HWND hwnd, const MARGINS* margins);

namespace win32 {

void set_desktop_composition(bool enabled);
// The margins the window extended its frame by; nothing when it did not (or is gone).
std::optional<MARGINS> frame_extension(HWND hwnd);

}  // namespace win32
