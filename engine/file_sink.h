// The sink of every play, edit and record job: the command's output file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/output_file.h"
#include "engine/task_parameters.h"

class FileSink : public FileParameter {
public:
    // Copies the output (the last file) of the command; the job completes the copy before open().
    explicit FileSink(const TaskParameters& parameters);
    // Opens the output file from the sink's own parameters, closing any previous one.
    void open();

    // The name that messages give the output: the user's, also while an edit writes a temporary file.
    std::string shown_name;
    OutputUse use = OutputUse::finished_at_close;
    std::shared_ptr<OutputFile> output;
    std::atomic<bool> writing{true};                 // cleared while paused: the samples are dropped
    std::atomic<std::uint64_t> frames_written{0};    // frames that reached the file
    std::atomic<bool> write_failed{false};           // a write came back short
};
