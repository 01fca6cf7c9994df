// Ending a child process that a test started (a private server): SIGTERM, then SIGKILL when it has
// not ended after five seconds, and the child reaped either way.
//
// Header only: include it from the test programs that start servers.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace testing_support {

// Ends the process and sets `pid` to -1; nothing for a pid that is not positive.
inline void stop_child(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

}  // namespace testing_support
