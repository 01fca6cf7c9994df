// Running the calling thread's message queue from a test, without blocking: what a message loop
// would dispatch now, and the same while a manual clock moves on.
//
// Header only: include it from the test programs that need it.
#pragma once

#include "platform/win32/clock.h"
#include "platform/win32/message.h"

namespace testing_support {

// Dispatches until nothing is left (WM_QUIT stays queued); answers how many messages ran.
inline int pump_messages() {
    int n = 0;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
        if (m.message == WM_QUIT) break;
        PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
        TranslateMessage(&m);
        DispatchMessageW(&m);
        ++n;
    }
    return n;
}

// Moves the manual clock by `total` in steps, dispatching what is due after each step.
inline void run_loop_for(sysclock::ManualClock& clock, sysclock::ticks total, sysclock::ticks step = 10'000) {
    pump_messages();
    for (sysclock::ticks done = 0; done < total; done += step) {
        clock.advance(std::min(step, total - done));
        pump_messages();
    }
}

template <class Rep, class Period>
void run_loop_for(sysclock::ManualClock& clock, std::chrono::duration<Rep, Period> d) {
    run_loop_for(clock, sysclock::to_ticks(d));
}

}  // namespace testing_support
