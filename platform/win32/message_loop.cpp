// The per-thread queue, the loop and the timers. See platform/win32/message.h for the order in
// which the loop answers.
#include <algorithm>
#include <map>

#include "platform/win32/sync.h"
#include "platform/win32/user_internal.h"

namespace win32::detail {
namespace {

// Keeps one message queue per thread, made on first use by current_queue and registered by thread
// id so that PostThreadMessageW can find it; a thread-local holder tears it down when the thread
// ends. GetMessageW, PeekMessageW, WaitMessage and dispatch_pending all look through take_message,
// which serves sent messages and then tries posted messages, WM_QUIT, input, paint and timers in
// that order. Posting and sending from other threads push under the target queue's lock and then
// call wake, so that the target's driver returns from wait and looks again. Timers are read and
// changed without the lock, and only through the calling thread's own queue.
struct QueueRegistry {
    std::mutex lock;
    std::map<DWORD, std::weak_ptr<ThreadQueue>> by_thread;
};

// Allocated once and never freed, so the QueueHolder of a thread that ends after static
// destruction still finds it.
QueueRegistry& registry() {
    static QueueRegistry* r = new QueueRegistry;  // threads may end after main
    return *r;
}

// Ends the thread's windows and timers when the thread ends.
struct QueueHolder {
    // Null until the thread first calls current_queue; a thread that never used messages has
    // nothing to clean up.
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue) return;
        // Runs while holder.queue is still set, so the current_queue calls inside return this
        // queue instead of making a new one.
        reset_thread_messages();
        std::lock_guard<std::mutex> lk(registry().lock);
        // Once erased, PostThreadMessageW reports the thread as unknown.
        registry().by_thread.erase(queue->thread_id);
    }
};
thread_local QueueHolder holder;

}  // namespace

std::shared_ptr<ThreadQueue> current_queue() {
    if (!holder.queue) {
        auto q = std::make_shared<ThreadQueue>();
        q->thread_id = GetCurrentThreadId();
        q->driver = std::make_shared<HeadlessDriver>();
        holder.queue = q;
        std::lock_guard<std::mutex> lk(registry().lock);
        registry().by_thread[q->thread_id] = q;
    }
    return holder.queue;
}

// The driver is copied under the lock and woken outside it: the copy keeps it alive even if
// set_message_driver replaces it meanwhile, and wake never runs while holding the queue's lock.
void wake(ThreadQueue& queue) {
    std::shared_ptr<MessageDriver> driver;
    {
        std::lock_guard<std::mutex> lk(queue.lock);
        driver = queue.driver;
    }
    if (driver) driver->wake();
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {

DWORD message_time() { return static_cast<DWORD>(GetTickCount64()); }

bool in_range(UINT message, UINT min, UINT max) {
    // Both bounds zero means no filter; otherwise the range is inclusive, e.g.
    // WM_KEYFIRST..WM_KEYLAST (0x100..0x109) takes WM_CHAR (0x102).
    if (min == 0 && max == 0) return true;
    return message >= min && message <= max;
}

bool matches(const MSG& m, HWND filter, UINT min, UINT max) {
    // A window filter also rejects thread messages, whose window is null.
    if (filter && m.hwnd != filter) return false;
    return in_range(m.message, min, max);
}

// Runs the messages that other threads sent to this one.
void serve_sent(ThreadQueue& q) {
    for (;;) {
        std::shared_ptr<SentMessage> s;
        {
            std::lock_guard<std::mutex> lk(q.lock);
            // One message at a time is popped under the lock, and its procedure runs without it,
            // so the procedure may post or send to this thread again.
            if (q.sent.empty()) return;
            s = q.sent.front();
            q.sent.pop_front();
        }
        LRESULT r = 0;
        // A window gone by now answers 0 to the sender.
        if (auto w = find_window(s->hwnd)) r = CallWindowProcW(w->proc, s->hwnd, s->message, s->wparam, s->lparam);
        {
            // Written under the sender's lock, the same lock under which SendMessageW reads done.
            std::lock_guard<std::mutex> lk(s->sender->lock);
            s->result = r;
            s->done = true;
        }
        // Ends the sender's driver->wait so it sees done.
        wake(*s->sender);
    }
}

// quit is WM_QUIT made from the PostQuitMessage flag; a WM_QUIT that was posted is answered as
// message.
enum class Take { nothing, message, quit };

// One look at the queue in the documented order. `remove` as PeekMessageW's PM_REMOVE.
Take take_message(ThreadQueue& q, MSG* out, HWND filter, UINT min, UINT max, bool remove) {
    // Sent messages run on every look, even for a peek with PM_NOREMOVE or a filter that takes
    // nothing.
    serve_sent(q);
    // The point of the last message taken, given to the paint, quit and timer messages made here.
    POINT pos = q.last.pt;
    {
        std::unique_lock<std::mutex> lk(q.lock);
        // The oldest posted message that matches; ones that don't match stay where they are.
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (!matches(*it, filter, min, max)) continue;
            *out = *it;
            if (remove) q.posted.erase(it);
            return Take::message;
        }
        // Any posted message, matching or not, holds the quit back. With PM_NOREMOVE the flag
        // stays set.
        if (q.quit && q.posted.empty() && in_range(WM_QUIT, min, max)) {
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0, message_time(), pos, 0};
            if (remove) q.quit = false;
            return Take::quit;
        }
    }
    // Input: routed when taken; input that no window takes is dropped.
    for (;;) {
        InputEvent event;
        {
            std::lock_guard<std::mutex> lk(q.lock);
            if (q.input.empty()) break;
            event = q.input.front();
            // Look before routing: routing sends messages, which must not run for a peek that
            // does not match anyway.
            bool mouse = event.message >= WM_MOUSEFIRST && event.message <= WM_MOUSELAST;
            // Mouse input is routed whatever the range and matched only afterwards; other input
            // outside the range stops the search and stays queued.
            if (!mouse && !in_range(event.message, min, max)) break;
            q.input.pop_front();
        }
        auto routed = route_input(q, event);
        // Already popped, so input that no window takes is gone; the next event is tried.
        if (!routed) continue;
        if (matches(*routed, filter, min, max)) {
            *out = *routed;
            // For PM_NOREMOVE the raw event goes back to the front and is routed again by a later
            // call, sending its routing messages again.
            if (!remove) {
                std::lock_guard<std::mutex> lk(q.lock);
                q.input.push_front(event);
            }
            return Take::message;
        }
        // Routed to a window the caller does not look at: keep it for a later call.
        std::lock_guard<std::mutex> lk(q.lock);
        q.input.push_front(event);
        // Stops here so that later input is never taken before this event.
        break;
    }
    if (in_range(WM_PAINT, min, max)) {
        // Nothing is removed: later calls answer the same window as long as window_to_paint picks
        // it.
        if (HWND h = window_to_paint(q, filter)) {
            *out = MSG{h, WM_PAINT, 0, 0, message_time(), pos, 0};
            return Take::message;
        }
    }
    if (in_range(WM_TIMER, min, max)) {
        const sysclock::ticks now = sysclock::now();
        Timer* due = nullptr;
        for (auto& t : q.timers) {
            if (t.due > now) continue;
            if (filter && t.hwnd != filter) continue;
            // The earliest due matching timer; of equal due times the first in the list wins. E.g.
            // with now 120, timers due at 100 and 80 answer the one at 80.
            if (!due || t.due < due->due) due = &t;
        }
        if (due) {
            *out = MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), message_time(), pos, 0};
            // The next period starts when the tick is taken: ticks that ran out meanwhile are lost.
            if (remove) due->due = now + static_cast<sysclock::ticks>(due->period_ms) * 10'000;
            return Take::message;
        }
    }
    return Take::nothing;
}

// Only removed messages are remembered; GetMessageTime and GetMessagePos read them.
void remember(ThreadQueue& q, const MSG& m) { q.last = m; }

bool valid_filter(HWND filter) {
    if (!filter) return true;
    auto w = find_window(filter);
    // A filter window must exist and belong to this thread's queue.
    return w && w->queue == current_queue();
}

}  // namespace

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // -1 for a null MSG as for a foreign filter.
        return -1;
    }
    if (!valid_filter(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    auto q = current_queue();
    for (;;) {
        // A wake that comes between this look and the wait below is not lost: the driver's wait
        // returns for a wake made before it.
        Take t = take_message(*q, msg, hwnd, filter_min, filter_max, true);
        if (t != Take::nothing) {
            remember(*q, *msg);
            // A WM_QUIT posted by other means ends the loop as well.
            return msg->message == WM_QUIT ? FALSE : TRUE;
        }
        std::shared_ptr<win32::MessageDriver> driver;
        {
            std::lock_guard<std::mutex> lk(q->lock);
            // Read each round, so a driver set meanwhile is used on the next wait.
            driver = q->driver;
        }
        // The deadline covers every timer of the thread, filtered or not; a timer the filter skips
        // only ends the wait and the loop looks again.
        driver->wait(win32::next_timer_due());
    }
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
    // A foreign filter answers FALSE without an error code, unlike GetMessageW.
    if (!msg || !valid_filter(hwnd)) return FALSE;
    auto q = current_queue();
    // Only the PM_REMOVE bit counts; PM_NOYIELD changes nothing.
    Take t = take_message(*q, msg, hwnd, filter_min, filter_max, (remove & PM_REMOVE) != 0);
    if (t == Take::nothing) return FALSE;
    if (remove & PM_REMOVE) remember(*q, *msg);
    return TRUE;
}

BOOL WaitMessage() {
    auto q = current_queue();
    MSG m;
    // A look without removing, which still serves sent messages and routes input; anything found,
    // the quit included, answers at once.
    if (take_message(*q, &m, nullptr, 0, 0, false) != Take::nothing) return TRUE;
    std::shared_ptr<win32::MessageDriver> driver;
    {
        std::lock_guard<std::mutex> lk(q->lock);
        driver = q->driver;
    }
    driver->wait(win32::next_timer_due());
    return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg) return FALSE;
    if (msg->message != WM_KEYDOWN && msg->message != WM_KEYUP && msg->message != WM_SYSKEYDOWN &&
        msg->message != WM_SYSKEYUP)
        return FALSE;
    // Only WM_KEYDOWN with a character posts WM_CHAR, with the key's lParam, behind what is
    // already posted; system keys never do.
    if (msg->message == WM_KEYDOWN && msg->lPrivate != 0) PostMessageW(msg->hwnd, WM_CHAR, msg->lPrivate, msg->lParam);
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER) {
        // A tick runs only while its timer exists: one killed after the tick was taken is dropped.
        auto q = current_queue();
        // wParam carries the timer's id, matched with the window, so a thread timer needs a null
        // window.
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const Timer& t) { return t.hwnd == msg->hwnd && t.id == msg->wParam; });
        if (it == q->timers.end()) return 0;
        if (msg->lParam) {
            auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
            // A proc replaced by SetTimer since the tick was taken drops the tick. A null proc
            // falls through to the window procedure.
            if (proc != it->proc) return 0;
            proc(msg->hwnd, WM_TIMER, msg->wParam, message_time());
            return 0;
        }
    }
    // Thread messages have no procedure to call.
    if (!msg->hwnd) return 0;
    auto w = find_window(msg->hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A message for another thread's window is refused here.
    if (w->queue != current_queue()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return CallWindowProcW(w->proc, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace {
BOOL post_to(const std::shared_ptr<ThreadQueue>& q, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    {
        std::lock_guard<std::mutex> lk(q->lock);
        // Stamped with the target thread's last point, read under its lock.
        q->posted.push_back(MSG{hwnd, message, wparam, lparam, message_time(), q->last.pt, 0});
    }
    wake(*q);
    return TRUE;
}
}  // namespace

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!hwnd) return post_to(current_queue(), nullptr, message, wparam, lparam);
    auto w = find_window(hwnd);
    // A window already being destroyed takes no new posts.
    if (!w || w->destroying) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return post_to(w->queue, hwnd, message, wparam, lparam);
}

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
    std::shared_ptr<ThreadQueue> q;
    {
        std::lock_guard<std::mutex> lk(registry().lock);
        auto it = registry().by_thread.find(thread_id);
        // An expired weak_ptr counts as a thread without a queue.
        if (it != registry().by_thread.end()) q = it->second.lock();
    }
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return post_to(q, nullptr, message, wparam, lparam);
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto w = find_window(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    auto me = current_queue();
    if (w->queue == me) return CallWindowProcW(w->proc, hwnd, message, wparam, lparam);
    // The message refers to the sender's queue so that the receiver can store the result and wake
    // it.
    auto s = std::make_shared<SentMessage>(SentMessage{hwnd, message, wparam, lparam, 0, false, me});
    {
        std::lock_guard<std::mutex> lk(w->queue->lock);
        w->queue->sent.push_back(s);
    }
    wake(*w->queue);
    for (;;) {
        // Serving its own sent messages while waiting keeps two threads that send to each other
        // from waiting on each other forever.
        serve_sent(*me);
        {
            std::lock_guard<std::mutex> lk(me->lock);
            if (s->done) return s->result;
        }
        // A window destroyed before it answered ends the wait with 0.
        if (!IsWindow(hwnd)) return 0;
        std::shared_ptr<win32::MessageDriver> driver;
        {
            std::lock_guard<std::mutex> lk(me->lock);
            driver = me->driver;
        }
        // No deadline: only a wake ends the wait, or the driver returning early.
        driver->wait(std::nullopt);
    }
}

void PostQuitMessage(int exit_code) {
    auto q = current_queue();
    {
        std::lock_guard<std::mutex> lk(q->lock);
        // A flag, not a posted message; a second call before the quit is taken replaces the code.
        q->quit = true;
        q->quit_code = exit_code;
    }
    wake(*q);
}

// The DWORD is cast to LONG, so times of 2^31 ms and above read as negative.
LONG GetMessageTime() { return static_cast<LONG>(current_queue()->last.time); }

BOOL GetCursorPos(LPPOINT point) {
    if (point == nullptr) return FALSE;
    *point = current_queue()->pointer;
    return TRUE;
}

DWORD GetMessagePos() {
    POINT p = current_queue()->last.pt;
    // Each coordinate is packed as a signed 16-bit value, e.g. x = -5 becomes the low word 0xFFFB.
    return static_cast<DWORD>(MAKELONG(static_cast<WORD>(static_cast<short>(p.x)), static_cast<WORD>(static_cast<short>(p.y))));
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
    auto q = current_queue();
    if (hwnd) {
        auto w = find_window(hwnd);
        if (!w || w->queue != q) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    // 0 or 5 ms become 10 ms; periods above 0x7FFFFFFF are capped.
    UINT period = std::clamp(elapse_ms, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    const sysclock::ticks due = sysclock::now() + static_cast<sysclock::ticks>(period) * 10'000;
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    // A window timer with the same id is replaced, id 0 included; a thread timer with id 0 is
    // always new, and generated ids are never 0.
    if (it != q->timers.end() && (hwnd || id != 0)) {
        it->period_ms = period;
        it->proc = proc;
        it->due = due;
        wake(*q);
        // Window timers answer 1, thread timers their id.
        return hwnd ? 1 : id;
    }
    if (!hwnd) {
        // A new thread timer: an id that no timer of this thread has.
        do {
            id = q->next_thread_timer++;
            // The counter wraps back to 1, and ids still in use are skipped.
            if (q->next_thread_timer == 0) q->next_thread_timer = 1;
        } while (id == 0 || std::any_of(q->timers.begin(), q->timers.end(),
                                        [&](const Timer& t) { return !t.hwnd && t.id == id; }));
    }
    // Timers are kept in creation order, which breaks ties between equal due times.
    q->timers.push_back(Timer{hwnd, id, period, proc, due});
    wake(*q);
    return hwnd ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    auto q = current_queue();
    // The window must match exactly: a thread timer is killed only with a null window.
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == q->timers.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    q->timers.erase(it);
    return TRUE;
}

namespace win32 {

// Auto-reset and not signaled: a wake before a wait is kept, and one wait consumes it.
HeadlessDriver::HeadlessDriver() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
HeadlessDriver::~HeadlessDriver() { CloseHandle(event_); }
void HeadlessDriver::wake() { SetEvent(event_); }

void HeadlessDriver::wait(std::optional<sysclock::ticks> deadline) {
    DWORD ms = INFINITE;
    if (deadline) {
        sysclock::ticks left = *deadline - sysclock::now();
        // A deadline already passed returns at once, so the caller takes the due timer.
        if (left <= 0) return;
        // Rounded up, so that the deadline has passed when the wait times out.
        ms = static_cast<DWORD>(std::min<sysclock::ticks>((left + 9'999) / 10'000, INFINITE - 1));
    }
    // The result is ignored: the caller looks at its queue again either way.
    WaitForSingleObject(event_, ms);
}

void set_message_driver(std::shared_ptr<MessageDriver> driver) {
    auto q = current_queue();
    if (!driver) driver = std::make_shared<HeadlessDriver>();
    {
        std::lock_guard<std::mutex> lk(q->lock);
        q->driver = std::move(driver);
    }
    // Wakes the new driver, so its first wait returns and the loop looks at the queue again.
    wake(*q);
}

void set_window_host(std::shared_ptr<WindowHost> host) { current_queue()->host = std::move(host); }

BOOL dispatch_pending() {
    auto q = current_queue();
    MSG m;
    for (;;) {
        // Like a GetMessageW loop without blocking: every message is translated and dispatched.
        Take t = take_message(*q, &m, nullptr, 0, 0, true);
        if (t == Take::nothing) return TRUE;
        if (t == Take::quit) {
            // Left for the loop that owns the thread to end on.
            std::lock_guard<std::mutex> lk(q->lock);
            // take_message cleared the flag; it is set again for the owning loop or
            // quit_requested, and quit_code was never cleared.
            q->quit = true;
            return FALSE;
        }
        remember(*q, m);
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

std::optional<sysclock::ticks> next_timer_due() {
    auto q = current_queue();
    std::optional<sysclock::ticks> due;
    for (const auto& t : q->timers)
        if (!due || t.due < *due) due = t.due;
    return due;
}

bool messages_ready() {
    auto q = current_queue();
    {
        std::lock_guard<std::mutex> lk(q->lock);
        // Sent messages count even during a pending quit, since every look serves them first.
        if (!q->posted.empty() || !q->sent.empty()) return true;
        // Nothing behind the quit is taken before it: a loop that answered "ready" for a window to
        // paint or a timer due would be called for them again and again.
        if (q->quit) return false;
        if (!q->input.empty()) return true;
    }
    // Paint and timers are looked at outside the lock.
    if (window_to_paint(*q, nullptr)) return true;
    auto due = next_timer_due();
    return due && *due <= sysclock::now();
}

bool quit_requested() {
    auto q = current_queue();
    std::lock_guard<std::mutex> lk(q->lock);
    return q->quit;
}

void reset_thread_messages() {
    auto q = current_queue();
    // Top-level windows first: destroying one takes its children with it.
    for (;;) {
        // The list is fetched again each round, since every destruction changes it; windows
        // already being destroyed are skipped, so the loop ends once every top-level window is
        // gone or going.
        auto windows = thread_windows(*q);
        auto it = std::find_if(windows.begin(), windows.end(), [](const auto& w) { return !w->parent && !w->destroying; });
        if (it == windows.end()) break;
        DestroyWindow((*it)->handle);
    }
    // Timers and focus fields are cleared without the lock, the queued messages under it.
    q->timers.clear();
    q->focus = q->active = q->capture = nullptr;
    std::lock_guard<std::mutex> lk(q->lock);
    q->posted.clear();
    q->input.clear();
    // A later loop on this thread does not end at once on an old quit.
    q->quit = false;
    q->quit_code = 0;
}

}  // namespace win32
