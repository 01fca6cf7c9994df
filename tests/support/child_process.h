// A program run in a child process of its own: its output, how it ended and its peak memory, and,
// when asked, a SIGKILL after a while (a recorder killed in the middle of its work).
//
// Header only: include it from the test programs that need it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

struct ChildRun {
    int exit_code = -1;  // -1 when it did not exit by itself
    int signal = 0;      // the signal that ended it, 0 when none did
    std::string out;     // standard output and error together
    long peak_kib = 0;   // its peak resident memory
};

// Runs argv[0] (a path) with the arguments, without a shell; `env` entries ("NAME=VALUE") are added
// to the environment. kill_after > 0: the child gets SIGKILL after that many seconds. A child that
// is still running after `guard` seconds gets SIGKILL too, so that a hang fails the test.
inline ChildRun run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                          double kill_after = 0, double guard = 120) {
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
