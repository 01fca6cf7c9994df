// One lock and one condition for every event, thread handle and timed wait: a change of any of
// them, and any move of the manual clock, wakes all waiters, which then look again. The program
// has a handful of threads, so simplicity wins over fine-grained locking.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/win32/clock.h"
#include "platform/win32/named_mutex.h"
#include "platform/win32/sync.h"

namespace {

using sysclock::ticks;

struct KernelObject {
    bool is_thread = false;
    bool manual_reset = true;
    bool signalled = false;
    DWORD exit_code = STILL_ACTIVE;
};

// A blocked wait, as the manual clock's settle sees it.
struct Waiter {
    const std::vector<std::shared_ptr<KernelObject>>* objects = nullptr;
    bool all = false;
    bool timed = false;
    ticks deadline = 0;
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
    std::vector<struct Waiter*> waiters;  // the waits in progress (manual clock only)
    int busy = 0;                         // threads back from a wait that have not waited again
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

// A thread that came back from a wait is "busy" for the manual clock until it waits again.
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

void woke_locked() {
    Kernel& k = kernel();
    if (k.manual.load() && owes_generation != k.generation) {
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
    k.waiters.clear();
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
    // Real time goes on from where it is; timed waits started under the manual clock end at
    // once (their deadlines are far in the real clock's past).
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

namespace {
bool satisfiable(const Waiter& w, ticks now) {
    if (w.timed && w.deadline <= now) return true;
    if (!w.objects || w.objects->empty()) return false;
    auto on = [](const auto& o) { return o->signalled; };
    return w.all ? std::all_of(w.objects->begin(), w.objects->end(), on)
                 : std::any_of(w.objects->begin(), w.objects->end(), on);
}

bool settled_locked() {
    Kernel& k = kernel();
    ticks t = k.manual_now.load();
    if (k.busy != 0) return false;
    return std::none_of(k.waiters.begin(), k.waiters.end(), [&](Waiter* w) { return satisfiable(*w, t); });
}
}  // namespace

bool ManualClock::settle(std::chrono::milliseconds guard) {
    Kernel& k = kernel();
    std::unique_lock<std::mutex> lk(k.lock);
    return k.changed.wait_for(lk, guard, [] { return settled_locked(); });
}

bool ManualClock::await_waiters(std::size_t count, std::chrono::milliseconds guard) {
    Kernel& k = kernel();
    std::unique_lock<std::mutex> lk(k.lock);
    return k.changed.wait_for(lk, guard, [&] { return k.waiters.size() >= count; });
}

bool ManualClock::run_for(ticks total, ticks step) {
    // Threads just made or just signalled first go back to their waits, so that every wait
    // counts its time-out from the time at which it was meant to start.
    bool all = settle();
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
        if (win32::close_named_mutex(object)) return TRUE;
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
    if (milliseconds != 0) enter_wait_locked();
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
    Waiter me{&list, wait_all != FALSE, timed, deadline};
    const bool track = milliseconds != 0 && k.manual.load();
    if (track) {
        k.waiters.push_back(&me);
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
        auto it = std::find(k.waiters.begin(), k.waiters.end(), &me);
        if (it != k.waiters.end()) k.waiters.erase(it);
        woke_locked();
        k.changed.notify_all();
    }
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
    Waiter me{nullptr, false, timed, deadline};
    const bool track = k.manual.load();
    if (track) {
        k.waiters.push_back(&me);
        k.changed.notify_all();
    }
    while (!wait_locked(lk, deadline, timed)) {
    }
    if (track) {
        auto it = std::find(k.waiters.begin(), k.waiters.end(), &me);
        if (it != k.waiters.end()) k.waiters.erase(it);
        woke_locked();
        k.changed.notify_all();
    }
}

namespace {
struct ThreadStart {
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    std::shared_ptr<KernelObject> object;
    DWORD id;
    int busy_generation;  // the manual clock counts a new thread busy until it first waits
};

void run_thread(ThreadStart s) {
    thread_id = s.id;
    if (s.busy_generation >= 0) {
        std::lock_guard<std::mutex> lk(kernel().lock);
        owes_generation = s.busy_generation;
        thread_end.armed = true;
    }
    DWORD code = 0;
    try {
        code = s.start(s.parameter);
    } catch (...) {
        // An exception leaving a thread procedure ends the process: nobody could handle it.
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
    int busy_generation = -1;
    {
        Kernel& k = kernel();
        std::lock_guard<std::mutex> lk(k.lock);
        h = add_locked(o);
        if (k.manual.load()) {
            ++k.busy;
            busy_generation = k.generation;
        }
    }
    try {
        std::thread(run_thread, ThreadStart{start, parameter, o, id, busy_generation}).detach();
    } catch (const std::system_error&) {
        Kernel& k = kernel();
        std::lock_guard<std::mutex> lk(k.lock);
        k.handles.erase(reinterpret_cast<std::uintptr_t>(h));
        if (busy_generation == k.generation && k.busy > 0) --k.busy;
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
