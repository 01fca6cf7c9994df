// One lock and one condition for every event, thread handle and timed wait: a change of any of
// them, and any move of the manual clock, wakes all waiters, which then look again. The program
// has a handful of threads, so simplicity wins over fine-grained locking.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/win32/clock.h"
#include "platform/win32/sync.h"

namespace {

using sysclock::ticks;

struct KernelObject {
    bool is_thread = false;
    bool manual_reset = true;
    bool signalled = false;
    DWORD exit_code = STILL_ACTIVE;
};

struct Kernel {
    std::mutex lock;
    std::condition_variable changed;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> handles;
    std::uintptr_t next_handle = 0x100;

    // Real clock.
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    ticks unix_base = std::chrono::duration_cast<std::chrono::duration<ticks, std::ratio<1, 10'000'000>>>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();

    // Manual clock; time and the flag are also read without the lock.
    std::atomic<bool> manual{false};
    std::atomic<ticks> manual_now{0};
    ticks manual_unix_base = 0;
    int generation = 0;
    std::multiset<ticks> deadlines;  // of the timed waits in progress (manual clock only)
    int busy = 0;                    // threads woken by a time-out that have not waited again
};

Kernel& kernel() {
    static Kernel* k = new Kernel;  // never destroyed: detached threads may outlive main
    return *k;
}

thread_local int owes_generation = -1;
thread_local DWORD thread_id = 0;
std::atomic<DWORD> next_thread_id{1000};

ticks now_unlocked() {
    Kernel& k = kernel();
    if (k.manual.load(std::memory_order_acquire)) return k.manual_now.load(std::memory_order_acquire);
    return std::chrono::duration_cast<std::chrono::duration<ticks, std::ratio<1, 10'000'000>>>(
               std::chrono::steady_clock::now() - k.origin)
        .count();
}

// A thread that a time-out woke is "busy" for the manual clock until it waits again.
void enter_wait_locked() {
    Kernel& k = kernel();
    if (owes_generation >= 0) {
        if (owes_generation == k.generation && k.busy > 0) {
            --k.busy;
            k.changed.notify_all();
        }
        owes_generation = -1;
    }
}

// A thread that ends (any thread, not only ours) is no longer busy.
struct ThreadEnd {
    bool armed = false;
    ~ThreadEnd() {
        if (!armed) return;
        std::lock_guard<std::mutex> lk(kernel().lock);
        enter_wait_locked();
    }
};
thread_local ThreadEnd thread_end;

void timed_out_locked() {
    Kernel& k = kernel();
    if (k.manual.load()) {
        ++k.busy;
        owes_generation = k.generation;
        thread_end.armed = true;
    }
}

std::shared_ptr<KernelObject> find_locked(HANDLE h) {
    auto& map = kernel().handles;
    auto it = map.find(reinterpret_cast<std::uintptr_t>(h));
    return it == map.end() ? nullptr : it->second;
}

HANDLE add_locked(std::shared_ptr<KernelObject> object) {
    Kernel& k = kernel();
    std::uintptr_t h = k.next_handle;
    k.next_handle += 4;
    k.handles.emplace(h, std::move(object));
    return reinterpret_cast<HANDLE>(h);
}

// Waits on the kernel condition until notified or the deadline (clock ticks) has passed.
// Answers true when the deadline has passed.
bool wait_locked(std::unique_lock<std::mutex>& lk, ticks deadline, bool has_deadline) {
    Kernel& k = kernel();
    if (!has_deadline) {
        k.changed.wait(lk);
        return false;
    }
    if (now_unlocked() >= deadline) return true;
    if (k.manual.load()) {
        k.changed.wait(lk);
    } else {
        k.changed.wait_until(lk, k.origin + std::chrono::duration<ticks, std::ratio<1, 10'000'000>>(deadline));
    }
    return now_unlocked() >= deadline;
}

void consume(KernelObject& o) {
    if (!o.is_thread && !o.manual_reset) o.signalled = false;
}

}  // namespace

namespace sysclock {

ticks now() { return now_unlocked(); }

ticks unix_now() {
    Kernel& k = kernel();
    if (k.manual.load()) return k.manual_unix_base + k.manual_now.load();
    return k.unix_base + now_unlocked();
}

bool manual_installed() { return kernel().manual.load(); }

std::unique_ptr<ManualClock> ManualClock::install(std::int64_t start_unix_seconds) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lk(k.lock);
    if (k.manual.load()) throw std::logic_error("a manual clock is already installed");
    ++k.generation;
    k.busy = 0;
    k.deadlines.clear();
    k.manual_now.store(0);
    k.manual_unix_base = start_unix_seconds * ticks_per_second;
    k.manual.store(true, std::memory_order_release);
    k.changed.notify_all();
    return std::unique_ptr<ManualClock>(new ManualClock);
}

ManualClock::~ManualClock() {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lk(k.lock);
    ++k.generation;
    k.busy = 0;
    // Real time goes on from where it is; waits started under the manual clock end at once
    // (their deadlines are far in the real clock's past).
    k.manual.store(false, std::memory_order_release);
    k.changed.notify_all();
}

ticks ManualClock::now() const { return kernel().manual_now.load(); }

void ManualClock::advance(ticks delta) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lk(k.lock);
    if (delta > 0) k.manual_now.fetch_add(delta);
    k.changed.notify_all();
}

bool ManualClock::settle(std::chrono::milliseconds guard) {
    Kernel& k = kernel();
    auto until = std::chrono::steady_clock::now() + guard;
    std::unique_lock<std::mutex> lk(k.lock);
    for (;;) {
        ticks t = k.manual_now.load();
        bool due = !k.deadlines.empty() && *k.deadlines.begin() <= t;
        if (!due && k.busy == 0) return true;
        if (k.changed.wait_until(lk, until) == std::cv_status::timeout) {
            t = k.manual_now.load();
            due = !k.deadlines.empty() && *k.deadlines.begin() <= t;
            return !due && k.busy == 0;
        }
    }
}

bool ManualClock::await_waiters(std::size_t count, std::chrono::milliseconds guard) {
    Kernel& k = kernel();
    std::unique_lock<std::mutex> lk(k.lock);
    return k.changed.wait_for(lk, guard, [&] { return k.deadlines.size() >= count; });
}

bool ManualClock::run_for(ticks total, ticks step) {
    bool all = true;
    if (step <= 0) step = total;
    for (ticks done = 0; done < total; done += step) {
        advance(std::min(step, total - done));
        // Once a step has failed to settle the run is no longer exact anyway: go on without
        // waiting for the guard at every further step.
        if (all) all = settle();
    }
    return all;
}

}  // namespace sysclock

void _ftime64(__timeb64* out) {
    if (!out) return;
    ticks t = sysclock::unix_now();
    out->time = t / sysclock::ticks_per_second;
    out->millitm = static_cast<unsigned short>((t % sysclock::ticks_per_second) / 10'000);
    out->timezone = 0;
    out->dstflag = 0;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
    if (!counter) return FALSE;
    counter->QuadPart = sysclock::now();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = sysclock::ticks_per_second;
    return TRUE;
}

std::uint64_t GetTickCount64() { return static_cast<std::uint64_t>(sysclock::now() / 10'000); }

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto o = std::make_shared<KernelObject>();
    o->manual_reset = manual_reset != FALSE;
    o->signalled = initial_state != FALSE;
    std::lock_guard<std::mutex> lk(kernel().lock);
    return add_locked(std::move(o));
}

static BOOL set_event_state(HANDLE event, bool state) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lk(k.lock);
    auto o = find_locked(event);
    if (!o || o->is_thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    o->signalled = state;
    if (state) k.changed.notify_all();
    return TRUE;
}

BOOL SetEvent(HANDLE event) { return set_event_state(event, true); }
BOOL ResetEvent(HANDLE event) { return set_event_state(event, false); }

BOOL CloseHandle(HANDLE object) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lk(k.lock);
    if (k.handles.erase(reinterpret_cast<std::uintptr_t>(object)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !objects) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Kernel& k = kernel();
    std::unique_lock<std::mutex> lk(k.lock);
    enter_wait_locked();
    std::vector<std::shared_ptr<KernelObject>> list;
    list.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto o = find_locked(objects[i]);
        if (!o) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (wait_all && std::find(list.begin(), list.end(), o) != list.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        list.push_back(std::move(o));
    }
    const bool timed = milliseconds != INFINITE;
    const ticks deadline = timed ? now_unlocked() + static_cast<ticks>(milliseconds) * 10'000 : 0;
    std::multiset<ticks>::iterator registered;
    const bool track = timed && k.manual.load();
    if (track) {
        registered = k.deadlines.insert(deadline);
        k.changed.notify_all();
    }
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (wait_all) {
            if (std::all_of(list.begin(), list.end(), [](const auto& o) { return o->signalled; })) {
                for (auto& o : list) consume(*o);
                result = WAIT_OBJECT_0;
                break;
            }
        } else {
            auto it = std::find_if(list.begin(), list.end(), [](const auto& o) { return o->signalled; });
            if (it != list.end()) {
                consume(**it);
                result = WAIT_OBJECT_0 + static_cast<DWORD>(it - list.begin());
                break;
            }
        }
        if (timed && (milliseconds == 0 || now_unlocked() >= deadline)) break;
        if (wait_locked(lk, deadline, timed)) {
            // Look once more: a signal and the time-out may have come together.
            continue;
        }
    }
    if (track) {
        k.deadlines.erase(registered);
        k.changed.notify_all();
    }
    if (result == WAIT_TIMEOUT && milliseconds != 0) timed_out_locked();
    return result;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    Kernel& k = kernel();
    std::unique_lock<std::mutex> lk(k.lock);
    enter_wait_locked();
    const bool timed = milliseconds != INFINITE;
    const ticks deadline = timed ? now_unlocked() + static_cast<ticks>(milliseconds) * 10'000 : 0;
    const bool track = timed && k.manual.load();
    std::multiset<ticks>::iterator registered;
    if (track) {
        registered = k.deadlines.insert(deadline);
        k.changed.notify_all();
    }
    while (!wait_locked(lk, deadline, timed)) {
    }
    if (track) {
        k.deadlines.erase(registered);
        k.changed.notify_all();
    }
    timed_out_locked();
}

namespace {
struct ThreadStart {
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    std::shared_ptr<KernelObject> object;
    DWORD id;
};

void run_thread(ThreadStart s) {
    thread_id = s.id;
    DWORD code = 0;
    try {
        code = s.start(s.parameter);
    } catch (...) {
        // An exception leaving a thread procedure ends the process on Windows as well.
        std::terminate();
    }
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lk(k.lock);
    enter_wait_locked();
    s.object->exit_code = code;
    s.object->signalled = true;
    k.changed.notify_all();
}
}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD id_out) {
    if (!start || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto o = std::make_shared<KernelObject>();
    o->is_thread = true;
    DWORD id = next_thread_id.fetch_add(1);
    HANDLE h;
    {
        std::lock_guard<std::mutex> lk(kernel().lock);
        h = add_locked(o);
    }
    try {
        std::thread(run_thread, ThreadStart{start, parameter, o, id}).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lk(kernel().lock);
        kernel().handles.erase(reinterpret_cast<std::uintptr_t>(h));
        SetLastError(8);  // ERROR_NOT_ENOUGH_MEMORY
        return nullptr;
    }
    if (id_out) *id_out = id;
    return h;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
    std::lock_guard<std::mutex> lk(kernel().lock);
    auto o = find_locked(thread);
    if (!o || !o->is_thread || !exit_code) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exit_code = o->exit_code;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    if (thread_id == 0) thread_id = next_thread_id.fetch_add(1);
    return thread_id;
}
