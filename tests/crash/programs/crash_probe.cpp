// dorvex_crash_probe DATA_FOLDER WAY: installs the program's crash handler with DATA_FOLDER as its
// dump folder, then crashes in the way asked: "null" (a write through a null pointer), "abort",
// "overflow" (its stack runs out) or "thread" (a null write on a thread of its own). Writes no
// core file.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/conversions.h"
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

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dorvex_crash_probe DATA_FOLDER null|abort|overflow|thread\n");
        return 2;
    }
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    install_crash_handler(win32::from_utf8(argv[1]));
    const std::string way = argv[2];
    if (way == "null") write_through(nullptr);
    if (way == "abort") std::abort();
    if (way == "overflow") return recurse(argc);
    if (way == "thread") std::thread([] { write_through(nullptr); }).join();
    std::fprintf(stderr, "dorvex_crash_probe: no crash\n");
    return 3;
}
