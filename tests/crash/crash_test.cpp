// Real crashes in child processes: a program with the program's crash handler installed crashes
// as asked; the dump it leaves is read back, and so is the record of the crash reporter it starts
// (tests/crash/programs). This process adopts the orphaned reporters and waits for them, so that
// "no reporter" is a certainty and not a time-out. Crashes on a sound server's loop thread run
// against a private PulseAudio daemon, a child of this process that is not waited for.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

using testing_support::TempDir;

namespace {

const std::string programs = DORVEX_BINARY_DIR "/tests/crash/programs/";

struct Crash {
    int signal = 0;           // the signal that ended the program, 0 when it exited
    std::string record;       // what the reporter wrote; empty when none was started
    bool children_left = false;
};

// The children of this process, every thread's, besides `kept`.
std::vector<pid_t> children_besides(pid_t kept) {
    std::vector<pid_t> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid; list >> pid;)
            if (pid != kept) children.push_back(pid);
    }
    return children;
}

// Runs the probe and waits for it and for everything it started; `kept` is a child of this
// process that goes on (a sound server).
Crash crash(const std::string& data_folder, const std::string& way, const std::string& record_file,
            pid_t kept = -1) {
    static const bool adopting = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    EXPECT_TRUE(adopting);
    Crash result;
    pid_t probe = fork();
    if (probe == 0) {
        setenv("DORVEX_CRASH_RECORD", record_file.c_str(), 1);
        const std::string program = programs + "dorvex_crash_probe";
        execl(program.c_str(), program.c_str(), data_folder.c_str(), way.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(probe, &status, 0);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // The reporter outlives the probe and is adopted here.
    result.children_left = !testing_support::wait_until(
        [kept] {
            int s = 0;
            while (waitpid(-1, &s, WNOHANG) > 0) {
            }
            return children_besides(kept).empty();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(5));
    result.record = testing_support::read_bytes(record_file);
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::regex& pattern) {
    for (const auto& line : lines)
        if (std::regex_search(line, pattern)) return true;
    return false;
}

// The value of "KEY: value" in a dump.
std::string field(const std::vector<std::string>& lines, const std::string& key) {
    for (const auto& line : lines)
        if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
    return "(none)";
}

struct Way {
    const char* way;
    int signal;
};

// What every dump of a crash holds: it is complete, names the program, its modules and the signal,
// and the reporter was started with its path.
void expect_dump(const std::string& data, const Crash& c, int signal) {
    EXPECT_EQ(c.signal, signal) << "the process ends by the signal's own action";
    EXPECT_FALSE(c.children_left);

    auto entries = testing_support::folder_entries(data);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.dmp)")))
        << entries[0];
    const std::string dump_path = data + "/" + entries[0];

    // Exactly one argument, the dump's full path; the dump was complete when the reporter came.
    EXPECT_EQ(lines_of(c.record), (std::vector<std::string>{"1", dump_path, "crash dump"}));

    auto dump = lines_of(testing_support::read_bytes(dump_path));
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(dump.back(), "end");
    EXPECT_EQ(field(dump, "signal"), std::to_string(signal) + (signal == SIGSEGV ? " SIGSEGV" : " SIGABRT"));
    EXPECT_EQ(field(dump, "version"), "1.0.0");
    EXPECT_EQ(field(dump, "program"), programs + "dorvex_crash_probe");
    EXPECT_TRUE(has_line(dump, std::regex(R"(^registers: rip=0x[0-9a-f]{16} rsp=0x[0-9a-f]{16})")));
    EXPECT_TRUE(has_line(dump, std::regex("^module: 0x[0-9a-f]{16} " + programs + "dorvex_crash_probe$")));
    EXPECT_TRUE(has_line(dump, std::regex(R"(^module: 0x[0-9a-f]{16} /.*/libc\.so\.6$)")));
    EXPECT_TRUE(has_line(dump, std::regex(R"(^  0x[0-9a-f]{16}$)"))) << "return addresses";
}

std::vector<std::string> dump_lines(const std::string& data) {
    auto entries = testing_support::folder_entries(data);
    return entries.size() == 1 ? lines_of(testing_support::read_bytes(data + "/" + entries[0]))
                               : std::vector<std::string>{};
}

}  // namespace

TEST(CrashHandler, EachCrashLeavesADumpAndStartsTheReporterWithItsPath) {
    const Way ways[] = {{"null", SIGSEGV}, {"abort", SIGABRT}, {"overflow", SIGSEGV}, {"thread", SIGSEGV}};
    for (const Way& w : ways) {
        SCOPED_TRACE(w.way);
        TempDir tmp("dorvex-crash");
        const std::string data = tmp / "Data Folder";
        std::filesystem::create_directories(data);
        Crash c = crash(data, w.way, tmp / "reporter.txt");
        expect_dump(data, c, w.signal);
        auto dump = dump_lines(data);
        if (std::string(w.way) == "null") {
            EXPECT_EQ(field(dump, "address"), "0x0000000000000000");
            EXPECT_EQ(field(dump, "code"), "1") << "SEGV_MAPERR";
        }
        if (std::string(w.way) == "thread") EXPECT_NE(field(dump, "thread"), field(dump, "process"));
        else EXPECT_EQ(field(dump, "thread"), field(dump, "process"));
    }
}

TEST(CrashHandler, WithoutADumpNoReporterIsStarted) {
    TempDir tmp("dorvex-crash");
    // A folder that cannot be made: its parent is a file (even the superuser cannot write there).
    testing_support::write_bytes(tmp / "file", "x");
    Crash c = crash(tmp / "file/dumps", "null", tmp / "reporter.txt");
    EXPECT_EQ(c.signal, SIGSEGV);
    EXPECT_FALSE(c.children_left);
    EXPECT_EQ(c.record, "") << "no reporter was started";
    EXPECT_EQ(testing_support::folder_entries(tmp.path.string()), std::vector<std::string>{"file"});
}

// The sound server's loop threads start with every signal blocked; ours take the faults again, so
// a crash in a stream callback there (the playback library's, the Core Audio stand-in's) leaves
// its dump like any other.
TEST(CrashHandler, AFaultOnASoundServerLoopThreadLeavesADump) {
    testing_support::PulseDaemon daemon;
    const std::string failure = daemon.start();
    ASSERT_EQ(failure, "");
    ScopedEnv library("DORVEX_BASS_LIBRARY", DORVEX_BINARY_DIR "/tests/libbass.so");
    ScopedEnv output("DORVEX_BASS_OUTPUT", std::nullopt);
    ScopedEnv audio("DORVEX_AUDIO", std::nullopt);
    for (const char* way : {"playback-loop", "capture-loop"}) {
        SCOPED_TRACE(way);
        TempDir tmp("dorvex-crash");
        const std::string data = tmp / "Data Folder";
        std::filesystem::create_directories(data);
        Crash c = crash(data, way, tmp / "reporter.txt", daemon.pid());
        expect_dump(data, c, SIGSEGV);
        auto dump = dump_lines(data);
        EXPECT_EQ(field(dump, "address"), "0x0000000000000000");
        EXPECT_NE(field(dump, "thread"), field(dump, "process")) << "the loop's own thread";
    }
}
