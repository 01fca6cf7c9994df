// Child processes that a test starts itself: private servers, started with their output into a
// log file (and ended with the test when it ends first) and ended by SIGTERM, then SIGKILL when one
// has not ended after five seconds, reaped either way; and programs run to their end (or killed
// after a while, a recorder cut off in the middle of its work) with their output, how they ended
// and their peak memory.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

// Starts argv[0] (looked up in PATH) with the rest as its arguments, its standard output and error
// into `log`; the child's process id, or -1 when none could be made. The child gets SIGTERM when the
// thread that started it ends, so that a test or benchmark that ends without stopping it (a crash,
// a failure that exits at once) takes it along: start it from a thread that outlives it.
inline pid_t start_child(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the parent ended before the request took hold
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

struct ChildRun {
    int exit_code = -1;  // -1 when it did not exit by itself
    int signal = 0;      // the signal that ended it, 0 when none did
    std::string out;     // standard output and error together
    long peak_kib = 0;   // its peak resident memory
};

// Runs argv[0] (a path) with the arguments, without a shell; `env` entries ("NAME=VALUE") are added
// to the environment. kill_after > 0: the child gets SIGKILL after that many seconds. A child that
// is still running after `guard` seconds gets SIGKILL too, so that a hang fails the test.
// `while_running`, when given, is called with the child's process id about every 10 ms until the
// child ends (to send it a signal when the moment has come).
inline ChildRun run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                          double kill_after = 0, double guard = 120,
                          const std::function<void(pid_t)>& while_running = {}) {
    ChildRun run;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> names;
    for (const std::string& e : env) names.push_back(e.substr(0, e.find('=') + 1));
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const std::string& name : names) replaced = replaced || std::strncmp(*e, name.c_str(), name.size()) == 0;
        if (!replaced) environment.push_back(*e);
    }
    for (const std::string& e : env) environment.push_back(const_cast<char*>(e.c_str()));
    environment.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0) return run;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execve(args[0], args.data(), environment.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return run;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    bool killed = false;
    for (;;) {
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!killed && ((kill_after > 0 && seconds >= kill_after) || seconds >= guard)) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        if (while_running && !killed) while_running(pid);
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            char buffer[4096];
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            run.out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.peak_kib = usage.ru_maxrss;
    return run;
}

}  // namespace testing_support
