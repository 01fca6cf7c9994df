// The time to open a 2 GiB MP3 without a frame count (sparse on disk: tests/support/sparse_mp3.h)
// in the playback library, against `ffprobe` giving the same file's length, in the same run. Both
// are whole processes started afresh: this program started again in its "open" mode loads the
// library (and with it FFmpeg), opens its null output and creates the file stream; ffprobe loads
// FFmpeg and probes the file. The library's open alone, with everything loaded, is shown too.
// Goal: at most 1.5 times ffprobe's time; a library that counted the file's frames would take
// many seconds.
//
// usage: open_bench [ROUNDS, default 5]
//        open_bench open LIBRARY FILE   (the child's part: exit 0 when the stream was made)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/player_bass.h"
#include "bench/measure.h"
#include "platform/bass/bass_loader.h"
#include "tests/support/sparse_mp3.h"
#include "tests/support/temp_dir.h"

using testing_support::median;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall time of a command run to its end, its output dropped; a command that fails ends the
// benchmark.
double wall_time(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", argv[0].c_str());
        std::exit(1);
    }
    return seconds;
}

// Opens the file in the library on its null output; the time of the open alone, or a negative
// number when it failed.
double open_in_library(const bass_functions& bass, const std::string& file) {
    const auto start = std::chrono::steady_clock::now();
    HSTREAM h = bass.BASS_StreamCreateFile(FALSE, file.c_str(), 0, 0, BASS_SAMPLE_FLOAT);
    const double seconds = seconds_since(start);
    if (h == 0) return -1.0;
    bass.BASS_StreamFree(h);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "open") {
        bass_functions bass;
        if (!load_bass_functions(argv[2], bass) || !bass.BASS_Init(0, 48000, 0, nullptr, nullptr)) return 2;
        return open_in_library(bass, argv[3]) >= 0.0 ? 0 : 1;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    testing_support::TempDir dir("dorvex-open-bench");
    const auto mp3 = testing_support::make_sparse_mp3(dir.path, "big.mp3", std::uint64_t{2} << 30);
    if (mp3.path.empty()) return 1;
    const std::string library = playback_library_path();
    bass_functions bass;
    if (!load_bass_functions(library, bass) || !bass.BASS_Init(0, 48000, 0, nullptr, nullptr)) return 1;

    const std::string self = "/proc/self/exe";
    const std::string program = [&] {
        char path[4096];
        const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
        return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string(argv[0]);
    }();
    std::vector<double> ours, theirs, in_process;
    for (int r = 0; r < rounds; ++r) {
        ours.push_back(wall_time({program, "open", library, mp3.path}));
        theirs.push_back(wall_time({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                    mp3.path}));
        const double alone = open_in_library(bass, mp3.path);
        if (alone < 0) return 1;
        in_process.push_back(alone);
    }
    const double o = median(ours), t = median(theirs);
    std::printf("%-44s %10s %10s %8s\n", "2 GiB MP3 without a frame count", "library", "ffprobe", "ratio");
    std::printf("%-44s %8.1f ms %8.1f ms %8.2f\n", "open, as a whole process", o * 1000, t * 1000, o / t);
    std::printf("%-44s %8.1f ms\n", "the library's open alone", median(in_process) * 1000);
    std::printf("(medians of %d rounds; goal: ratio at most 1.5)\n", rounds);
    return 0;
}
