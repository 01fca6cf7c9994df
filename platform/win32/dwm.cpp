/*
 * Keeps an atomic composition flag that the driver sets, and a per-window map of frame margins
 * under a mutex. DwmExtendFrameIntoClientArea stores margins only while composition is on.
 * frame_extension reads them back for drawing.
 */
#include "platform/win32/dwm.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {

std::atomic<bool> composition{false};

struct Extensions {
    std::mutex lock;
    std::map<HWND, MARGINS> margins;
};
Extensions& extensions() {
    static auto* e = new Extensions;
    return *e;
}

}  // namespace

HRESULT DwmIsCompositionEnabled(BOOL* enabled) {
    if (enabled == nullptr) return E_INVALIDARG;
    *enabled = composition.load() ? TRUE : FALSE;
    return S_OK;
}

HRESULT DwmExtendFrameIntoClientArea(HWND hwnd, const MARGINS* margins) {
    if (margins == nullptr || !IsWindow(hwnd)) return E_INVALIDARG;
    // Nothing is stored while composition is off, so turning it on later does not bring back
    // earlier requests.
    if (!composition.load()) return E_FAIL;
    std::lock_guard<std::mutex> lk(extensions().lock);
    auto& all = extensions().margins;
    // Windows that are gone leave their entries here; drop them as new ones come.
    for (auto it = all.begin(); it != all.end();) it = IsWindow(it->first) ? std::next(it) : all.erase(it);
    // A later call replaces the window's earlier margins.
    all[hwnd] = *margins;
    return S_OK;
}

namespace win32 {

void set_desktop_composition(bool enabled) { composition.store(enabled); }

std::optional<MARGINS> frame_extension(HWND hwnd) {
    // Checked first because an entry for a destroyed window can remain until the next extend
    // prunes it.
    if (!IsWindow(hwnd)) return std::nullopt;
    std::lock_guard<std::mutex> lk(extensions().lock);
    auto it = extensions().margins.find(hwnd);
    if (it == extensions().margins.end()) return std::nullopt;
    return it->second;
}

}  // namespace win32
