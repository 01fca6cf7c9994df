// An output file opened through libsox for writing.
#pragma once

#include <sox.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/task_parameters.h"

// How the job writes its output.
enum class OutputUse {
    finished_at_close,  // the file is whole once closed (an edit's temporary file, a play job)
    // A recording: what was written must survive the process being killed. It is flushed about
    // once a second of audio, with a WAV file's header brought up to date; an MP4 file is written
    // in fragments.
    recording,
};

class OutputFile {
public:
    // Opens the file that the parameter names; `shown_name` is the name that messages give it (an
    // edit writes a temporary file in the output's stead). Throws kv_error "Can not open {1}: {2}."
    // with libsox's reason when the file cannot be opened.
    OutputFile(const FileParameter& parameter, const std::string& shown_name, OutputUse use);
    // Finishes and closes the file; a failure of that last step is only logged (see close()).
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Samples written; a short count is logged with libsox's error, never thrown.
    std::size_t write(const sox_sample_t* buffer, std::size_t count);

    // Puts what was written so far into the file, with a WAV header that counts it.
    void flush();

    // Finishes and closes the file now. Answers the error text of the writing or of the closing
    // (a header that could not be rewritten, a buffer that could not be flushed), empty when none.
    std::wstring close();

    // The error that libsox recorded on the file so far, empty when there was none.
    std::wstring failure() const;

    sox_format_t* format = nullptr;

private:
    void find_wav_sizes();
    void write_wav_sizes();

    std::string shown_name_;
    std::vector<char> buffer_;  // the file's stdio buffer; it outlives the stream, which closes first
    // Where a WAV file's sizes stand, for bringing them up to date while recording; 0 when the
    // file gets no such updates. A recording is flushed every samples_per_update_ samples (0: never).
    std::uint64_t data_start_ = 0;
    std::uint64_t data_size_at_ = 0;
    std::uint64_t fact_at_ = 0;  // the fact chunk's frame count, 0 when there is none to keep
    unsigned block_align_ = 1;
    std::uint64_t samples_per_update_ = 0;
    std::uint64_t next_update_ = 0;
};

// Bytes of the stdio buffer through which a file is written: fewer, larger writes than libsox's
// own buffer of one chain block.
constexpr std::size_t output_buffer_bytes = 256 * 1024;
