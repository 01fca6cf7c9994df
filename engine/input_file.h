// An input file opened through libsox, read with the volume that the command gave it.
#pragma once

#include <sox.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/task_parameters.h"

class InputFile {
public:
    // Throws kv_error "Can not open {1}: {2}." with the reason when the file cannot be opened.
    explicit InputFile(const FileParameter& parameter);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Interleaved samples, multiplied by the volume factor with rounding and saturation.
    std::size_t read(sox_sample_t* buffer, std::size_t count);

    // The error that libsox recorded on the file during reading, empty when there was none.
    std::wstring failure() const;

    double volume;                 // HUGE_VAL when the command gave none
    double factor;                 // what every sample is multiplied by
    std::uint64_t volume_clips = 0;
    sox_format_t* format = nullptr;
};

// Multiplies one sample by a factor, rounding half away from zero and saturating; counts a clip.
sox_sample_t scale_sample(sox_sample_t sample, double factor, std::uint64_t& clips);

// The text of libsox's recorded error on a file: "'name' errstr: strerror", empty when none; the
// name is the file's own unless given.
std::wstring sox_file_failure(const sox_format_t* format);
std::wstring sox_file_failure(const sox_format_t* format, const std::string& name);
// The error of a failed sox_open_read or sox_open_write of `opened`: "Can not open {1}: {2}." with
// libsox's reason, naming the file as the user knows it (`shown`).
std::wstring libsox_open_failure(const std::string& opened, const std::string& shown);
// libsox's reason alone, without its own words around it.
std::wstring libsox_open_reason(const std::string& opened, const std::string& shown);
// The name a clip message gives a file: the handler's first name for a device, else the file name.
std::string sox_file_label(const sox_format_t* format);
