// What the engine object needs of its two kinds of job. TaskSession (play, edit, record) and
// LoadSession (analyze) implement these; a test can stand in its own jobs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

class TaskJob {
public:
    virtual ~TaskJob() = default;
    // Ends the job and joins its thread; returns at once for a finished job.
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void sleep() = 0;   // the flow waits until wakeup
    virtual void wakeup() = 0;
    virtual void adjust(double seconds) = 0;
    virtual double progress() = 0;
    virtual bool levels(double* high, double* low) = 0;
};

class AnalyzeJob {
public:
    virtual ~AnalyzeJob() = default;
    virtual void stop() = 0;
};

using JobDone = std::function<void()>;

// How the engine object makes its jobs. The job's constructor starts its thread; the thread calls
// on_done as its last action on the engine.
struct JobFactory {
    // Parses the command (kv_error for what it refuses) and starts a play, edit or record job.
    std::function<std::shared_ptr<TaskJob>(JobDone on_done, const std::wstring& command)> make_task;
    std::function<std::shared_ptr<AnalyzeJob>(const std::wstring& path, unsigned blocks, JobDone on_done,
                                              double start, double length)>
        make_analyze;
};

// The real jobs: parse_command with TaskSession, and LoadSession.
JobFactory default_job_factory();

// The end of a job's stop: waits for the job's thread, except on that thread itself (a job that
// ends the process from inside has nothing to wait for).
inline void join_job_thread(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}
