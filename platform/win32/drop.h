// Files dropped on a window: WM_DROPFILES with a drop handle that the window reads and frees.
// Paths have no length limit: ask DragQueryFileW for the length first when a buffer may be short.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/window.h"

// Sets or clears WS_EX_ACCEPTFILES.
void DragAcceptFiles(HWND hwnd, BOOL accept);
// index 0xFFFFFFFF: the number of files. With no buffer: the length of that path (without the
// terminator). Else copies at most size - 1 characters and a terminator; answers how many were
// copied (0 for an index past the end).
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size);
// Where the files were dropped, in the client coordinates of the window that took them.
BOOL DragQueryPoint(HDROP drop, LPPOINT point);
void DragFinish(HDROP drop);

namespace win32 {
// What a file manager's drop at a screen point does: the deepest window there that accepts files
// (itself or its nearest parent with WS_EX_ACCEPTFILES) gets WM_DROPFILES posted. False when no
// window there accepts files.
bool drop_files(POINT screen, std::vector<std::wstring> paths);
// How many drop handles are not finished yet.
std::size_t open_drops();
}  // namespace win32
