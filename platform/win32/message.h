// Messages, the per-thread message queue and thread-less timers, with Windows semantics.
//
// Every thread that calls one of these functions has a queue. What GetMessageW and PeekMessageW
// answer, in this order:
//   1. messages sent from other threads are delivered first (to their window procedures, inside
//      the call; they are never answered to the caller);
//   2. posted messages, oldest first;
//   3. WM_QUIT, once PostQuitMessage was called and no posted message is left;
//   4. mouse and keyboard input (see platform/win32/window.h), routed when it is taken;
//   5. WM_PAINT for a window of this thread with an invalid area;
//   6. WM_TIMER for a timer whose period has run out, the earliest first.
// A timer therefore ticks only when nothing else waits, its ticks never pile up (a timer whose
// period ran out five times while the thread was busy ticks once, and its next period starts when
// that tick is taken), and a tick is only generated when it is taken: a timer killed by any
// handler never fires afterwards. SetTimer with a period below 10 ms runs at 10 ms.
//
// All time follows platform/win32/clock.h: under a ManualClock, timers run on the manual time and
// a blocked GetMessageW is a wait that ManualClock::settle sees.
//
// How a thread waits for its queue is a MessageDriver: the headless driver (the default) blocks
// on a kernel event with the time-out of the next timer; another driver can run a foreign event
// loop (GLib's) while it waits, and call dispatch_pending from that loop's callbacks.
#pragma once

#include <memory>
#include <optional>

#include "platform/win32/clock.h"
#include "platform/win32/win_types.h"

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT*;

struct SIZE {
    LONG cx;
    LONG cy;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
    // A character that TranslateMessage turns into WM_CHAR for a key press (0: none).
    DWORD lPrivate;
};
using LPMSG = MSG*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

inline constexpr WORD LOWORD(DWORD_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(DWORD_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr LONG MAKELONG(WORD low, WORD high) {
    return static_cast<LONG>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
inline constexpr WPARAM MAKEWPARAM(WORD low, WORD high) { return static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(low, high))); }
inline constexpr LPARAM MAKELPARAM(WORD low, WORD high) { return static_cast<LPARAM>(MAKELONG(low, high)); }
// Signed coordinates packed into an LPARAM (mouse messages, the system commands' point).
inline constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<short>(LOWORD(static_cast<DWORD_PTR>(l))); }
inline constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<short>(HIWORD(static_cast<DWORD_PTR>(l))); }
inline constexpr LPARAM POINTTOLPARAM(POINT p) {
    return MAKELPARAM(static_cast<WORD>(static_cast<short>(p.x)), static_cast<WORD>(static_cast<short>(p.y)));
}

// ---- Message numbers ----
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCLBUTTONUP = 0x00A2;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_NCRBUTTONUP = 0x00A5;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;  // wParam: the turn (GET_WHEEL_DELTA_WPARAM) and the keys
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_MOVING = 0x0216;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;
inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT WM_MOUSEFIRST = WM_MOUSEMOVE;
inline constexpr UINT WM_MOUSELAST = 0x020E;
inline constexpr UINT WM_KEYFIRST = WM_KEYDOWN;
inline constexpr UINT WM_KEYLAST = 0x0109;

// Key and button state bits of mouse messages' wParam.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;

// One notch of the mouse wheel, and a WM_MOUSEWHEEL's turn (positive: away from the user).
inline constexpr int WHEEL_DELTA = 120;
inline constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM w) { return static_cast<short>(HIWORD(static_cast<DWORD_PTR>(w))); }

// PeekMessageW options.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// ---- The loop ----

// Answers 0 for WM_QUIT, -1 for a window filter that is not a window of this thread, else
// non-zero. Blocks (through the thread's driver) until a message is there.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max);
// As GetMessageW without blocking; FALSE when nothing matched. PM_NOREMOVE leaves the message
// (and a timer's schedule) as it was.
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
// Posts WM_CHAR for a key press that carries a character; TRUE for key messages.
BOOL TranslateMessage(const MSG* msg);
// Calls the window procedure, or a WM_TIMER's timer procedure (only while that timer exists).
LRESULT DispatchMessageW(const MSG* msg);
// Any thread. FALSE (ERROR_INVALID_WINDOW_HANDLE) for a window that does not exist. A null
// window posts a message to the calling thread itself.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
// On the window's own thread a direct call of its procedure. From another thread the message
// waits for the owner's next GetMessageW or PeekMessageW, and the sender blocks until it ran
// (serving messages sent to itself meanwhile). 0 for a window that does not exist.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);
// The time (GetTickCount64's milliseconds, truncated) and screen point of the last message taken.
LONG GetMessageTime();
DWORD GetMessagePos();
// Where the pointer is on the screen: the point of the last mouse input taken from the queue,
// already during the hit test and WM_SETCURSOR that precede its message.
BOOL GetCursorPos(LPPOINT point);
// Blocks until something is queued for the calling thread (or a timer is due).
BOOL WaitMessage();

// A null window makes a thread timer: an existing id of the calling thread is replaced (same id
// answered), any other id gets a new one. With a window the id is the caller's. 0 on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
// FALSE (ERROR_INVALID_PARAMETER) when no such timer runs.
BOOL KillTimer(HWND hwnd, UINT_PTR id);

inline BOOL GetMessage(LPMSG msg, HWND hwnd, UINT min, UINT max) { return GetMessageW(msg, hwnd, min, max); }
inline BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
    return PeekMessageW(msg, hwnd, min, max, remove);
}
inline LRESULT DispatchMessage(const MSG* msg) { return DispatchMessageW(msg); }
inline BOOL PostMessage(HWND hwnd, UINT m, WPARAM w, LPARAM l) { return PostMessageW(hwnd, m, w, l); }
inline LRESULT SendMessage(HWND hwnd, UINT m, WPARAM w, LPARAM l) { return SendMessageW(hwnd, m, w, l); }

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

namespace win32 {

// How a thread with a message queue waits for it.
class MessageDriver {
public:
    virtual ~MessageDriver() = default;
    // Any thread: something was queued for the driver's thread, or its timers changed.
    virtual void wake() = 0;
    // The driver's thread: returns after wake() (also one that came before this call), when the
    // clock reaches `deadline`, or earlier; the caller looks at its queue again either way.
    virtual void wait(std::optional<sysclock::ticks> deadline) = 0;
};

// Waits on a kernel event, so the manual clock sees the wait and ends it when time moves past
// the deadline.
class HeadlessDriver final : public MessageDriver {
public:
    HeadlessDriver();
    ~HeadlessDriver() override;
    HeadlessDriver(const HeadlessDriver&) = delete;
    HeadlessDriver& operator=(const HeadlessDriver&) = delete;
    void wake() override;
    void wait(std::optional<sysclock::ticks> deadline) override;

private:
    HANDLE event_;
};

// Replaces the calling thread's driver (the headless one until then); null restores the headless one.
void set_message_driver(std::shared_ptr<MessageDriver> driver);

// For a driver whose own loop runs: dispatches what GetMessageW would answer now (posted
// messages, input, paint, due timers) until nothing is left, without blocking. Answers FALSE and
// leaves WM_QUIT queued when it comes to it.
BOOL dispatch_pending();

// When the next timer of the calling thread is due (clock ticks), if any.
std::optional<sysclock::ticks> next_timer_due();

// Whether there is work for the calling thread's loop that dispatch_pending would do now: a
// message queued or sent, input, a window to paint or a timer due. WM_QUIT is not counted: only a
// loop that asks for it ends on it; and since it stands before input, paint and timers, while it
// waits only the messages sent and posted before it count. Cheap, and without side effects.
bool messages_ready();

// Whether PostQuitMessage was called on the calling thread and no loop has taken WM_QUIT yet.
bool quit_requested();

// Ends every window, timer and queued message of the calling thread (windows are destroyed with
// their messages), as the end of the thread would. The thread keeps its driver.
void reset_thread_messages();

}  // namespace win32
