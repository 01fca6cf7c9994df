// Starting a PulseAudio threaded main loop whose thread can crash into the crash handler.
//
// libpulse blocks every signal on its loop thread, so that the process's signals go to the
// program's own threads. A fault on that thread (our stream callbacks run there) would then end
// the process with no dump. The loop's first piece of work unblocks the fault signals, before any
// callback of ours can run there.
//
// Header only, the library `dorvex_pulse` of its own: the Core Audio stand-in (platform/coreaudio)
// and the playback library (platform/bass), which links libpulse on its own, both start their loops
// and wait for their operations through it.
#pragma once

#include <pulse/mainloop-api.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include "platform/breakpad/fault_signals.h"

namespace pulse_loop {

// pa_threaded_mainloop_start, then the unblocking on the new thread; the call returns once that
// is done. Call it without the loop's lock; false when the thread did not start.
inline bool start_main_loop(pa_threaded_mainloop* loop) {
    if (pa_threaded_mainloop_start(loop) < 0) return false;
    struct First {
        pa_threaded_mainloop* loop;
        bool done;
    } first{loop, false};
    pa_threaded_mainloop_lock(loop);
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(loop),
        [](pa_mainloop_api*, void* data) {
            auto* f = static_cast<First*>(data);
            google_breakpad::unblock_fault_signals();
            f->done = true;
            pa_threaded_mainloop_signal(f->loop, 0);
        },
        &first);
    while (!first.done) pa_threaded_mainloop_wait(loop);
    pa_threaded_mainloop_unlock(loop);
    return true;
}

// Waits on the loop, its lock held, until the operation is no longer running (its callback signals
// the loop), then lets go of it. Answers its last state: PA_OPERATION_DONE, or
// PA_OPERATION_CANCELLED, also for no operation (a request that could not be sent).
inline pa_operation_state_t wait_for_operation(pa_threaded_mainloop* loop, pa_operation* op) {
    if (op == nullptr) return PA_OPERATION_CANCELLED;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    const pa_operation_state_t state = pa_operation_get_state(op);
    pa_operation_unref(op);
    return state;
}

}  // namespace pulse_loop
