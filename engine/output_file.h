// An output file opened through libsox for writing.
#pragma once

#include <sox.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/cut_output.h"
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

    // Samples written; a short count is logged with libsox's error, never thrown. A recording's
    // periodic flush that fails (a full disk), or finds that the file has no name left (deleted,
    // alone or with its folder, or replaced by another file), makes this and every later write
    // answer 0: nothing more reaches the file.
    std::size_t write(const sox_sample_t* buffer, std::size_t count);

    // Puts what was written so far into the file, with a WAV header that counts it. A failure is
    // kept as the file's failure().
    void flush();

    // Finishes and closes the file now. Answers the error text of the writing or of the closing
    // (a header that could not be rewritten, a buffer that could not be flushed), empty when none.
    // After a failed writing the file is cut to its last whole frame or page and its header counts
    // exactly what it holds.
    std::wstring close();

    // The error that ended the writing so far (the system's reason for a failed write, a deleted
    // file), empty when there was none.
    std::wstring failure() const;

    sox_format_t* format = nullptr;

private:
    void find_wav_sizes();
    void write_wav_sizes();
    // The periodic step of a recording: the flush, then whether the file still has a name.
    void update();
    // Whether the file open on `fd` has no name left: it counts no links and its path no longer
    // leads to it.
    bool lost_its_name(int fd) const;
    // The descriptor through which the file is written, or watched when libsox has no stream for
    // it; -1 when there is none.
    int descriptor() const;
    void fail(std::wstring text);
    // What brings the file to the audio it holds once libsox has closed it after a failed
    // writing (given a descriptor of its own); empty for a kind of file left as it is.
    std::function<void(int)> cut_file_settler() const;

    std::string path_;  // the file as opened (an edit's temporary file)
    std::string shown_name_;
    std::vector<char> buffer_;  // the file's stdio buffer; it outlives the stream, which closes first
    // Where a WAV file's sizes stand, for bringing them up to date while recording; data_start 0
    // when the file gets no such updates. A recording is flushed every samples_per_update_
    // samples (0: never).
    WavSizes wav_;
    std::uint64_t samples_per_update_ = 0;
    std::uint64_t next_update_ = 0;
    std::wstring failure_;  // the first failure the writing itself found
    int watch_ = -1;        // the file when libsox writes it without a stream of its own (libav)
};

// How a recording reads the status of its open file: fstat, unless a test has put another reading
// in its place (a file system that counts no links); null brings fstat back. Any thread.
using OpenFileStatus = int (*)(int fd, struct stat* status);
void set_open_file_status(OpenFileStatus status);

// Bytes of the stdio buffer through which a file is written: fewer, larger writes than libsox's
// own buffer of one chain block.
constexpr std::size_t output_buffer_bytes = 256 * 1024;
