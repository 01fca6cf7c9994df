#include "engine/load_session.h"

#include <sox.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/input_file.h"
#include "engine/task_manager.h"

LoadSession::LoadSession(const std::wstring& path, unsigned blocks, JobDone done, double start, double length)
    : on_done(std::move(done)) {
    thread = std::thread([this, path, start, length, blocks] { run(path, start, length, blocks); });
}

LoadSession::~LoadSession() { stop(); }

void LoadSession::stop() {
    try {
        stopped = true;
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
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
    std::unique_ptr<sox_format_t, SoxCloser> file;
    std::vector<sox_sample_t> buffer;
    try {
        file.reset(sox_open_read(to_ansi(path).c_str(), nullptr, nullptr, nullptr));
        if (!file) {
            std::wstring text = kv_text(L"Can't open ") + path;
            write_log(text);
            set_status_text(text);
        } else if (file->signal.channels == 0) {
            std::wstring text = kv_text(L"There is no channel's information : ") + path;
            write_log(text);
            set_status_text(text);
        } else {
            const double rate = file->signal.rate;
            const unsigned channels = file->signal.channels;
            const double total = static_cast<double>(file->signal.length);
            duration = rate != 0 ? total / (channels * rate) : 0.0;
            double s = std::clamp(start, 0.0, duration);
            if (length == 0) length = duration - start;
            const double span = std::min(length, duration - start);
            bool ready = true;
            if (blocks == 0 || !(span > 0)) {
                // Nothing to cut into blocks: no pairs, and the job is complete.
                ready = false;
                progress = 1.0;
            }
            double block_time = ready ? span / blocks : 0.0;
            if (ready) {
                std::uint64_t position = static_cast<std::uint64_t>(channels * rate * s + 0.5);
                position -= position % channels;
                // A file that is not sought stays at its start: no seek is needed there.
                if (position != 0 && sox_seek(file.get(), position, SOX_SEEK_SET) != SOX_SUCCESS) {
                    std::wstring text = sox_file_failure(file.get());
                    if (text.empty()) text = kv_text(L"Can't seek ") + path;
                    write_log(text);
                    set_status_text(text);
                    ready = false;
                }
            }
            if (ready) {
                double size = block_time * rate * channels + 0.5;
                std::uint64_t block = size >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(size);
                block -= block % channels;
                // Blocks shorter than a frame become one frame each, and the span keeps its end.
                if (block == 0) {
                    block = channels;
                    block_time = 1.0 / rate;
                }
                buffer.resize(block);
                file->sox_errno = 0;
                for (unsigned i = 0;; ++i) {
                    std::size_t n = sox_read(file.get(), buffer.data(), buffer.size());
                    if (n < buffer.size()) break;
                    if (span <= i * block_time) break;
                    if (stopped) {
                        set_status_text(L"skip");
                        break;
                    }
                    progress = i * block_time / span;
                    double high = 0.0, low = 0.0;
                    for (sox_sample_t sample : buffer) {
                        double value = sample * (1.0 / 2147483648.0);
                        if (value < 0)
                            low = std::min(low, value);
                        else
                            high = std::max(high, value);
                    }
                    peaks.emplace_back(high, low);
                }
                progress = 1.0;
                std::wstring failure = sox_file_failure(file.get());
                if (!failure.empty()) {
                    write_log(failure);
                    set_status_text(failure);
                }
            }
        }
    } catch (...) {
        set_status_text(log_current_exception(L"LoadSession::unknown error."));
    }
    buffer.clear();
    file.reset();
    if (on_done) on_done();
}
