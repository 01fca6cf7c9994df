// dorvex-engine [--at SECONDS COMMAND]... COMMAND...
// Sends one command to the engine, sends each --at command when its time has come, waits for the
// job to end and prints the final time, an analyze job's duration and block peaks, "stopped" when a
// "reset" cut the job short, and, last, the status text.
// The engine's log goes to the file named by DORVEX_LOG, when it is set.
// SIGTERM, SIGINT and SIGHUP stop the job as "reset" does; the program then reports and ends as
// after any job. A second one ends it at once.
// Exit: 0 accepted and "success"; 1 the job ended with another status; 2 the command was refused.
#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "capture/win7_recorder.h"
#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/load_session.h"
#include "engine/task_manager.h"
#include "engine/task_session.h"
#include "platform/win32/command_line.h"
#include "platform/win32/text.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timed {
    double at;
    std::wstring command;
};

// The commands that act on a running job, as the engine takes them.
const char* const controls[] = {"reset", "pause", "resume", "sleep", "wakeup", "adjust"};

const char usage_text[] =
    "usage: dorvex-engine [--at SECONDS COMMAND]... COMMAND...\n"
    "  COMMAND: play, edit, record or analyze with its options, files and effects, one argument each\n"
    "  --at SECONDS COMMAND: sends reset, pause, resume, sleep, wakeup or \"adjust SECONDS\" to the job\n"
    "  e.g. dorvex-engine --at 2 pause --at 4 resume --at 6 reset record -r 44100 out.wav\n";

int refuse(const std::string& why) {
    std::cerr << "dorvex-engine: " << why << "\n" << usage_text;
    return 2;
}

// The control command that the text names, or null.
const char* control_of(const std::string& text) {
    for (const char* name : controls)
        if (boost::algorithm::istarts_with(text, name)) return name;
    return nullptr;
}

bool valid_utf8(const std::string& text) { return to_ansi(win32::from_utf8(text)) == text; }

// What the engine's text conversion would make of the bytes, with the bytes that are not UTF-8
// shown as \xNN.
std::string shown_bytes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string one = text.substr(i, 1);
        // Multi-byte characters pass whole; a lone byte that is no character is escaped.
        std::size_t length = 1;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xC0) length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (length > 1 && i + length <= text.size() && valid_utf8(text.substr(i, length))) {
            out += text.substr(i, length);
            i += length - 1;
        } else if (c >= 0x80 || c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += one;
        }
    }
    return out;
}

// The stop signals (a service manager, Ctrl-C, a closed terminal). They are blocked in every
// thread and taken by a thread of their own with sigwait, so nothing runs inside a signal handler;
// the reset that the first one asks for runs on a thread of its own, so that a second one can
// still end a process whose job does not end. Commands to the engine go through send(), one at
// a time, so that the reset never meets another command.
class StopSignals {
public:
    // Blocks the signals in the calling thread and in every thread made after it: made first.
    StopSignals() {
        sigemptyset(&signals_);
        for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals_, s);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // From here on a signal stops the engine's job.
    void serve(TaskManager& engine) {
        std::thread([this, &engine] { take_signals(engine); }).detach();
    }

    // Sends a command unless a signal came first; answers whether it was sent.
    template <class Send>
    bool send(Send&& command) {
        std::lock_guard<std::mutex> lock(commands_);
        if (stopped_by() != 0) return false;
        command();
        return true;
    }

    // The signal that stopped the job, 0 when none came.
    int stopped_by() {
        std::lock_guard<std::mutex> lock(state_);
        return stopped_by_;
    }

    // The job is over: waits for a reset under way; later signals are left to the process's end.
    void finish() {
        std::thread resetting;
        {
            std::lock_guard<std::mutex> lock(state_);
            closing_ = true;
            resetting = std::move(resetter_);
        }
        if (resetting.joinable()) resetting.join();
    }

private:
    void take_signals(TaskManager& engine) {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals_, &signal) != 0) continue;
            std::lock_guard<std::mutex> lock(state_);
            if (closing_) continue;
            if (stopped_by_ != 0) {
                std::fprintf(stderr, "dorvex-engine: SIG%s again: ending at once\n", sigabbrev_np(signal));
                std::_Exit(128 + signal);
            }
            stopped_by_ = signal;
            std::fprintf(stderr, "dorvex-engine: SIG%s: stopping the job\n", sigabbrev_np(signal));
            resetter_ = std::thread([this, &engine] {
                std::lock_guard<std::mutex> commands(commands_);
                engine.execute(L"reset");
            });
        }
    }

    sigset_t signals_;
    std::mutex commands_;  // taken before state_ where both are held
    std::mutex state_;
    int stopped_by_ = 0;
    bool closing_ = false;
    std::thread resetter_;
};

void print_report(TaskManager& engine, const std::wstring& status) {
    double seconds = engine.task_session ? engine.task_session->progress() : 0.0;
    std::printf("time: %.3f\n", seconds);
    if (auto analyze = std::dynamic_pointer_cast<LoadSession>(engine.load_session)) {
        std::printf("duration: %.3f\nblocks: %zu\n", analyze->duration, analyze->peaks.size());
        for (const auto& pair : analyze->peaks) std::printf("%.6f %.6f\n", pair.first, pair.second);
    }
    // "reset" ends a job without an error, so the status says "success": this line tells that the
    // job did not run to its end (a stopped edit leaves its output as it was).
    if (auto job = std::dynamic_pointer_cast<TaskSession>(engine.task_session); job && job->was_stopped())
        std::printf("stopped\n");
    std::printf("%s\n", to_ansi(status).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists. In storage of its own that is never destroyed: its thread may
    // still wait for a signal while the process ends.
    alignas(StopSignals) static unsigned char stop_signals_storage[sizeof(StopSignals)];
    StopSignals& stop_signals = *new (stop_signals_storage) StopSignals;
    if (const char* log = std::getenv("DORVEX_LOG"); log && *log) init_logging(to_wide(log));
    else disable_logging();
    register_live_recorder();
    std::vector<Timed> timed;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A file name that is not UTF-8 would reach the engine as another name.
        if (!valid_utf8(arg)) return refuse("argument " + std::to_string(i) + " is not UTF-8 text: " + shown_bytes(arg));
        if (!words.empty()) {
            words.push_back(arg);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << usage_text;
            return 0;
        }
        if (arg == "--at") {
            if (i + 2 >= argc) return refuse("--at needs a time and a command");
            std::string time = argv[i + 1], command = argv[i + 2];
            char* end = nullptr;
            double at = std::strtod(time.c_str(), &end);
            if (time.empty() || *end != '\0' || !std::isfinite(at) || at < 0)
                return refuse("bad time for --at: '" + time + "' (seconds, 0 or more)");
            const char* control = control_of(command);
            if (control == nullptr || !valid_utf8(command))
                return refuse("unknown command for --at: '" + shown_bytes(command) + "'");
            timed.push_back({at, to_wide(command)});
            i += 2;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') return refuse("unknown option: " + arg);
        words.push_back(arg);
    }
    if (words.empty()) return refuse("no command given");

    TaskManager& engine = TaskManager::instance();
    // When libsox ends the process from inside the job, the report is printed all the same.
    set_exit_report([&engine](const std::wstring& status) { print_report(engine, status); });
    stop_signals.serve(engine);
    struct FinishSignals {
        StopSignals& signals;
        ~FinishSignals() { signals.finish(); }
    } finish_signals{stop_signals};
    int answer = 0;
    try {
        // One argument each: the engine splits the line again by the same rules.
        if (!stop_signals.send([&] { answer = engine.execute(to_wide(join_winmain(words))); })) {
            std::cout << "stopped before the job began" << std::endl;
            return 1;
        }
    } catch (const kv_error& e) {
        std::cout << to_ansi(e.message()) << std::endl;
        return 2;
    }
    if (answer != 0) {
        std::cout << (answer == 1 ? "refused: a job is running" : "refused: no command matched") << std::endl;
        std::cerr << usage_text;
        return 2;
    }
    if (const char* control = control_of(words.front())) {
        // A control command of its own acts on a job of this process, and there is none.
        std::cout << control << ": no job is running (give it with --at to act on the job of the command)"
                  << std::endl;
        return 0;
    }
    const auto start = Clock::now();
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.at < b.at; });
    for (const Timed& t : timed) {
        auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t.at));
        if (engine.wait_idle_until(due)) break;
        try {
            if (!stop_signals.send([&] { engine.execute(t.command); })) break;
        } catch (const kv_error& e) {
            std::cerr << "dorvex-engine: " << to_ansi(e.message()) << "\n";
        }
    }
    engine.wait_idle();
    std::wstring status = engine.status_text();
    print_report(engine, status);
    return status == L"success" ? 0 : 1;
}
