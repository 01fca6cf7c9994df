// The analyze job: scans a span of a file into per-block peak pairs on a thread of its own.
#pragma once

#include <atomic>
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
    void run(const std::wstring& path, double start, double length, unsigned blocks);
    void scan(const std::wstring& path, double start, double length, unsigned blocks);

    std::atomic<bool> stopped{false};
    InputOpening input_opening;  // the open of the file, which may wait for a FIFO's writer
    std::wstring input_path;
    JobDone on_done;
    std::thread thread;
};
