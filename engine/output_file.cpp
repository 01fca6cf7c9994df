#include "engine/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/input_file.h"

OutputFile::OutputFile(const FileParameter& parameter) {
    format = sox_open_write(parameter.filename.c_str(), &parameter.signal, &parameter.encoding,
                            parameter.filetype.empty() ? nullptr : parameter.filetype.c_str(), &parameter.oob,
                            nullptr);
    if (format == nullptr) KV_THROW(kv_format(L"Can not open {1}.", to_wide(parameter.filename)));
}

OutputFile::~OutputFile() { close(); }

std::size_t OutputFile::write(const sox_sample_t* buffer, std::size_t count) {
    if (count == 0 || format == nullptr) return 0;
    std::size_t n = format->handler.write ? format->handler.write(format, buffer, count) : 0;
    format->olength += n;
    if (n != count && format->sox_errno != 0) {
        try {
            write_log(sox_file_failure(format));
        } catch (...) {
        }
    }
    return n;
}

std::wstring OutputFile::failure() const { return sox_file_failure(format); }

std::wstring OutputFile::close() {
    if (format == nullptr) return std::wstring();
    try {
        if (format->clips != 0)
            write_log(kv_format(L"'{1}' output clipped {2} samples: need to decrease volume",
                                to_wide(sox_file_label(format)), format->clips));
    } catch (...) {
    }
    std::wstring text = failure();
    std::string name = format->filename ? format->filename : "";
    bool device = (format->handler.flags & SOX_FILE_DEVICE) != 0;
    // sox_close finishes the header and flushes the stdio buffer; libsox ignores the result of the
    // final flush, so a full disk would only show here. Flush first, while the error can still be seen.
    if (text.empty() && format->fp != nullptr && !device) {
        errno = 0;
        if (std::fflush(static_cast<FILE*>(format->fp)) != 0) {
            int e = errno;
            text = kv_format(L"'{1}' {2}: {3}", to_wide(name), to_wide("write error"), to_wide(std::strerror(e)));
        }
    }
    sox_format_t* closing = format;
    format = nullptr;
    int result = sox_close(closing);
    if (text.empty() && result != SOX_SUCCESS)
        text = kv_format(L"'{1}' {2}", to_wide(name), to_wide("cannot finish the file"));
    if (!text.empty()) {
        try {
            write_log(text);
        } catch (...) {
        }
    }
    return text;
}
