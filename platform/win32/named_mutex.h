// The named mutexes' side of CloseHandle (see CreateMutexW in platform/win32/sync.h).
#pragma once

#include "platform/win32/win_types.h"

namespace win32 {

// Closes a named mutex's handle; false when `handle` is none. CloseHandle calls it under the
// kernel's lock: it takes only its own table's lock, never the kernel's.
bool close_named_mutex(HANDLE handle);

}  // namespace win32
