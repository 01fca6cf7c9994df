#include "engine/input_file.h"

#include <cerrno>
#include <cmath>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/file_access.h"
#include "engine/samples.h"
#include "engine/task_manager.h"

sox_sample_t scale_sample(sox_sample_t sample, double factor, std::uint64_t& clips) {
    return round_saturate(static_cast<double>(sample) * factor, clips);
}

std::wstring sox_file_failure(const sox_format_t* format, const std::string& name) {
    if (format == nullptr || format->sox_errno == 0) return std::wstring();
    return kv_format(L"'{1}' {2}: {3}", to_wide(name), to_wide(format->sox_errstr),
                     to_wide(sox_strerror(format->sox_errno)));
}

std::wstring sox_file_failure(const sox_format_t* format) {
    return sox_file_failure(format, format && format->filename ? format->filename : "");
}

std::wstring libsox_open_reason(const std::string& opened, const std::string& shown) {
    std::wstring reason = take_libsox_failure();
    // libsox's own words around the reason name the file again (and an edit's temporary file).
    for (const wchar_t* prefix : {L"can't open input file `", L"can't open output file `"}) {
        std::wstring start = prefix + to_wide(opened) + L"': ";
        if (reason.rfind(start, 0) == 0) reason.erase(0, start.size());
    }
    std::wstring::size_type at = 0;
    const std::wstring from = to_wide(opened), to = to_wide(shown);
    while (!from.empty() && (at = reason.find(from, at)) != std::wstring::npos) {
        reason.replace(at, from.size(), to);
        at += to.size();
    }
    return reason;
}

std::wstring libsox_open_failure(const std::string& opened, const std::string& shown) {
    return cannot_open_text(shown, libsox_open_reason(opened, shown));
}

std::string sox_file_label(const sox_format_t* format) {
    if ((format->handler.flags & SOX_FILE_DEVICE) && format->handler.names && format->handler.names[0])
        return format->handler.names[0];
    return format->filename ? format->filename : "";
}

InputFile::InputFile(const FileParameter& parameter)
    : volume(parameter.volume), factor(parameter.volume == HUGE_VAL ? 1.0 : parameter.volume) {
    if (names_a_file(parameter)) check_input_file(parameter.filename);
    take_libsox_failure();
    format = sox_open_read(parameter.filename.c_str(), &parameter.signal, &parameter.encoding,
                           parameter.filetype.empty() ? nullptr : parameter.filetype.c_str());
    if (format == nullptr) KV_THROW(libsox_open_failure(parameter.filename, parameter.filename));
    // A later read reports only its own failure.
    errno = 0;
    format->sox_errno = 0;
}

InputFile::~InputFile() {
    try {
        if (format->clips != 0)
            write_log(kv_format(L"'{1}' input clipped {2} samples: need to decrease volume",
                                to_wide(sox_file_label(format)), format->clips));
        if (volume_clips != 0)
            write_log(kv_format(L"'{1}' balancing clipped {2} samples: need to decrease volume",
                                to_wide(sox_file_label(format)), volume_clips));
    } catch (...) {
    }
    sox_close(format);
}

std::size_t InputFile::read(sox_sample_t* buffer, std::size_t count) {
    std::size_t n = sox_read(format, buffer, count);
    if (factor != 1.0)
        for (std::size_t i = 0; i < n; ++i) buffer[i] = scale_sample(buffer[i], factor, volume_clips);
    if (n == 0 && format->sox_errno != 0) {
        try {
            write_log(sox_file_failure(format));
        } catch (...) {
        }
    }
    return n;
}

std::wstring InputFile::failure() const { return sox_file_failure(format); }
