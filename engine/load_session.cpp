#include "engine/load_session.h"

#include <sox.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/input_file.h"
#include "engine/libav_format.h"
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

// The fewest bits per second in which any codec the engine reads holds audio: speech codecs stop
// at a few kbit/s, and a compressed silence (FLAC's constant frames, a Vorbis or AAC encoder's
// empty packets) takes about this much with its container. A header that claims more audio than
// its file holds at this rate does not tell the file's length.
constexpr double lowest_coded_bits_per_second = 1000;

// How far a file's audio may end before the length its header declares and that length still
// stand: an MP3's length estimated from its size runs about an encoder's delay (25 ms) past what
// decodes, and what is missing still shows in the last block.
constexpr double end_shortfall_seconds = 0.05;

// The size of the file when it is a regular one: a file that can be read to its end and opened
// again. Nothing for a FIFO or a device.
std::optional<std::uintmax_t> regular_file_size(const std::string& name) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(name, error)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(name, error);
    if (error) return std::nullopt;
    return size;
}

// The bytes without which the file cannot hold `samples` samples (all channels): plain samples
// take exactly their width; coded ones, and whatever libav decodes (its handler reports the width
// of the decoded samples, not of the file's), at least the lowest coded bit rate.
double least_bytes(const sox_format_t& file, double samples) {
    const bool plain = file.encoding.encoding == SOX_ENCODING_SIGN2 || file.encoding.encoding == SOX_ENCODING_UNSIGNED ||
                       file.encoding.encoding == SOX_ENCODING_FLOAT || file.encoding.encoding == SOX_ENCODING_ULAW ||
                       file.encoding.encoding == SOX_ENCODING_ALAW;
    if (plain && file.encoding.bits_per_sample > 0 && file.handler.startread != libav_format_fn()->startread)
        return samples * file.encoding.bits_per_sample / 8;
    return samples / (file.signal.channels * file.signal.rate) * lowest_coded_bits_per_second / 8;
}

// Whether the length that the file's header declares can be taken as it stands: it is given, and
// a file of `size` bytes can hold it. Without a rate no length makes a duration: nothing to count.
bool length_believed(const sox_format_t& file, std::uintmax_t size) {
    const sox_uint64_t length = file.signal.length;
    if (!(file.signal.rate > 0)) return true;
    if (length == SOX_UNSPEC || length == SOX_UNKNOWN_LEN) return false;
    return least_bytes(file, static_cast<double>(length)) <= static_cast<double>(size);
}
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
        // Stopped as any stop during the scan; the open it may have cut short is no failure.
        if (!opening || stopped) return skip();
        auto cannot_open = [&] {
            std::wstring reason = libsox_open_reason(name, name);
            fail(kv_text(L"Can't open ") + path + (reason.empty() ? L"" : L": " + reason));
        };
        if (!file) return cannot_open();
        if (file->signal.channels == 0) return fail(kv_text(L"There is no channel's information : ") + path);
        // The file opened again from its start, with `samples` as its length, or with the length it
        // declares.
        auto reopen = [&](std::optional<std::uint64_t> samples) {
            file.reset();
            take_libsox_failure();
            file.reset(sox_open_read(name.c_str(), nullptr, nullptr, nullptr));
            if (!file) cannot_open();
            if (file && samples) file->signal.length = *samples;
            return file != nullptr;
        };
        // A length that the header leaves out, or that the file's size cannot hold, is found by
        // reading the file to its end; the span is then divided over the audio that is there. Only a
        // file that can be opened again is read twice.
        const std::optional<std::uintmax_t> size = regular_file_size(name);
        bool counted = false;
        if (size && !length_believed(*file, *size)) {
            const std::optional<std::uint64_t> samples = count_to_end(file.get());
            if (!samples || !reopen(samples)) return;
            counted = true;
        }
        const std::optional<EarlyEnd> early = scan_span(file.get(), path, start, length, blocks, size && !counted);
        // A claim that the size can hold but the audio does not: the file ended before it while the
        // span was read, or could not be sought to the span. Read again over the length found.
        if (!early) return;
        std::optional<std::uint64_t> samples = early->samples;
        if (!early->from_start) {
            // The reading began past the start: the whole file is counted.
            if (!reopen(std::nullopt)) return;
            samples = count_to_end(file.get());
            if (!samples) return;
        }
        if (!reopen(samples)) return;
        peaks.clear();
        progress = 0.0;
        scan_span(file.get(), path, start, length, blocks, false);
    } catch (...) {
        set_status_text(log_current_exception(L"LoadSession::unknown error."));
    }
}

void LoadSession::skip() {
    set_status_text(L"skip");
    progress = 1.0;
}

std::optional<std::uint64_t> LoadSession::count_to_end(sox_format_t* file) {
    std::vector<sox_sample_t> buffer(read_samples);
    std::uint64_t samples = 0;
    file->sox_errno = 0;
    for (;;) {
        if (stopped) {
            skip();
            return std::nullopt;
        }
        const std::size_t n = sox_read(file, buffer.data(), buffer.size());
        if (n == 0) break;
        samples += n;
    }
    std::wstring failure = sox_file_failure(file);
    if (!failure.empty()) {
        fail(failure);
        return std::nullopt;
    }
    return samples;
}

std::optional<LoadSession::EarlyEnd> LoadSession::scan_span(sox_format_t* file, const std::wstring& path, double start,
                                                            double length, unsigned blocks, bool can_read_again) {
    const double rate = file->signal.rate;
    const unsigned channels = file->signal.channels;
    const std::uint64_t total = file->signal.length;
    duration = rate != 0 ? static_cast<double>(total) / (channels * rate) : 0.0;
    const double s = std::clamp(start, 0.0, duration);
    if (length == 0) length = duration - start;
    const double span = std::min(length, duration - start);
    if (!(span > 0)) {
        fail(kv_format(L"Nothing to analyze: the span from {1} s starts at or after the end of {2} ({3} s).",
                       seconds_text(start), path, seconds_text(duration)));
        return std::nullopt;
    }
    double block_time = span / blocks;
    std::uint64_t position = static_cast<std::uint64_t>(channels * rate * s + 0.5);
    position -= position % channels;
    // A file that is not sought stays at its start: no seek is needed there.
    if (position != 0 && sox_seek(file, position, SOX_SEEK_SET) != SOX_SUCCESS) {
        // The audio may end before the position that the declared length promises.
        if (can_read_again) return EarlyEnd{false, 0};
        std::wstring text = sox_file_failure(file);
        fail(text.empty() ? kv_text(L"Can't seek ") + path : text);
        return std::nullopt;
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
    std::uint64_t read = 0;  // samples read since the position
    bool ended = false;      // the file ended before the span did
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
            std::size_t n = sox_read(file, buffer.data(), want);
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
        read += got;
        ended = got < block;
        // The file's last block may be short; it is kept.
        if (got == 0) break;
        peaks.emplace_back(high, low);
        if (got < block) break;
    }
    progress = 1.0;
    std::wstring failure = sox_file_failure(file);
    if (!failure.empty()) {
        fail(failure);
        return std::nullopt;
    }
    // An end that costs the span a block, or the file more than an estimate's error, shows that the
    // declared length was not there.
    const std::uint64_t end = position + read;
    const double tolerance = std::min(block_time, end_shortfall_seconds) * rate * channels;
    if (!can_read_again || !ended || static_cast<double>(total) - static_cast<double>(end) <= tolerance) return std::nullopt;
    return EarlyEnd{position == 0, end};
}
