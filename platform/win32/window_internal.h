// What the files of the window objects share (window.cpp and the window_*.cpp files beside it).
// Not for other callers: the rest of the layer goes through platform/win32/user_internal.h.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/user_internal.h"

namespace win32::detail {

struct ClassEntry {
    WNDCLASSW wc{};
    std::wstring name;  // the registered spelling; wc.lpszClassName points here
};

struct Table {
    std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows;
    std::uintptr_t next = 0x10010;
    std::vector<HWND> top_level;  // z-order, top first
    std::map<std::wstring, std::unique_ptr<ClassEntry>> classes;  // by folded name
    std::map<ATOM, std::wstring> atoms;
    ATOM next_atom = 0xC000;
};

// The window table and the classes; guarded by table_lock().
Table& table();
// The class behind a name (or an atom written as a name); the caller holds table_lock().
ClassEntry* find_class_locked(LPCWSTR name);
// The window behind a handle, or null with ERROR_INVALID_WINDOW_HANDLE.
std::shared_ptr<Window> window_or_error(HWND hwnd);

// Asks the window for its client area after its rectangle changed.
void calc_client(Window& w);
void send_size_and_move(Window& w, bool sized, bool moved);
// What a child window covered of its parent shows the parent again: the parent paints it.
void expose_parent(const Window& w, const RECT& covered);
MINMAXINFO min_max_info(Window& w);

}  // namespace win32::detail
