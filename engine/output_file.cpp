#include "engine/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// A failed write with the system's reason, in the words libsox gives its own.
std::wstring write_error_text(const std::string& name, int error) {
    return kv_format(L"'{1}' {2}: {3}", to_wide(name), to_wide("write error"),
                     to_wide(std::strerror(error != 0 ? error : EIO)));
}

std::atomic<OpenFileStatus> open_file_status{&::fstat};

bool handler_is(const sox_format_t* format, const char* name) {
    for (const char* const* n = format->handler.names; n != nullptr && *n != nullptr; ++n)
        if (std::strcmp(*n, name) == 0) return true;
    return false;
}

}  // namespace

void set_open_file_status(OpenFileStatus status) { open_file_status = status != nullptr ? status : &::fstat; }

OutputFile::OutputFile(const FileParameter& parameter, const std::string& shown_name, OutputUse use)
    : path_(parameter.filename), shown_name_(shown_name) {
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
    // A file that libsox writes without a stream of its own (through libav) is watched, and settled
    // after a failed writing, through a descriptor of ours.
    if (format->fp == nullptr && names_a_file(parameter)) {
        watch_ = ::open(parameter.filename.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (watch_ >= 0 && (::fstat(watch_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(watch_);
            watch_ = -1;
        }
    }
}

OutputFile::~OutputFile() { close(); }

void OutputFile::find_wav_sizes() {
    if (format->fp == nullptr || !handler_is(format, "wav")) return;
    FILE* fp = static_cast<FILE*>(format->fp);
    struct stat st {};
    if (std::fflush(fp) != 0 || ::fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return;
    wav_ = read_wav_sizes(fileno(fp));
}

void OutputFile::write_wav_sizes() {
    FILE* fp = static_cast<FILE*>(format->fp);
    off_t end = ::ftello(fp);
    if (end >= 0) put_wav_sizes(fileno(fp), wav_, static_cast<std::uint64_t>(end));
}

int OutputFile::descriptor() const {
    if (format != nullptr && format->fp != nullptr) return fileno(static_cast<FILE*>(format->fp));
    return watch_;
}

void OutputFile::fail(std::wstring text) {
    // The first one counts; the close logs it.
    if (failure_.empty()) failure_ = std::move(text);
}

std::size_t OutputFile::write(const sox_sample_t* buffer, std::size_t count) {
    if (count == 0 || format == nullptr || !failure_.empty()) return 0;
    std::size_t n = format->handler.write ? format->handler.write(format, buffer, count) : 0;
    format->olength += n;
    if (n != count && format->sox_errno != 0) {
        try {
            write_log(failure());
        } catch (...) {
        }
    }
    if (samples_per_update_ != 0 && format->olength >= next_update_) {
        update();
        next_update_ = format->olength + samples_per_update_;
    }
    // What the failed flush lost never reached the file: the writing ends here.
    return failure_.empty() ? n : 0;
}

void OutputFile::update() {
    flush();
    const int fd = descriptor();
    // Its folder removed, the file deleted or replaced: whatever follows would go where nobody can
    // reach it.
    if (failure_.empty() && fd >= 0 && lost_its_name(fd))
        fail(kv_format(L"'{1}' was deleted while it was being recorded.", to_wide(shown_name_)));
}

bool OutputFile::lost_its_name(int fd) const {
    // Some file systems (FUSE mounts that fill in no link count) answer 0 links for a file that is
    // there: the count alone does not tell, the path must no longer lead to the file as well.
    struct stat open {}, named {};
    if (open_file_status.load()(fd, &open) != 0 || open.st_nlink != 0) return false;
    return ::stat(path_.c_str(), &named) != 0 || named.st_dev != open.st_dev || named.st_ino != open.st_ino;
}

void OutputFile::flush() {
    if (format == nullptr || format->fp == nullptr || !failure_.empty()) return;
    errno = 0;
    if (std::fflush(static_cast<FILE*>(format->fp)) != 0) {
        fail(write_error_text(shown_name_, errno));
        return;
    }
    if (wav_.data_start != 0) write_wav_sizes();
}

std::wstring OutputFile::failure() const {
    return !failure_.empty() ? failure_ : sox_file_failure(format, shown_name_);
}

std::function<void(int)> OutputFile::cut_file_settler() const {
    if (handler_is(format, "wav"))
        return [sizes = wav_](int fd) { settle_cut_wav(fd, sizes.data_start != 0 ? sizes : read_wav_sizes(fd)); };
    if (handler_is(format, "mp3")) return settle_cut_mp3;
    if (handler_is(format, "ogg")) return settle_cut_ogg;
    if (handler_is(format, "m4a")) return settle_cut_mp4;
    return nullptr;
}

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
        if (std::fflush(static_cast<FILE*>(format->fp)) != 0) text = write_error_text(shown_name_, errno);
    }
    // libsox finishes the header of a file whose writing failed with the counts of what it was
    // given: the file is settled afterwards through a descriptor of its own.
    std::function<void(int)> settle = device ? nullptr : cut_file_settler();
    const int written_through = descriptor();
    const int cut = settle && written_through >= 0 ? ::fcntl(written_through, F_DUPFD_CLOEXEC, 0) : -1;
    if (watch_ >= 0) {
        ::close(watch_);
        watch_ = -1;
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
    if (cut >= 0) {
        struct stat st {};
        if (!text.empty() && ::fstat(cut, &st) == 0 && S_ISREG(st.st_mode) && !lost_its_name(cut)) settle(cut);
        ::close(cut);
    }
    if (!text.empty()) {
        try {
            write_log(text);
        } catch (...) {
        }
    }
    return text;
}
