// CPU time of this process and of a shell command, for benchmarks that compare the program with
// a peer command in the same run.
//
// Header only: include it from the benchmarks that need it.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testing_support {

inline double rusage_seconds(const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// User + system CPU of this process so far, every thread included.
inline double process_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return rusage_seconds(u);
}

// Runs a shell command as a child and answers its CPU time (user + system); a command that fails
// ends the benchmark.
inline double child_cpu(const std::string& command) {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return rusage_seconds(usage);
}

}  // namespace testing_support
