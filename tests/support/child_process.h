// Child processes that a test starts itself (private servers): started with their output into a
// log file; ended by SIGTERM, then SIGKILL when one has not ended after five seconds, and reaped
// either way.
//
// Header only: include it from the test programs that start servers.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Starts argv[0] (looked up in PATH) with the rest as its arguments, its standard output and error
// into `log`; the child's process id, or -1 when none could be made.
inline pid_t start_child(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
    execvp(args[0], args.data());
    _exit(127);
}

// Whether the child has ended; it is reaped then.
inline bool child_ended(pid_t pid) {
    int status;
    return waitpid(pid, &status, WNOHANG) != 0;
}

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
