// A stand-in for the crash reporter: writes what it was started with into the file that
// DORVEX_CRASH_RECORD names: the number of arguments, each argument, then the first line of the
// file that the first argument names ("(missing)" when it cannot be read), one a line; then the
// "SigBlk:" and "SigIgn:" lines of its own /proc status (the signals it started blocked and
// ignored).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* record = std::getenv("DORVEX_CRASH_RECORD");
    if (record == nullptr) return 2;
    std::string text = std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
    std::string first_line = "(missing)";
    if (argc > 1) {
        std::ifstream dump(argv[1]);
        if (dump) std::getline(dump, first_line);
    }
    text += first_line + "\n";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) text += line + "\n";
    // Written whole before it appears under its name.
    const std::string part = std::string(record) + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << text;
    }
    return std::rename(part.c_str(), record) == 0 ? 0 : 1;
}
