// An output file opened through libsox for writing.
#pragma once

#include <sox.h>

#include <cstddef>
#include <string>

#include "engine/task_parameters.h"

class OutputFile {
public:
    // Throws kv_error "Can not open {1}." when libsox cannot open the file.
    explicit OutputFile(const FileParameter& parameter);
    // Finishes and closes the file; a failure of that last step is only logged (see close()).
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Samples written; a short count is logged with libsox's error, never thrown.
    std::size_t write(const sox_sample_t* buffer, std::size_t count);

    // Finishes and closes the file now. Answers the error text of the writing or of the closing
    // (a header that could not be rewritten, a buffer that could not be flushed), empty when none.
    std::wstring close();

    // The error that libsox recorded on the file so far, empty when there was none.
    std::wstring failure() const;

    sox_format_t* format = nullptr;
};
