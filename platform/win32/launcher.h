// Starting other programs. A program and its arguments always travel as separate elements: no
// shell and no command-line splitting ever sees a path, so blanks and quotes in it are safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/window.h"

namespace win32 {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts argv[0] (looked up in PATH when it has no slash) with the rest as its arguments and
    // does not wait for it; false when it could not be started.
    virtual bool launch(const std::vector<std::string>& argv) = 0;
};

// posix_spawn; a thread of its own reaps each child when it ends.
class SpawnLauncher final : public Launcher {
public:
    // Told why a program failed: one that could not be started (at once, on the launching thread:
    // the system's reason), and one that ended with a status other than 0 or by a signal (on the
    // reaping thread: the last line it wrote on its standard error, else how it ended).
    using FailureReport = std::function<void(const std::vector<std::string>& argv, const std::string& reason)>;

    SpawnLauncher() = default;
    // With a report, a started program's standard error is kept aside and passed on to the
    // process's own when the program ends; its last line is the reason of a failure.
    explicit SpawnLauncher(FailureReport report) : report_(std::move(report)) {}
    bool launch(const std::vector<std::string>& argv) override;

private:
    FailureReport report_;
};

// Records what would have been started; answers `succeed`.
class RecordingLauncher final : public Launcher {
public:
    bool launch(const std::vector<std::string>& argv) override {
        launched.push_back(argv);
        return succeed;
    }
    std::vector<std::vector<std::string>> launched;
    bool succeed = true;
};

// The process's launcher: a SpawnLauncher until another is set (null sets it back).
void set_launcher(std::shared_ptr<Launcher> launcher);
std::shared_ptr<Launcher> launcher();

// Starts the program at the path argv[0] with the rest of argv (ended by a null pointer) as its
// arguments, from a signal handler: only async-signal-safe calls and nothing allocated; nobody
// waits for it. It starts with no signal blocked and every signal's default action, whatever the
// handler had. False when no process could be made; a program that cannot be run shows as a
// child that exits with 127.
bool spawn_from_signal_handler(const char* const argv[]);

// Whether `name` is an executable file in one of the folders of PATH.
bool program_available(const std::string& name);

// Opens a document, a folder or an address with the desktop's default application: "gio open"
// when GLib's gio is installed, else "xdg-open".
bool open_with_default_application(const std::wstring& target);

}  // namespace win32

// "open" (or no verb) with no parameters opens `file` with the desktop's default application;
// anything else is refused (SE_ERR_NOASSOC), since parameters would have to be split from one
// text. Answers a value above 32 on success, SE_ERR_FNF when nothing could be started.
inline constexpr INT_PTR SE_ERR_FNF = 2;
inline constexpr INT_PTR SE_ERR_NOASSOC = 31;
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int show);
