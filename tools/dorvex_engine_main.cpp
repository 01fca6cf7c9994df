// dorvex-engine [--at SECONDS COMMAND]... COMMAND...
// Sends one command to the engine, sends each --at command when its time has come, waits for the
// job to end and prints the final time, an analyze job's duration and block peaks, and, last, the
// status text.
// The engine's log goes to the file named by DORVEX_LOG, when it is set.
// Exit: 0 accepted and "success"; 1 the job ended with another status; 2 the command was refused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "capture/win7_recorder.h"
#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/load_session.h"
#include "engine/task_manager.h"

namespace {

struct Timed {
    double at;
    std::wstring command;
};

void usage() {
    std::cerr << "usage: dorvex-engine [--at SECONDS COMMAND]... COMMAND...\n"
                 "  e.g. dorvex-engine --at 2 pause --at 4 resume --at 6 reset record -r 44100 out.wav\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* log = std::getenv("DORVEX_LOG"); log && *log) init_logging(to_wide(log));
    else disable_logging();
    register_live_recorder();
    std::vector<Timed> timed;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (words.empty() && arg == "--at") {
            if (i + 2 >= argc) {
                usage();
                return 2;
            }
            char* end = nullptr;
            double at = std::strtod(argv[i + 1], &end);
            if (end == argv[i + 1] || *end != '\0' || at < 0) {
                std::cerr << "dorvex-engine: bad time for --at: " << argv[i + 1] << "\n";
                return 2;
            }
            timed.push_back({at, to_wide(argv[i + 2])});
            i += 2;
            continue;
        }
        words.push_back(arg);
    }
    if (words.empty()) {
        usage();
        return 2;
    }
    std::string command;
    for (const auto& w : words) command += (command.empty() ? "" : " ") + w;

    TaskManager& engine = TaskManager::instance();
    auto start = std::chrono::steady_clock::now();
    int answer = 0;
    try {
        answer = engine.execute(to_wide(command));
    } catch (const kv_error& e) {
        std::cout << to_ansi(e.message()) << std::endl;
        return 2;
    }
    if (answer != 0) {
        std::cout << (answer == 1 ? "refused: a job is running" : "refused: no command matched") << std::endl;
        return 2;
    }
    std::size_t next = 0;
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.at < b.at; });
    while (true) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        while (next < timed.size() && timed[next].at <= elapsed) {
            try {
                engine.execute(timed[next].command);
            } catch (const kv_error& e) {
                std::cerr << "dorvex-engine: " << to_ansi(e.message()) << "\n";
            }
            ++next;
        }
        if (engine.job_state == JobState::idle) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double seconds = engine.task_session ? engine.task_session->progress() : 0.0;
    std::string status = to_ansi(engine.status_text());
    std::printf("time: %.3f\n", seconds);
    if (auto analyze = std::dynamic_pointer_cast<LoadSession>(engine.load_session)) {
        std::printf("duration: %.3f\nblocks: %zu\n", analyze->duration, analyze->peaks.size());
        for (const auto& pair : analyze->peaks) std::printf("%.6f %.6f\n", pair.first, pair.second);
    }
    std::printf("%s\n", status.c_str());
    return status == "success" ? 0 : 1;
}
