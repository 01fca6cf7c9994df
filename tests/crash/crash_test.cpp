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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/scoped_env.h"
#include "tests/support/shell.h"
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

// How the probe runs: `kept` is a child of this process that goes on (a sound server); with
// `send`, the probe waits ("wait") until this process sends it that signal.
struct ProbeRun {
    pid_t kept = -1;
    int send = 0;
    std::string program = programs + "dorvex_crash_probe";
};

// Runs the probe and waits for it and for everything it started.
Crash crash(const std::string& data_folder, const std::string& way, const std::string& record_file,
            const ProbeRun& how = {}) {
    static const bool adopting = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    EXPECT_TRUE(adopting);
    Crash result;
    const std::string ready = record_file + ".ready";
    const pid_t kept = how.kept;
    pid_t probe = fork();
    if (probe == 0) {
        setenv("DORVEX_CRASH_RECORD", record_file.c_str(), 1);
        setenv("DORVEX_CRASH_READY", ready.c_str(), 1);
        execl(how.program.c_str(), how.program.c_str(), data_folder.c_str(), way.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (how.send != 0) {
        const bool waiting = testing_support::wait_until([&] { return std::filesystem::exists(ready); },
                                                         std::chrono::seconds(30), std::chrono::milliseconds(5));
        EXPECT_TRUE(waiting) << "the probe never got ready";
        kill(probe, waiting ? how.send : SIGKILL);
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

// The signals that a "SigBlk:" or "SigIgn:" line of a /proc status names, as its hexadecimal mask.
std::string signal_mask(const std::vector<std::string>& lines, const std::string& key) {
    for (const auto& line : lines)
        if (line.rfind(key + ":", 0) == 0) {
            std::string value = line.substr(key.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return "(none)";
}

struct Way {
    const char* way;
    int signal;
};

const std::string no_signals = "0000000000000000";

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
    auto record = lines_of(c.record);
    ASSERT_GE(record.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(record.begin(), record.begin() + 3),
              (std::vector<std::string>{"1", dump_path, "crash dump"}));
    // The reporter starts as any program does, although the handler blocks the faults while it
    // runs and the probe ignores and blocks signals of its own.
    EXPECT_EQ(signal_mask(record, "SigBlk"), no_signals);
    EXPECT_EQ(signal_mask(record, "SigIgn"), no_signals);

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
        if (std::string(w.way) == "abort") {
            // abort() sends the signal to the process itself: there is no faulting address.
            EXPECT_EQ(field(dump, "sent by"),
                      "process " + field(dump, "process") + " (this process), user " + std::to_string(getuid()));
            EXPECT_EQ(field(dump, "address"), "(none)");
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
    TempDir files("dorvex-crash-tone");
    const std::string tone = files / "tone.wav";
    ASSERT_EQ(testing_support::shell("sox -q -n -r 48000 -c 2 '" + tone + "' synth 5 sine 440 gain -6"), 0);
    ScopedEnv play("DORVEX_CRASH_PLAY", tone);
    for (const char* way : {"playback-loop", "capture-loop"}) {
        SCOPED_TRACE(way);
        TempDir tmp("dorvex-crash");
        const std::string data = tmp / "Data Folder";
        std::filesystem::create_directories(data);
        Crash c = crash(data, way, tmp / "reporter.txt", ProbeRun{daemon.pid()});
        expect_dump(data, c, SIGSEGV);
        auto dump = dump_lines(data);
        EXPECT_EQ(field(dump, "address"), "0x0000000000000000");
        EXPECT_NE(field(dump, "thread"), field(dump, "process")) << "the loop's own thread";
    }
}

TEST(CrashHandler, TheDumpOfASentSignalNamesItsSender) {
    // kill -SEGV from another process: the record holds the sender, which the dump names instead of
    // passing its process number off as a faulting address.
    for (int sent : {SIGSEGV, SIGBUS, SIGILL}) {
        SCOPED_TRACE(sent);
        TempDir tmp("dorvex-crash");
        const std::string data = tmp / "data";
        std::filesystem::create_directories(data);
        Crash c = crash(data, "wait", tmp / "reporter.txt", ProbeRun{-1, sent});
        EXPECT_EQ(c.signal, sent);
        EXPECT_FALSE(c.children_left);
        auto entries = testing_support::folder_entries(data);
        ASSERT_EQ(entries.size(), 1u);
        auto dump = lines_of(testing_support::read_bytes(data + "/" + entries[0]));
        EXPECT_EQ(field(dump, "sent by"), "process " + std::to_string(getpid()) + ", user " + std::to_string(getuid()));
        EXPECT_EQ(field(dump, "address"), "(none)");
        EXPECT_EQ(field(dump, "code"), "0") << "SI_USER";
        auto record = lines_of(c.record);
        ASSERT_GE(record.size(), 3u);
        EXPECT_EQ(record[2], "crash dump");
        EXPECT_EQ(signal_mask(record, "SigBlk"), no_signals);
    }
}

namespace {

// A folder below `base` whose path is at least `length` characters long, made of names of 60.
std::string long_folder(const std::string& base, std::size_t length) {
    std::string folder = base;
    for (char c = 'a'; folder.size() < length; ++c) folder += "/" + std::string(60, c);
    std::filesystem::create_directories(folder);
    return folder;
}

void copy_beside(const std::string& file, const std::string& folder) {
    const std::filesystem::path from(file);
    std::filesystem::copy_file(from, std::filesystem::path(folder) / from.filename(),
                               std::filesystem::copy_options::overwrite_existing);
}

// The "key: value" lines of the folder probe.
std::string probe_value(const std::string& out, const std::string& key) { return field(lines_of(out), key); }

}  // namespace

TEST(ProgramFolders, AProgramInALongFolderTakesEverythingFromThatFolder) {
    // The program, its playback library and its crash reporter copied into a folder of more than
    // 300 characters. Every folder above it holds a decoy reporter and a copy of the library: a
    // program folder cut at 260 characters would name one of them.
    TempDir tmp("dorvex-long");
    const std::string folder = long_folder(tmp.path.string(), 300);
    for (const char* program : {"dorvex_crash_probe", "dorvex_folder_probe", "CrashReporter"})
        copy_beside(programs + program, folder);
    copy_beside(DORVEX_BINARY_DIR "/tests/libbass.so", folder);
    for (std::filesystem::path above = std::filesystem::path(folder).parent_path(); above != tmp.path;
         above = above.parent_path()) {
        copy_beside(DORVEX_BINARY_DIR "/tests/libbass.so", above.string());
        const std::string decoy = (above / "CrashReporter").string();
        testing_support::write_bytes(decoy, "#!/bin/sh\necho decoy > \"$DORVEX_CRASH_RECORD\"\n");
        std::filesystem::permissions(decoy, std::filesystem::perms::owner_all);
    }
    const std::string data_home = long_folder(tmp / "data", 300);

    testing_support::ChildRun run = testing_support::run_child(
        {folder + "/dorvex_folder_probe"}, {"DORVEX_BASS_OUTPUT=null", "XDG_DATA_HOME=" + data_home}, 0, 60);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(probe_value(run.out, "module"), folder);
    EXPECT_EQ(probe_value(run.out, "library"), folder + "/libbass.so");
    EXPECT_EQ(probe_value(run.out, "data"), data_home + "/Dorvex");

    const std::string dumps = tmp / "dumps";
    std::filesystem::create_directories(dumps);
    Crash c = crash(dumps, "null", tmp / "reporter.txt", ProbeRun{-1, 0, folder + "/dorvex_crash_probe"});
    EXPECT_EQ(c.signal, SIGSEGV);
    auto entries = testing_support::folder_entries(dumps);
    ASSERT_EQ(entries.size(), 1u);
    auto record = lines_of(c.record);
    ASSERT_GE(record.size(), 3u) << c.record;
    EXPECT_EQ(std::vector<std::string>(record.begin(), record.begin() + 3),
              (std::vector<std::string>{"1", dumps + "/" + entries[0], "crash dump"}))
        << "the reporter beside the program, not a decoy above it";
}

TEST(ProgramFolders, ADataFolderWhoseNameIsNotUtf8IsUsedAsItStands) {
    TempDir tmp("dorvex-names");
    const std::string home = tmp / "caf\xE9 \xFF\xFE";
    std::filesystem::create_directories(home + "/Dorvex");
    testing_support::ChildRun run = testing_support::run_child(
        {programs + "dorvex_folder_probe"}, {"DORVEX_BASS_OUTPUT=null", "XDG_DATA_HOME=" + home}, 0, 60);
    EXPECT_EQ(probe_value(run.out, "data"), home + "/Dorvex");
    // A crash puts its dump into that very folder, and the reporter gets its exact path.
    Crash c = crash(home + "/Dorvex", "null", tmp / "reporter.txt");
    EXPECT_EQ(c.signal, SIGSEGV);
    auto entries = testing_support::folder_entries(home + "/Dorvex");
    ASSERT_EQ(entries.size(), 1u);
    auto record = lines_of(c.record);
    ASSERT_GE(record.size(), 3u) << c.record;
    EXPECT_EQ(record[1], home + "/Dorvex/" + entries[0]);
    EXPECT_EQ(record[2], "crash dump");
    EXPECT_EQ(testing_support::folder_entries(tmp.path.string()),
              (std::vector<std::string>{"caf\xE9 \xFF\xFE", "reporter.txt"}))
        << "no sibling folder with a corrected name";
}
