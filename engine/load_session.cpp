#include "engine/load_session.h"

#include <sox.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cstdint>
#include <memory>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/input_file.h"
#include "engine/task_manager.h"

LoadSession::LoadSession(const std::wstring& path, unsigned blocks, JobDone done, double start, double length)
    : input_path(path), on_done(std::move(done)) {
    thread = std::thread([this, path, start, length, blocks] { run(path, start, length, blocks); });
}

LoadSession::~LoadSession() { stop(); }

void LoadSession::stop() {
    try {
        stopped = true;
        // The file may be waiting in its open (a FIFO without a writer).
        input_opening.release(to_ansi_path(input_path.c_str()));
        join_job_thread(thread);
    } catch (...) {
    }
}

namespace {
struct SoxCloser {
    void operator()(sox_format_t* format) const { sox_close(format); }
};
}  // namespace

void LoadSession::run(const std::wstring& path, double start, double length, unsigned blocks) {
    set_status_text(L"success");
    {
        JobExitGuard exit_guard(nullptr);
        scan(path, start, length, blocks);
    }
    if (on_done) on_done();
}

namespace {

// Samples read at a time: a block of any length is scanned through a buffer of this size, so that
// what the job holds does not depend on what a file's header claims.
constexpr std::size_t read_samples = 65536;

void fail(const std::wstring& text) {
    write_log(text);
    set_status_text(text);
}

std::wstring seconds_text(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", seconds);
    return to_wide(text);
}

}  // namespace

void LoadSession::scan(const std::wstring& path, double start, double length, unsigned blocks) {
    std::unique_ptr<sox_format_t, SoxCloser> file;
    try {
        if (blocks == 0 || !std::isfinite(start) || start < 0 || !std::isfinite(length) || length < 0)
            return fail(L"analyze: no blocks, or a span that is not a number of seconds of 0 or more");
        const std::string name = to_ansi_path(path.c_str());
        take_libsox_failure();
        const bool opening = input_opening.begin();
        if (opening) file.reset(sox_open_read(name.c_str(), nullptr, nullptr, nullptr));
        input_opening.end();
        if (!opening || stopped) {
            // Stopped as any stop during the scan; the open it may have cut short is no failure.
            set_status_text(L"skip");
            progress = 1.0;
            return;
        }
        if (!file) {
            std::wstring reason = libsox_open_reason(name, name);
            return fail(kv_text(L"Can't open ") + path + (reason.empty() ? L"" : L": " + reason));
        }
        if (file->signal.channels == 0) return fail(kv_text(L"There is no channel's information : ") + path);
        const double rate = file->signal.rate;
        const unsigned channels = file->signal.channels;
        const double total = static_cast<double>(file->signal.length);
        duration = rate != 0 ? total / (channels * rate) : 0.0;
        const double s = std::clamp(start, 0.0, duration);
        if (length == 0) length = duration - start;
        const double span = std::min(length, duration - start);
        if (!(span > 0))
            return fail(kv_format(L"Nothing to analyze: the span from {1} s starts at or after the end of {2} ({3} s).",
                                  seconds_text(start), path, seconds_text(duration)));
        double block_time = span / blocks;
        std::uint64_t position = static_cast<std::uint64_t>(channels * rate * s + 0.5);
        position -= position % channels;
        // A file that is not sought stays at its start: no seek is needed there.
        if (position != 0 && sox_seek(file.get(), position, SOX_SEEK_SET) != SOX_SUCCESS) {
            std::wstring text = sox_file_failure(file.get());
            return fail(text.empty() ? kv_text(L"Can't seek ") + path : text);
        }
        double size = block_time * rate * channels + 0.5;
        std::uint64_t block = size >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(size);
        block -= block % channels;
        // Blocks shorter than a frame become one frame each, and the span keeps its end.
        if (block == 0) {
            block = channels;
            block_time = 1.0 / rate;
        }
        std::vector<sox_sample_t> buffer(std::min<std::uint64_t>(block, read_samples - read_samples % channels));
        file->sox_errno = 0;
        for (unsigned i = 0;; ++i) {
            if (span <= i * block_time) break;
            if (stopped) {
                set_status_text(L"skip");
                break;
            }
            progress = i * block_time / span;
            double high = 0.0, low = 0.0;
            std::uint64_t got = 0;
            while (got < block) {
                std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), block - got));
                std::size_t n = sox_read(file.get(), buffer.data(), want);
                for (std::size_t k = 0; k < n; ++k) {
                    double value = buffer[k] * (1.0 / 2147483648.0);
                    if (value < 0)
                        low = std::min(low, value);
                    else
                        high = std::max(high, value);
                }
                got += n;
                if (n < want) break;
            }
            // The file's last block may be short; it is kept.
            if (got == 0) break;
            peaks.emplace_back(high, low);
            if (got < block) break;
        }
        progress = 1.0;
        std::wstring failure = sox_file_failure(file.get());
        if (!failure.empty()) fail(failure);
    } catch (...) {
        set_status_text(log_current_exception(L"LoadSession::unknown error."));
    }
}
