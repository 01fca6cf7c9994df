// Module, path and shell-folder calls. What the shell does on the desktop (a file shown selected in
// the file manager, a path's "file:" address) is in shell_desktop.h.
#pragma once

#include <string>

#include "platform/win32/win_types.h"

inline constexpr int CSIDL_LOCAL_APPDATA = 0x001c;

// This shell's item lists are full paths.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PIDLIST_RELATIVE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using PCUITEMID_CHILD_ARRAY = const ITEMIDLIST* const*;

// The executable's path (module must be null). Cut at size - 1 characters with
// ERROR_INSUFFICIENT_BUFFER, so that a caller can tell a path cut short and ask again.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
// Removes the last element and its separator; answers TRUE when something was removed.
BOOL PathRemoveFileSpecW(LPWSTR path);
// No file system here has short (8.3) names: always 0 with ERROR_NOT_SUPPORTED
// for an existing path and ERROR_FILE_NOT_FOUND for a missing one.
DWORD GetShortPathNameW(LPCWSTR long_path, LPWSTR short_path, DWORD size);

// CSIDL_LOCAL_APPDATA: $XDG_DATA_HOME, else $HOME/.local/share. The item list is freed with CoTaskMemFree.
HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, PIDLIST_ABSOLUTE* list);
// The path into a buffer of MAX_PATH characters: FALSE (and an empty text) for a longer one.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);
// The path into a buffer of `size` characters, the zero included: FALSE (and an empty text) when
// it does not fit, so that a caller can try a larger buffer.
enum GPFIDL_FLAGS { GPFIDL_DEFAULT = 0 };
BOOL SHGetPathFromIDListEx(PCIDLIST_ABSOLUTE list, PWSTR path, DWORD size, GPFIDL_FLAGS flags);

// The item list of a path, or null for none (a null or empty path). Freed with ILFree.
PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path);
void ILFree(PIDLIST_RELATIVE list);

namespace win32 {

// The target of a symbolic link as the link holds it, whatever its length; empty when it cannot
// be read.
std::string read_link(const char* link);
// The path an item list holds, whatever its length (SHGetPathFromIDListEx with a buffer as large
// as it takes); empty for no list.
std::wstring path_from_item_list(PCIDLIST_ABSOLUTE list);

}  // namespace win32
