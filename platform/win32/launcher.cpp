#include "platform/win32/launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/win32/text.h"

extern char** environ;

namespace win32 {

namespace {
struct Current {
    std::mutex lock;
    std::shared_ptr<Launcher> launcher = std::make_shared<SpawnLauncher>();
};
Current& current() {
    static Current* c = new Current;
    return *c;
}

// The last line of the text that holds more than blanks, empty when there is none.
std::string last_line(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t newline = text.find_last_of('\n', end - 1);
        const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
        std::string line = text.substr(start, end - start);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        if (!line.empty()) return line;
        end = newline == std::string::npos ? 0 : newline;
    }
    return std::string();
}

// Waits for the child's end. When its standard error went into the file `said`, what it wrote
// there is passed on to ours. Answers why it failed, empty when it exited with status 0.
std::string reap(pid_t pid, int said) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string tail;  // the end of what it wrote: enough for its last line
    if (said >= 0) {
        char buffer[4096];
        off_t at = 0;
        for (ssize_t n; (n = ::pread(said, buffer, sizeof buffer, at)) > 0; at += n) {
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(STDERR_FILENO, buffer + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno != EINTR) break;
                if (w > 0) done += w;
            }
            tail.append(buffer, static_cast<std::size_t>(n));
            if (tail.size() > 2 * sizeof buffer) tail.erase(0, tail.size() - sizeof buffer);
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
    if (std::string line = last_line(tail); !line.empty()) return line;
    if (WIFSIGNALED(status)) return std::string("it ended by signal SIG") + sigabbrev_np(WTERMSIG(status));
    return "it ended with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

bool SpawnLauncher::launch(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Its standard error goes into a file in memory when a failure is to be told. Not a pipe: a
    // program that it starts (the editor that "gio open" starts) inherits it and may write there
    // long after, when nobody reads a pipe any more and a write would end that program.
    const int said = report_ ? ::memfd_create("standard error", MFD_CLOEXEC) : -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (said >= 0) posix_spawn_file_actions_adddup2(&actions, said, STDERR_FILENO);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        if (said >= 0) ::close(said);
        if (report_) report_(argv, std::strerror(error));
        return false;
    }
    std::thread([pid, said, argv, report = report_] {
        const std::string failure = reap(pid, said);
        if (said >= 0) ::close(said);
        if (!failure.empty() && report) report(argv, failure);
    }).detach();
    return true;
}

void set_launcher(std::shared_ptr<Launcher> launcher) {
    std::lock_guard<std::mutex> lk(current().lock);
    current().launcher = launcher ? std::move(launcher) : std::make_shared<SpawnLauncher>();
}

std::shared_ptr<Launcher> launcher() {
    std::lock_guard<std::mutex> lk(current().lock);
    return current().launcher;
}

bool spawn_from_signal_handler(const char* const argv[]) {
    if (argv == nullptr || argv[0] == nullptr) return false;
    // The raw system call: the C library's fork runs its fork handlers, which take locks that the
    // interrupted thread may hold.
    long pid = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid < 0) return false;
    if (pid == 0) {
        // The program starts as any program does: the crash's handler blocks the faults while it
        // runs, and a signal that the crashing program ignores would stay ignored across exec.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP) sigaction(s, &default_action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], const_cast<char* const*>(argv), environ);
        _exit(127);
    }
    return true;
}

bool program_available(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (name.empty() || name.find('/') != std::string::npos || path == nullptr) return false;
    for (std::string_view rest(path);;) {
        const std::size_t colon = rest.find(':');
        // An empty entry is the current folder.
        std::string_view folder = rest.substr(0, colon);
        if (folder.empty()) folder = ".";
        if (access((std::string(folder) + "/" + name).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

bool open_with_default_application(const std::wstring& target) {
    if (target.empty()) return false;
    // A file's name as its bytes (a data folder whose name is not UTF-8); an address is text.
    const std::string bytes = path_to_bytes(target);
    if (program_available("gio")) return launcher()->launch({"gio", "open", bytes});
    return launcher()->launch({"xdg-open", bytes});
}

}  // namespace win32

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR, int) {
    auto answer = [](INT_PTR v) { return reinterpret_cast<HINSTANCE>(v); };
    if (!file || !*file) return answer(SE_ERR_FNF);
    if ((verb && std::wstring(verb) != L"open") || (parameters && *parameters)) return answer(SE_ERR_NOASSOC);
    return win32::open_with_default_application(file) ? answer(42) : answer(SE_ERR_FNF);
}
