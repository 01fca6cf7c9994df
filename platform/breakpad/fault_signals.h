// The signals that the crash handler turns into a dump: the faults that a thread raises on itself
// (a bad address, a bad instruction, a division by zero) and an abort.
//
// A thread that blocks them cannot be served: the kernel ends the process at once on such a fault,
// with no dump and no reporter. Threads that a library starts with every signal blocked (the sound
// server's main loops) unblock these again with unblock_fault_signals() before they do any work.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace google_breakpad {

inline constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// On the calling thread; the other signals stay as they were.
inline void unblock_fault_signals() {
    sigset_t faults;
    sigemptyset(&faults);
    for (int s : fault_signals) sigaddset(&faults, s);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

}  // namespace google_breakpad
