// Cursors: the system's cursors by their ids, and the thread's cursor. See platform/win32/window.h.
#include "platform/win32/window_internal.h"

using namespace win32::detail;

namespace {

HCURSOR system_cursor(WORD id) { return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(0x70000 + id)); }

thread_local HCURSOR current_cursor = nullptr;

}  // namespace

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (!instance && IS_INTRESOURCE(name)) {
        const WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        for (LPCWSTR known : {IDC_ARROW, IDC_IBEAM, IDC_WAIT, IDC_CROSS, IDC_SIZENWSE, IDC_SIZENESW, IDC_SIZEWE, IDC_SIZENS,
                              IDC_SIZEALL, IDC_NO, IDC_HAND})
            if (known == name) return system_cursor(id);
    }
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old = current_cursor;
    current_cursor = cursor;
    // Told even when it stays: the window under the pointer may be another one than before.
    if (auto host = current_queue()->host) host->cursor_changed(cursor);
    return old;
}

HCURSOR GetCursor() { return current_cursor; }

WORD cursor_id(HCURSOR cursor) {
    auto v = reinterpret_cast<std::uintptr_t>(cursor);
    return (v > 0x70000 && v < 0x80000) ? static_cast<WORD>(v - 0x70000) : 0;
}
