// dorvex_crash_probe DATA_FOLDER WAY: installs the program's crash handler with DATA_FOLDER as its
// dump folder, then crashes in the way asked: "null" (a write through a null pointer), "abort",
// "overflow" (its stack runs out), "thread" (a null write on a thread of its own), "wait" (it
// waits for a signal that another process sends, once it has made the file that
// DORVEX_CRASH_READY names), or on a sound server's loop thread: "playback-loop" (the playback
// library's, which the player sets writing as it plays the file that DORVEX_CRASH_PLAY names) or
// "capture-loop" (the Core Audio stand-in's, which the speakers' level meter sets reading); those
// two need a PulseAudio server.
// Before that it ignores SIGPIPE and SIGUSR1 and blocks SIGUSR2, as a program may, which the
// reporter must not inherit. Writes no core file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "app/device_meter.h"
#include "app/player_bass.h"
#include "common/conversions.h"
#include "platform/win32/com.h"
#include "platform/win32/text.h"
#include "ui/crash_reporting.h"

namespace {

// The sanitizers would stop the program at these faults themselves; the crash must be a real one.
__attribute__((noipa, no_sanitize("undefined"))) void write_through(int* pointer) {
    *static_cast<volatile int*>(pointer) = 42;
}

__attribute__((noipa, no_sanitize("undefined"))) int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == 0) return 0;
    return recurse(depth + 1) + frame[0];
}

}  // namespace

// The libpulse calls that our stream callbacks make on the loop threads, in their place: the
// program's own code (the Core Audio stand-in, linked in) binds to these at link time, and the
// playback library, loaded at run time, finds the one exported from here before libpulse's.
struct pa_stream;
extern "C" int pa_stream_begin_write(pa_stream*, void**, size_t*) {
    write_through(nullptr);
    return -1;
}
extern "C" int pa_stream_peek(pa_stream*, const void**, size_t*) {
    write_through(nullptr);
    return -1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: dorvex_crash_probe DATA_FOLDER null|abort|overflow|thread|wait|playback-loop|capture-loop\n");
        return 2;
    }
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    install_crash_handler(win32::path_from_bytes(argv[1]));
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGUSR1, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    const std::string way = argv[2];
    if (way == "wait") {
        if (const char* ready = std::getenv("DORVEX_CRASH_READY")) ::close(::open(ready, O_WRONLY | O_CREAT, 0600));
        for (;;) ::pause();
    }
    if (way == "null") write_through(nullptr);
    if (way == "abort") std::abort();
    if (way == "overflow") return recurse(argc);
    if (way == "thread") std::thread([] { write_through(nullptr); }).join();
    if (way == "playback-loop" || way == "capture-loop") {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        std::optional<player_bass> player;
        std::optional<device_meter> meter;
        if (way == "playback-loop") {
            player.emplace();
            const char* file = std::getenv("DORVEX_CRASH_PLAY");
            if (file == nullptr) return 2;
            player->open(win32::path_from_bytes(file));
            player->play();
        } else
            meter.emplace(true);
        // The loop thread crashes as soon as the server asks for samples or delivers them.
        sleep(30);
    }
    std::fprintf(stderr, "dorvex_crash_probe: no crash\n");
    return 3;
}
