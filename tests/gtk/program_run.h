// The dorvex program started by a test as users start it, with a data folder of the test's own.
//
// Header only: include it from this folder's tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/gtk/gtk_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/program_window.h"
#include "tests/support/temp_dir.h"

namespace gtk_tests {

constexpr const char* program = DORVEX_BINARY_DIR "/ui/program/dorvex";
// The title of the program's main window and of the message box that a failed start shows.
constexpr const char* main_title = "Karvelin Dorvex";

// The deadlock guard of a program's start, up to its first frame. Generous: in the sanitizer
// build the first window has GTK parse its theme's style sheet, and the sanitizer's string checks
// measure the rest of the sheet at each token, seconds of processor time before the window shows;
// on a machine loaded several times over its cores that is tens of seconds.
constexpr std::chrono::milliseconds program_start_guard{120000};

// The program started with arguments, its data folder under `home` and its standard error in a
// file; ended by its process id if a test does not see it end.
class ProgramRun {
public:
    ProgramRun(const testing_support::TempDir& home, std::vector<std::string> args, bool display)
        : errors_(home / "stderr.txt") {
        pid_ = fork();
        if (pid_ != 0) return;
        int fd = ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 2);
        setenv("HOME", home.path.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        if (!display) unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> argv{const_cast<char*>(program)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    ~ProgramRun() { testing_support::stop_child(pid_); }

    // The exit status once it ended (deadlock guard), -1 when it did not end or was killed.
    int wait_for_end(std::chrono::milliseconds guard) {
        int status = 0;
        const bool ended = run_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, guard);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string errors() const { return testing_support::read_bytes(errors_); }

    // The processor time the program has used so far, all its threads, in clock ticks
    // (/proc/PID/stat: user and system time); -1 when it cannot be read.
    long cpu_ticks() const {
        const std::string stat = testing_support::read_bytes("/proc/" + std::to_string(pid_) + "/stat");
        // The fields after the command's name, which may hold blanks and parentheses itself.
        const std::size_t end_of_name = stat.rfind(')');
        if (pid_ <= 0 || end_of_name == std::string::npos) return -1;
        std::istringstream fields(stat.substr(end_of_name + 2));
        std::string field;
        long utime = -1, stime = -1;
        // The state is field 3; utime and stime are fields 14 and 15.
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n == 14) utime = std::stol(field);
            if (n == 15) stime = std::stol(field);
        }
        return utime < 0 || stime < 0 ? -1 : utime + stime;
    }

    // Sends the program a signal, as a log-out, a closed terminal or a service manager does.
    void send_signal(int signal) const {
        if (pid_ > 0) ::kill(pid_, signal);
    }

private:
    std::string errors_;
    pid_t pid_ = -1;
};

// Waits for the program's main window (its place into `window`) and its first frame, the
// waveform's midline painted in the `monitor` box of the page: a click before that would reach a
// window that is not shown yet. Empty once both show; what did not show when the guard ran out.
inline std::string wait_for_first_frame(testing_support::XInput& x, const RECT& monitor, XRectangle& window) {
    if (!run_until([&] { return x.find_window(main_title, &window) != 0; }, program_start_guard))
        return "the main window did not show";
    unsigned long seen = 0;
    const POINT midline = testing_support::waveform_midline(monitor);
    if (run_until([&] { return (seen = x.pixel(window.x + midline.x, window.y + midline.y)) ==
                               testing_support::waveform_midline_colour; },
                  program_start_guard))
        return "";
    std::ostringstream failure;
    failure << "the first frame did not show: the waveform's midline is " << std::hex << seen;
    return failure.str();
}

}  // namespace gtk_tests
