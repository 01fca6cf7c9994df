// The analyze job: scans a span of a file into per-block peak pairs on a thread of its own.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine_jobs.h"
#include "engine/file_access.h"

// What an analyze command asks for.
struct AnalyzeRequest {
    std::wstring path;
    double start = 0;   // seconds
    double length = 0;  // seconds, 0: to the end of the file
    unsigned blocks = 0;
};

// The request that the words after "analyze" spell (path, start, length, block count); kv_error
// naming the word that is refused: a start or length that is not a finite number of 0 or more, a
// block count that is not a whole number of 1 or more.
AnalyzeRequest parse_analyze(const std::vector<std::wstring>& words);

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
    void run(const std::wstring& path, double start, double length, unsigned blocks);
    void scan(const std::wstring& path, double start, double length, unsigned blocks);

    std::atomic<bool> stopped{false};
    InputOpening input_opening;  // the open of the file, which may wait for a FIFO's writer
    std::wstring input_path;
    JobDone on_done;
    std::thread thread;
};
