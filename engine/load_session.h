// The analyze job: scans a span of a file into per-block peak pairs on a thread of its own.
#pragma once

#include <sox.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine_jobs.h"
#include "engine/file_access.h"

class LoadSession : public AnalyzeJob {
public:
    // Starts the job's thread at once. The engine's command refuses a block count of 0 and a
    // negative or non-finite start or length before a job is made.
    LoadSession(const std::wstring& path, unsigned blocks, JobDone on_done, double start, double length);
    ~LoadSession() override;
    LoadSession(const LoadSession&) = delete;
    LoadSession& operator=(const LoadSession&) = delete;

    void stop() override;

    // Written by the job's thread only; read them once the job has ended.
    double progress = 0.0;
    double duration = 0.0;
    std::vector<std::pair<double, double>> peaks;  // (maximum, minimum) per block, fractions of full scale

private:
    // Where a file's audio ended, short of the length that its header declares.
    struct EarlyEnd {
        bool from_start;        // the reading began at the file's start: `samples` is all it holds
        std::uint64_t samples;  // from the file's start, all channels counted
    };

    void run(const std::wstring& path, double start, double length, unsigned blocks);
    void scan(const std::wstring& path, double start, double length, unsigned blocks);
    // Reads the span of the open file into `peaks`, over the length that libsox holds for it. When
    // the file can be read again, answers where it ended when that came so far before the length
    // that a block of the span, or more than an estimate's error, is missing, or when it could not
    // be sought to the span (the end is then not known); nothing otherwise, and after a failure.
    std::optional<EarlyEnd> scan_span(sox_format_t* file, const std::wstring& path, double start, double length,
                                      unsigned blocks, bool can_read_again);
    // The samples from where the file stands to its end; nothing when a stop ("skip") or a read
    // error (the job's failure) cut the count short.
    std::optional<std::uint64_t> count_to_end(sox_format_t* file);
    void skip();

    std::atomic<bool> stopped{false};
    InputOpening input_opening;  // the open of the file, which may wait for a FIFO's writer
    std::wstring input_path;
    JobDone on_done;
    std::thread thread;
};
