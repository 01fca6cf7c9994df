// Helpers of the libav bridge's tests: fixtures made with sox and ffmpeg in a temporary folder,
// libsox set up as the engine sets it up, reading and writing through libsox, and ffmpeg's own
// 16-bit decode as the reference.
#pragma once

#include <sox.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_jobs.h"
#include "engine/task_manager.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace libav_test {

// Runs a shell command; its standard output is returned, its exit status stored in `status`.
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status) *status = -1;
        return out;
    }
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    int code = pclose(pipe);
    if (status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
    return out;
}

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

// libsox as the engine object sets it up: the format table with the libav handler after the stock
// ones. An engine object made and dropped once does it (and releases its libav reference again).
inline void setup_libsox() {
    static bool done = [] {
        TaskManager engine(default_job_factory());
        return true;
    }();
    (void)done;
}

// A private folder for one test program's fixtures.
struct TempDir : testing_support::TempDir {
    TempDir() : testing_support::TempDir("dorvex-libav") {}
};

// Makes `path` with ffmpeg from `input` with the given output options; fails the test when it cannot.
inline void ffmpeg_make(const std::string& input, const std::string& options, const std::string& path) {
    int status = 0;
    run("ffmpeg -hide_banner -loglevel error -y -i " + quote(input) + " " + options + " " + quote(path) + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << "ffmpeg could not make " << path;
}

// A test signal: a sweep and a tone, `seconds` long, as 16-bit WAV; "-R" keeps its dither the same
// from run to run, so that every run encodes and decodes the same file.
inline void sox_make_wav(const std::string& path, double seconds, int rate = 44100, int channels = 2) {
    int status = 0;
    std::ostringstream cmd;
    cmd << "sox -R -n -r " << rate << " -c " << channels << " -b 16 " << quote(path) << " synth " << seconds
        << " sine 200-5000 sine 330 remix - - vol 0.4 2>&1";
    if (channels == 1) {
        cmd.str("");
        cmd << "sox -R -n -r " << rate << " -c 1 -b 16 " << quote(path) << " synth " << seconds
            << " sine 200-5000 vol 0.4 2>&1";
    }
    run(cmd.str(), &status);
    ASSERT_EQ(status, 0) << "sox could not make " << path;
}

// ffmpeg's own decode of the file as interleaved signed 16-bit samples.
inline std::vector<std::int16_t> ffmpeg_s16(const std::string& path) {
    std::string raw = run("ffmpeg -hide_banner -loglevel error -i " + quote(path) + " -f s16le -acodec pcm_s16le - 2>/dev/null");
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

using testing_support::ffprobe;

struct Read {
    unsigned rate = 0;
    unsigned channels = 0;
    sox_uint64_t length = 0;
    std::vector<std::int16_t> samples;  // libsox's samples shifted back to 16 bits
};

// Reads `path` through libsox to the end (or `limit` samples), optionally after a seek.
inline Read sox_read_all(const std::string& path, const char* type = nullptr, sox_uint64_t seek_to = 0,
                         std::size_t limit = SIZE_MAX, bool* seek_ok = nullptr) {
    Read result;
    sox_format_t* ft = sox_open_read(path.c_str(), nullptr, nullptr, type);
    if (ft == nullptr) return result;
    result.rate = static_cast<unsigned>(ft->signal.rate);
    result.channels = ft->signal.channels;
    result.length = ft->signal.length;
    if (seek_to > 0) {
        bool ok = sox_seek(ft, seek_to, SOX_SEEK_SET) == SOX_SUCCESS;
        if (seek_ok) *seek_ok = ok;
    }
    std::vector<sox_sample_t> buf(8192);
    while (result.samples.size() < limit) {
        std::size_t n = sox_read(ft, buf.data(), buf.size());
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i) result.samples.push_back(static_cast<std::int16_t>(buf[i] >> 16));
    }
    sox_close(ft);
    return result;
}

// Where `ours` starts relative to `ref` (ours[i] ~ ref[i + lag]), in samples, searched over
// +-max_lag frames by a window of the reference; INT32_MIN when no offset matches within 1 LSB.
inline long find_lag(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& ref, unsigned channels,
                     long max_lag = 4096) {
    const long window = 256 * static_cast<long>(channels);
    const long anchor = 8192 * static_cast<long>(channels);
    if (static_cast<long>(ref.size()) < anchor + window) return INT32_MIN;
    for (long lag_frames = -max_lag; lag_frames <= max_lag; ++lag_frames) {
        long lag = lag_frames * static_cast<long>(channels);
        long start = anchor - lag;  // ours index that should match ref[anchor]
        if (start < 0 || start + window > static_cast<long>(ours.size())) continue;
        bool match = true;
        for (long i = 0; i < window && match; ++i) match = std::abs(ours[start + i] - ref[anchor + i]) <= 1;
        if (match) return lag;
    }
    return INT32_MIN;
}

// The largest difference over the overlap of `ours` and `ref` at `lag`, and how many samples overlap.
inline int max_difference(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& ref, long lag,
                          std::size_t* overlap) {
    int worst = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        long j = static_cast<long>(i) + lag;
        if (j < 0) continue;
        if (j >= static_cast<long>(ref.size())) break;
        worst = std::max(worst, std::abs(ours[i] - ref[static_cast<std::size_t>(j)]));
        ++n;
    }
    if (overlap) *overlap = n;
    return worst;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace libav_test
