// What the benchmarks measure when they compare the program with a peer in the same run: CPU time
// of this process, of a shell command run to its end and of a running process (/proc/PID/stat, or
// the scheduler's account of each thread), a memory figure of a running process (/proc/PID/status),
// and the median of rounds.
//
// Header only: include it from the benchmarks that need it.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// User + system CPU seconds of a running process, every thread included.
inline double process_cpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of each thread of a running process now living, to the nanosecond (the scheduler's
// own account, /proc/PID/task/TID/schedstat), by the thread's name: threads of the same name added
// up.
inline std::map<std::string, double> cpu_by_thread_name(pid_t pid) {
    std::map<std::string, double> by_name;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string task = tasks + "/" + entry->d_name;
            std::string name;
            std::getline(std::ifstream(task + "/comm"), name);
            double nanoseconds = 0;
            std::ifstream(task + "/schedstat") >> nanoseconds;
            by_name[name] += nanoseconds * 1e-9;
        }
        closedir(dir);
    }
    return by_name;
}

// CPU seconds of a running process to the nanosecond, summed over its threads now living: fine
// enough to price a few wake-ups a second over a few seconds, where /proc/PID/stat counts in ticks
// of 10 ms.
inline double process_cpu_precise(pid_t pid) {
    double seconds = 0;
    for (const auto& [name, thread_seconds] : cpu_by_thread_name(pid)) seconds += thread_seconds;
    return seconds;
}

// A memory figure of a running process in KiB, "VmRSS" or "VmHWM" (its peak); 0 when the process
// is gone.
inline long status_kib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string key = field + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

// The median of the rounds (the upper one of an even count).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace testing_support
