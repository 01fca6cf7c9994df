// The files of a job: checked before libsox opens them, so that a refusal names the file and says
// why; and an edit's finished temporary file put in the output's place without the output ever
// being cut short before its replacement is whole.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "engine/task_parameters.h"

// Whether the parameter names a file that is opened by its name: not the null file, the pipe or a
// device (an output of those is written as it is, without a temporary file).
bool names_a_file(const FileParameter& file);

// "Can not open {1}: {2}." with the reason, or "Can not open {1}." when there is none.
std::wstring cannot_open_text(const std::string& name, std::wstring reason);

// Throws kv_error "Can not open {1}: {2}." when the input cannot be read: it is missing, a folder,
// or the user may not read it.
void check_input_file(const std::string& path);

// Throws kv_error "Can not open {1}: {2}." naming the output when the job could not write it:
// its folder is missing or not a folder, the name is too long, it is a folder itself, or the
// user may not write it (the file when it exists, else its folder), as opening it would say.
void check_output_file(const std::string& path);

// Makes the finished file the output and removes it. The output is replaced by a rename when the
// two lie on one file system, else by a copy into a new file beside the output that is then
// renamed over it. An output that must keep its own file (a symbolic link, a file with other
// names or another owner) keeps it: the new bytes are first copied beside it, then written into
// it. Throws kv_error "Can not write {1}: {2}." naming the output when that fails; the output is
// then as it was, or, when writing into it failed half-way, the message names the complete copy
// that is kept.
void replace_output(const std::string& finished, const std::string& output);

// A job's opening of its input, which another thread can cut short: opening a FIFO for reading
// waits for a writer, and "reset" must still end the job. The job brackets its open with begin()
// and end(); the stopping thread calls release().
class InputOpening {
public:
    // False when release() came first: the job must not begin the open.
    bool begin();
    void end();
    // Ends an open of `path` that waits for a FIFO's writer (it then finds an empty input), and
    // returns once the open has returned; later calls of begin() answer false.
    void release(const std::string& path);

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool opening_ = false;
    bool released_ = false;
};
