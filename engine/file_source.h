// The source of a play or edit job: the command's input file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base_source.h"
#include "engine/input_file.h"
#include "engine/task_parameters.h"

class SingleFileSource : public BaseSource {
public:
    // Opens the first file of a command that has exactly one input and the output.
    explicit SingleFileSource(const TaskParameters& parameters);
    ~SingleFileSource() override = default;

    bool start() override { return true; }
    std::size_t read(sox_sample_t* buffer, std::size_t count) override;
    void stop() override {}
    bool seek(std::uint64_t samples) override;
    bool seek_time(double seconds) override;
    void set_channels(unsigned channels) override;
    double volume() override { return input->volume; }
    sox_encodinginfo_t* encoding() override { return &input->format->encoding; }
    sox_signalinfo_t* signal() override { return &input->format->signal; }
    sox_oob_t* oob() override { return &input->format->oob; }
    std::uint64_t length() override { return total_frames; }
    double duration() override;
    // A file has no level meter: always false, nothing written.
    bool levels(double*, double*) override { return false; }
    double position() override;
    bool is_eof() override { return at_end; }
    void set_volume(int, double) override {}
    void interrupt() override {}
    // The read error that libsox recorded on the file, empty when there was none.
    std::wstring failure() override { return input->failure(); }

    std::shared_ptr<InputFile> input;
    std::uint64_t total_frames = 0;
    std::uint64_t frame_position = 0;
    bool at_end = false;
};

// libsox's buffer size for an input: channels x (rate / 11025, limited to 1..32) x 1024 samples,
// and at least one block of 1024 when the channel count is still unknown.
std::size_t input_buffer_size(unsigned channels, double rate);
