/*
 * Keeps each drop's paths and client point in a locked handle table. drop_files finds the
 * accepting window, adds an entry and posts WM_DROPFILES with the handle as wParam. The window
 * reads the entry through DragQueryFileW and DragQueryPoint and frees it with DragFinish.
 * open_drops counts the entries that are still in the table.
 */
#include "platform/win32/drop.h"

#include <algorithm>

#include "platform/win32/handle_table.h"
#include "platform/win32/user_internal.h"

namespace {

struct Drop {
    std::vector<std::wstring> paths;
    POINT client{};
};

win32::HandleTable<Drop>& drops() {
    static auto* d = new win32::HandleTable<Drop>(0x40010);
    return *d;
}

}  // namespace

void DragAcceptFiles(HWND hwnd, BOOL accept) {
    LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, accept ? (ex | WS_EX_ACCEPTFILES) : (ex & ~static_cast<LONG_PTR>(WS_EX_ACCEPTFILES)));
}

// A short buffer is cut without notice. For a 10-character path and size 5, four characters and a
// terminator are copied and 4 is returned.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size) {
    std::lock_guard<std::mutex> lk(drops().lock());
    const Drop* d = drops().find_locked(drop);
    if (!d) return 0;
    const auto& paths = d->paths;
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(paths.size());
    if (index >= paths.size()) return 0;
    const std::wstring& p = paths[index];
    if (!buffer) return static_cast<UINT>(p.size());
    if (size == 0) return 0;
    const std::size_t n = std::min<std::size_t>(p.size(), size - 1);
    std::copy_n(p.c_str(), n, buffer);
    buffer[n] = 0;
    return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, LPPOINT point) {
    std::lock_guard<std::mutex> lk(drops().lock());
    const Drop* d = drops().find_locked(drop);
    if (!d || !point) return FALSE;
    *point = d->client;
    return TRUE;
}

void DragFinish(HDROP drop) {
    std::lock_guard<std::mutex> lk(drops().lock());
    drops().erase_locked(drop);
}

namespace win32 {

// Climbs from the deepest window at the point through its parents until one carries
// WS_EX_ACCEPTFILES.
bool drop_files(POINT screen, std::vector<std::wstring> paths) {
    HWND target = WindowFromPoint(screen);
    while (target && !(GetWindowLongPtrW(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES))
        target = GetAncestor(target, GA_PARENT);
    if (!target) return false;
    POINT client = screen;
    ScreenToClient(target, &client);
    // The table lock is released before posting, and DragFinish takes the lock again itself.
    HDROP handle;
    {
        std::lock_guard<std::mutex> lk(drops().lock());
        handle = reinterpret_cast<HDROP>(drops().add_locked(Drop{std::move(paths), client}));
    }
    // If posting fails, the handle is freed so it does not stay counted by open_drops.
    if (!PostMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(handle), 0)) {
        DragFinish(handle);
        return false;
    }
    return true;
}

std::size_t open_drops() {
    std::lock_guard<std::mutex> lk(drops().lock());
    return drops().size_locked();
}

}  // namespace win32
