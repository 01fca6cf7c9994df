// What the shell does on the desktop: a file shown selected in the file manager, a path's "file:"
// address. GLib speaks both (shell_desktop.cpp), so they belong to the windows' library, not to the
// kernel's (shell.h, whose item lists they take).
#pragma once

#include "platform/win32/shell.h"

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
