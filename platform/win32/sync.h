// Events, waits and threads with Windows semantics. Every time-out follows platform/win32/clock.h.
//
// - CreateEventW: manual-reset (stays signalled until ResetEvent) or auto-reset (a satisfied wait
//   consumes the signal). Named events are not supported (null result, ERROR_NOT_SUPPORTED).
// - WaitForMultipleObjects, any-of: answers WAIT_OBJECT_0 + the lowest index that is signalled
//   and consumes that one object only (when it is an auto-reset event). All-of: waits until all
//   are signalled at once, then consumes every auto-reset event among them.
// - CreateMutexW makes named mutexes only, which no wait takes: a name that another handle holds
//   (in any process) answers a handle of its own with ERROR_ALREADY_EXISTS. The name lives as a
//   lock file in the runtime folder ($XDG_RUNTIME_DIR, else /tmp), held while a handle is open.
// - A thread handle is signalled when the thread has returned; GetExitCodeThread then gives its
//   result (STILL_ACTIVE before).
#pragma once

#include <cstddef>

#include "platform/win32/win_types.h"

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using SIZE_T = std::size_t;
using LPDWORD = DWORD*;
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~static_cast<std::size_t>(0));

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Without a name, or initially owned: null (ERROR_NOT_SUPPORTED).
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);
BOOL CloseHandle(HANDLE object);

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD milliseconds);
void Sleep(DWORD milliseconds);

// Flags other than 0 are refused (ERROR_INVALID_PARAMETER); the stack size is not used.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD thread_id);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
DWORD GetCurrentThreadId();

// Atomic reference counting as COM objects do it; both answer the new value.
inline LONG InterlockedIncrement(LONG volatile* addend) {
    return __atomic_add_fetch(const_cast<LONG*>(addend), 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* addend) {
    return __atomic_sub_fetch(const_cast<LONG*>(addend), 1, __ATOMIC_SEQ_CST);
}
