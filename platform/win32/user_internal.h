// State shared by the message loop, the windows and the input routing. Not for other callers.
//
// Locks: `table_lock()` guards the window table, the top-level z-order and the classes; a
// queue's own `lock` guards what other threads may touch (posted, input and sent messages, the
// quit flag). When both are held, the table lock is taken first. No lock is held while a window
// procedure, a timer procedure or a hook runs.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/region.h"
#include "platform/win32/window.h"
#include "platform/win32/window_host.h"

namespace win32::detail {

// Also for the files that take this namespace in from outside win32 (using namespace).
using win32::height;
using win32::width;

struct ThreadQueue;

enum class ShowState { normal, minimized, maximized };

struct Window {
    HWND handle = nullptr;
    std::wstring class_name;
    WNDPROC proc = nullptr;
    UINT class_style = 0;
    HCURSOR class_cursor = nullptr;
    HICON class_icon = nullptr;
    HINSTANCE instance = nullptr;
    DWORD style = 0;
    DWORD ex_style = 0;
    std::wstring text;
    HWND parent = nullptr;        // a child's parent
    HWND owner = nullptr;         // a top-level window's owner
    std::vector<HWND> children;   // the top of the z-order first
    RECT rect{};                  // a child: in the parent's client coordinates; else screen
    RECT client{};                // the client area, relative to rect's top-left corner
    RECT normal_rect{};           // where a minimised or maximised window returns to
    ShowState show = ShowState::normal;
    bool maximize_on_restore = false;  // minimised from the maximised state
    bool visible = false;
    bool enabled = true;
    bool created = false;         // WM_NCCREATE has been sent
    bool destroying = false;
    LONG_PTR id = 0;
    LONG_PTR user_data = 0;
    HICON icon_big = nullptr;
    HICON icon_small = nullptr;
    std::optional<RECT> update;   // the invalid area, client coordinates
    bool erase = false;
    std::optional<Region> region; // the window's region (window coordinates), owned by it
    std::shared_ptr<ThreadQueue> queue;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT period_ms = 0;
    TIMERPROC proc = nullptr;
    sysclock::ticks due = 0;
};

struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<ThreadQueue> sender;
};

struct InputEvent {
    UINT message = 0;
    POINT screen{};
    WPARAM keys = 0;
    UINT virtual_key = 0;
    wchar_t character = 0;
};

struct ThreadQueue {
    DWORD thread_id = 0;

    // Guarded by `lock`.
    std::mutex lock;
    std::deque<MSG> posted;
    std::deque<InputEvent> input;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quit_code = 0;
    std::shared_ptr<MessageDriver> driver;

    // The owning thread only.
    std::vector<Timer> timers;
    UINT_PTR next_thread_timer = 1;
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    std::vector<std::pair<HHOOK, HOOKPROC>> cbt_hooks;
    MSG last{};
    POINT pointer{};  // where the last mouse input was, on the screen
    std::array<bool, 256> keys_down{};  // by virtual key, as of the key input taken last
    std::shared_ptr<WindowHost> host;
};

std::mutex& table_lock();
// The calling thread's queue, made on first use.
std::shared_ptr<ThreadQueue> current_queue();
// Null for a handle that is not (or no longer) a window.
std::shared_ptr<Window> find_window(HWND hwnd);
std::shared_ptr<Window> find_window_locked(HWND hwnd);
// The top-level windows, the top of the z-order first.
std::vector<HWND> top_level_windows();
// The windows of a queue's thread, in creation order.
std::vector<std::shared_ptr<Window>> thread_windows(const ThreadQueue& queue);

void wake(ThreadQueue& queue);

// The window's rectangle in screen coordinates, and its client area's origin on the screen.
RECT screen_rect(const Window& w);
POINT client_origin(const Window& w);

// Takes an input event: hit test, cursor, and the message to answer; nothing when no window
// takes it.
std::optional<MSG> route_input(ThreadQueue& queue, const InputEvent& event);
// The windows at a screen point in the order the hit test passes on: the deepest first, then the
// ones beneath it.
std::vector<HWND> windows_at(POINT screen);
// The thread's queue that input at a screen point (or for the focus) is meant for.
std::shared_ptr<ThreadQueue> input_queue_for(const InputEvent& event);

// Drops the timers and the queued messages of a window that is going away, and its region.
void forget_window_messages(HWND hwnd);
void forget_window_region(HWND hwnd);

// The thread's first window with an invalid area (matching the filter), if any.
HWND window_to_paint(const ThreadQueue& queue, HWND filter);

// Tells the thread's window host that a top-level window changed (nothing for a child window).
void notify_host(HWND hwnd);

// Runs a loop for moving (edge 0) or sizing (edge WMSZ_*) a window by the mouse, until the
// button goes up.
void track_move_size(HWND hwnd, WPARAM edge, POINT start);

}  // namespace win32::detail
