// Module, path and shell-folder calls, and what the shell does on the desktop: a file shown
// selected in the file manager, a path's "file:" address.
#pragma once

#include "platform/win32/win_types.h"

inline constexpr int CSIDL_LOCAL_APPDATA = 0x001c;

// This shell's item lists are full paths.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PIDLIST_RELATIVE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using PCUITEMID_CHILD_ARRAY = const ITEMIDLIST* const*;

// The executable's path (module must be null). Cut at size - 1 characters with
// ERROR_INSUFFICIENT_BUFFER, as Windows does.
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

// Shows an item selected in the file manager. Only the form with no children is here (`folder`
// is the item itself; other forms answer E_NOTIMPL). The desktop's file manager service
// (org.freedesktop.FileManager1 on the session bus, whose address DBUS_SESSION_BUS_ADDRESS gives,
// else the user's socket $XDG_RUNTIME_DIR/bus; no bus is started for the purpose) is asked to
// show the item selected, without waiting for its answer; where there is no such service, the
// folder that holds the item opens with the desktop's default application (launcher.h). S_OK
// when either was done; E_FAIL when neither could be (a name without a folder, nothing started);
// E_INVALIDARG without an item.
HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT children, PCUITEMID_CHILD_ARRAY items,
                                   DWORD flags);

// The "file:" address of an absolute path, its name's bytes percent-encoded where an address
// needs it. `size` holds the characters of `url`; on return it holds the address's length, the
// zero not counted. E_POINTER, with the characters the address needs (the zero counted) in
// `size`, when it does not fit; E_INVALIDARG for a path that is not absolute.
HRESULT UrlCreateFromPathW(LPCWSTR path, LPWSTR url, DWORD* size, DWORD flags);
