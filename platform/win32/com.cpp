/*
 * Keeps per-thread COM apartment state in thread-local counters: the first CoInitializeEx fixes
 * the model, later ones only nest. Task memory is malloc and free.
 */
#include "platform/win32/com.h"

#include <cstdlib>

namespace {
thread_local int apartment_depth = 0;
thread_local DWORD apartment_model = 0;
}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD co_init) {
    // Only the apartment bit decides the model, so any other flag bits are ignored here.
    DWORD model = co_init & COINIT_APARTMENTTHREADED;
    if (apartment_depth > 0) {
        if (model != apartment_model) return RPC_E_CHANGED_MODE;
        ++apartment_depth;
        return S_FALSE;
    }
    apartment_model = model;
    apartment_depth = 1;
    return S_OK;
}

void CoUninitialize() {
    if (apartment_depth > 0) --apartment_depth;
}

int CoApartmentDepth() { return apartment_depth; }

// A zero-byte request still asks malloc for one byte.
LPVOID CoTaskMemAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(LPVOID block) { std::free(block); }
