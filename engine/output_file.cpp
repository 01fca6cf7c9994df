#include "engine/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/file_access.h"
#include "engine/input_file.h"
#include "engine/libav_format.h"
#include "engine/task_manager.h"

namespace {

std::uint32_t little_endian_u32(const unsigned char* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

void put_u32(int fd, std::uint64_t at, std::uint64_t value) {
    std::uint32_t v = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    // Only the header changes: the samples after it are not touched, and the stream keeps its position.
    ssize_t ignored = ::pwrite(fd, bytes, sizeof bytes, static_cast<off_t>(at));
    (void)ignored;
}

}  // namespace

OutputFile::OutputFile(const FileParameter& parameter, const std::string& shown_name, OutputUse use)
    : shown_name_(shown_name) {
    take_libsox_failure();
    {
        std::optional<LibavFragmentedWrites> fragments;
        if (use == OutputUse::recording) fragments.emplace();
        format = sox_open_write(parameter.filename.c_str(), &parameter.signal, &parameter.encoding,
                                parameter.filetype.empty() ? nullptr : parameter.filetype.c_str(), &parameter.oob,
                                nullptr);
    }
    if (format == nullptr) KV_THROW(libsox_open_failure(parameter.filename, shown_name_));
    if (format->fp != nullptr && names_a_file(parameter)) {
        // libsox leaves the file with stdio's usual buffer of a few KiB, so that every block of the
        // chain costs a write or two. The header is written already: it goes out first, then the
        // samples go through a buffer of our own (glibc takes a new buffer on a stream in use
        // after flushing it).
        FILE* fp = static_cast<FILE*>(format->fp);
        buffer_.resize(output_buffer_bytes);
        if (std::fflush(fp) != 0 || std::setvbuf(fp, buffer_.data(), _IOFBF, buffer_.size()) != 0) buffer_.clear();
    }
    if (use == OutputUse::recording) {
        // What a recording wrote goes to the disk about once a second of audio, whatever the format:
        // the larger buffer would otherwise hold many seconds of a compressed file.
        samples_per_update_ = static_cast<std::uint64_t>(format->signal.rate) * format->signal.channels;
        if (samples_per_update_ == 0) samples_per_update_ = 1;
        next_update_ = samples_per_update_;
        find_wav_sizes();
    }
}

OutputFile::~OutputFile() { close(); }

void OutputFile::find_wav_sizes() {
    const char* const* names = format->handler.names;
    if (format->fp == nullptr || names == nullptr || names[0] == nullptr || std::strcmp(names[0], "wav") != 0) return;
    FILE* fp = static_cast<FILE*>(format->fp);
    struct stat st {};
    if (std::fflush(fp) != 0 || ::fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return;
    unsigned char header[4096];
    ssize_t n = ::pread(fileno(fp), header, sizeof header, 0);
    if (n < 12 || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) return;
    unsigned format_tag = 0;
    std::uint64_t fact = 0;
    for (ssize_t at = 12; at + 8 <= n;) {
        const std::uint32_t size = little_endian_u32(header + at + 4);
        if (std::memcmp(header + at, "fmt ", 4) == 0 && at + 8 + 14 <= n) {
            format_tag = header[at + 8] | (header[at + 9] << 8);
            block_align_ = header[at + 20] | (header[at + 21] << 8);
        } else if (std::memcmp(header + at, "fact", 4) == 0) {
            fact = static_cast<std::uint64_t>(at) + 8;
        } else if (std::memcmp(header + at, "data", 4) == 0) {
            data_size_at_ = static_cast<std::uint64_t>(at) + 4;
            data_start_ = static_cast<std::uint64_t>(at) + 8;
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (data_start_ == 0 || block_align_ == 0) {
        data_start_ = 0;
        return;
    }
    // Frames are bytes over the block size only for plain samples (PCM, float, A-law, mu-law).
    const bool plain = format_tag == 1 || format_tag == 3 || format_tag == 6 || format_tag == 7 || format_tag == 0xFFFE;
    fact_at_ = plain ? fact : 0;
}

void OutputFile::write_wav_sizes() {
    FILE* fp = static_cast<FILE*>(format->fp);
    off_t end = ::ftello(fp);
    if (end < 0 || static_cast<std::uint64_t>(end) < data_start_) return;
    std::uint64_t data = static_cast<std::uint64_t>(end) - data_start_;
    data -= data % block_align_;
    const int fd = fileno(fp);
    put_u32(fd, 4, data_start_ - 8 + data);
    put_u32(fd, data_size_at_, data);
    if (fact_at_ != 0) put_u32(fd, fact_at_, data / block_align_);
}

std::size_t OutputFile::write(const sox_sample_t* buffer, std::size_t count) {
    if (count == 0 || format == nullptr) return 0;
    std::size_t n = format->handler.write ? format->handler.write(format, buffer, count) : 0;
    format->olength += n;
    if (n != count && format->sox_errno != 0) {
        try {
            write_log(failure());
        } catch (...) {
        }
    }
    if (samples_per_update_ != 0 && format->olength >= next_update_) {
        flush();
        next_update_ = format->olength + samples_per_update_;
    }
    return n;
}

void OutputFile::flush() {
    if (format == nullptr || format->fp == nullptr) return;
    std::fflush(static_cast<FILE*>(format->fp));
    if (data_start_ != 0) write_wav_sizes();
}

std::wstring OutputFile::failure() const { return sox_file_failure(format, shown_name_); }

std::wstring OutputFile::close() {
    if (format == nullptr) return std::wstring();
    try {
        if (format->clips != 0)
            write_log(kv_format(L"'{1}' output clipped {2} samples: need to decrease volume",
                                to_wide(format->handler.flags & SOX_FILE_DEVICE ? sox_file_label(format)
                                                                                 : shown_name_),
                                format->clips));
    } catch (...) {
    }
    std::wstring text = failure();
    bool device = (format->handler.flags & SOX_FILE_DEVICE) != 0;
    // sox_close finishes the header and flushes the stdio buffer; libsox ignores the result of the
    // final flush, so a full disk would only show here. Flush first, while the error can still be seen.
    if (text.empty() && format->fp != nullptr && !device) {
        errno = 0;
        if (std::fflush(static_cast<FILE*>(format->fp)) != 0) {
            int e = errno;
            text = kv_format(L"'{1}' {2}: {3}", to_wide(shown_name_), to_wide("write error"), to_wide(std::strerror(e)));
        }
    }
    sox_format_t* closing = format;
    format = nullptr;
    take_libsox_failure();
    int result = sox_close(closing);
    if (text.empty() && result != SOX_SUCCESS) {
        // A handler that reports why (the libav handler: the system's reason) says so through libsox.
        std::wstring reason = take_libsox_failure();
        text = kv_format(L"'{1}' {2}", to_wide(shown_name_),
                         reason.empty() ? to_wide("cannot finish the file") : reason);
    }
    if (!text.empty()) {
        try {
            write_log(text);
        } catch (...) {
        }
    }
    return text;
}
