#include "platform/win32/launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace

bool SpawnLauncher::launch(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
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
