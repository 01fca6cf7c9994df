// The one clock that every timed wait, every stream clock reading and every interval check
// of the program follows.
//
// By default it is the real clock: monotonic ticks from the process start, with the wall time
// taken once at that start. A test can install a manual clock instead: time then stands still
// until the test moves it, and every time-out (WaitForSingleObject, WaitForMultipleObjects, Sleep),
// the simulated devices' production and stream clocks, QueryPerformanceCounter and _ftime64 see
// only the manual time. A 150-second scenario thus runs in however long its work takes, and the
// same way every time.
//
//   auto clock = ManualClock::install();          // the real clock comes back when it is destroyed
//   clock->advance(std::chrono::milliseconds(10)); // moves time; wakes waits whose time-out passed
//   clock->run_for(std::chrono::seconds(150));    // advance in steps of 10 ms, settling after each
//
// "Settling" waits (in real time, bounded by a guard) until no wait is left that could end (its
// time-out has passed, or its objects are signalled) and every thread that came back from a wait
// has gone into a wait again (or ended); a thread made by CreateThread counts as come back until
// its first wait. A capture thread that polls every 50 ms has then
// drained everything that was due, and a notification that set its switch event has been
// served, so what it saw depends on the virtual time alone. Only waits through the functions of
// platform/win32/sync.h are seen: a thread that comes back from one and then blocks on something
// else keeps settle from succeeding, and the guard ends it (false).
//
// Install the manual clock only while no timed wait is in progress (at the start of a test).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/win32/win_types.h"

namespace sysclock {

// 100-nanosecond units, the unit of REFERENCE_TIME and of the stream clocks' system time.
using ticks = std::int64_t;
inline constexpr ticks ticks_per_second = 10'000'000;

// Monotonic time since the clock's origin.
ticks now();
// Wall time in 100 ns units since 1970-01-01, following the same clock.
ticks unix_now();
bool manual_installed();

template <class Rep, class Period>
constexpr ticks to_ticks(std::chrono::duration<Rep, Period> d) {
    return std::chrono::duration_cast<std::chrono::duration<ticks, std::ratio<1, ticks_per_second>>>(d).count();
}

class ManualClock {
public:
    // Replaces the real clock for the whole process. Time starts at 0 (wall time: start_unix_seconds).
    // Only one manual clock may be installed at a time.
    static std::unique_ptr<ManualClock> install(std::int64_t start_unix_seconds = 1'800'000'000);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    ticks now() const;
    // Moves time forward and wakes every wait whose time-out has passed. Does not wait for them.
    void advance(ticks delta);
    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> d) { advance(to_ticks(d)); }
    // Waits until the threads woken by time-outs are back in a wait; false when the real-time
    // guard ran out first (some thread is busy elsewhere).
    bool settle(std::chrono::milliseconds guard = std::chrono::milliseconds(5000));
    // Waits (real time, bounded) until at least `count` waits are in progress: a thread that has
    // just been started is known to poll only once it waits.
    bool await_waiters(std::size_t count, std::chrono::milliseconds guard = std::chrono::milliseconds(5000));
    // settle, then advance + settle in steps; true when every step settled (after the first
    // step that did not, the rest only advance). Call settle() yourself before a bare advance()
    // when threads have just been started or signalled.
    bool run_for(ticks total, ticks step = 100'000);
    template <class Rep, class Period>
    bool run_for(std::chrono::duration<Rep, Period> d) { return run_for(to_ticks(d)); }

private:
    ManualClock() = default;
};

}  // namespace sysclock

// Windows-shaped readers of the same clock.
struct __timeb64 {
    std::int64_t time;
    unsigned short millitm;
    short timezone;
    short dstflag;
};
void _ftime64(__timeb64* out);

union LARGE_INTEGER {
    std::int64_t QuadPart;
};
// A 10 MHz counter: one count per 100 ns of the clock.
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
std::uint64_t GetTickCount64();
