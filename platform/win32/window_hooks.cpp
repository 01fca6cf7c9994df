// The computer-based-training hook that sees every window's creation. See platform/win32/window.h.
#include <algorithm>
#include <atomic>

#include "platform/win32/window_internal.h"

using namespace win32::detail;

namespace {

std::atomic<std::uintptr_t> next_hook{0x20010};

}  // namespace

HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE, DWORD thread_id) {
    auto q = current_queue();
    if (kind != WH_CBT || !proc || (thread_id != 0 && thread_id != q->thread_id)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HHOOK h = reinterpret_cast<HHOOK>(next_hook.fetch_add(4));
    q->cbt_hooks.emplace_back(h, proc);
    return h;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
    auto q = current_queue();
    auto it = std::find_if(q->cbt_hooks.begin(), q->cbt_hooks.end(), [&](const auto& e) { return e.first == hook; });
    if (it == q->cbt_hooks.end()) {
        SetLastError(1404);  // ERROR_INVALID_HOOK_HANDLE
        return FALSE;
    }
    q->cbt_hooks.erase(it);
    return TRUE;
}

LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) {
    // Every hook of the thread is called in turn by the caller of the hooks.
    return 0;
}
