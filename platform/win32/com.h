// COM apartment bookkeeping and task memory.
#pragma once

#include <cstddef>

#include "platform/win32/win_types.h"

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// First call on a thread: S_OK; further calls with the same model: S_FALSE (each must be
// balanced by CoUninitialize); another model: RPC_E_CHANGED_MODE.
HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
void CoUninitialize();
// How many unbalanced successful CoInitializeEx calls this thread has made.
int CoApartmentDepth();

LPVOID CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(LPVOID block);
