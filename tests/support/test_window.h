// A window for tests: it records the messages it receives and lets a test answer some of them,
// everything else going to the default window procedure. Every TestWindow ends the calling
// thread's windows, timers and queued messages when it is destroyed, so cases do not leak into
// each other.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/window.h"

namespace testing_support {

struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

// What a test window does with a message: an answer, or nothing for the default handling.
using MessageHandler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

class MessageLog {
public:
    std::vector<Received> all;
    // The messages among `wanted` in the order received.
    std::vector<std::pair<HWND, UINT>> only(std::initializer_list<UINT> wanted) const {
        std::vector<std::pair<HWND, UINT>> r;
        for (const auto& m : all)
            for (UINT w : wanted)
                if (m.message == w) r.emplace_back(m.hwnd, m.message);
        return r;
    }
    std::vector<WPARAM> wparams(UINT message) const {
        std::vector<WPARAM> r;
        for (const auto& m : all)
            if (m.message == message) r.push_back(m.wparam);
        return r;
    }
    void clear() { all.clear(); }
};

inline LPCWSTR test_window_class() {
    static const LPCWSTR name = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            // The creation parameter carries the window's object until WM_NCCREATE stores it.
            if (m == WM_NCCREATE) {
                auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
                SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            }
            auto* self = reinterpret_cast<std::pair<MessageLog*, MessageHandler*>*>(GetWindowLongPtrW(h, GWLP_USERDATA));
            if (self) {
                self->first->all.push_back(Received{h, m, w, l});
                if (*self->second)
                    if (auto answer = (*self->second)(h, m, w, l)) return *answer;
            }
            return DefWindowProcW(h, m, w, l);
        };
        wc.lpszClassName = L"DorvexTestWindow";
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        RegisterClassW(&wc);
        return wc.lpszClassName;
    }();
    return name;
}

// Windows created through one Windows object share its log and its handler.
class Windows {
public:
    MessageLog log;
    MessageHandler handler;

    ~Windows() { win32::reset_thread_messages(); }

    HWND create(DWORD style, RECT r, HWND parent = nullptr, DWORD ex_style = 0, int id = 0) {
        return CreateWindowExW(ex_style, test_window_class(), L"test", style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, parent, reinterpret_cast<HMENU>(static_cast<LONG_PTR>(id)), nullptr,
                               &self_);
    }

private:
    std::pair<MessageLog*, MessageHandler*> self_{&log, &handler};
};

}  // namespace testing_support
