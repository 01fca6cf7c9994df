// The engine object: takes text commands, runs at most one job at a time, keeps the job state
// and the status text.
#pragma once

#include <sox.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/engine_jobs.h"

// What the engine is doing; the values are the job-state word that the application's timers read.
enum class JobState : int { idle = 0, analyze = 1, play = 2, edit_or_record = 3 };

class TaskManager {
public:
    // The process-wide engine object, made on first use.
    static TaskManager& instance();

    // 0 accepted, 1 a job is running, 2 no keyword matched (or "analyze" without its four words).
    // The parser's kv_error passes through, and so does analyze's for numbers it refuses.
    int execute(const std::wstring& command);
    std::wstring status_text() const;

    // A separate engine object with its own jobs; libsox is initialised once per process.
    explicit TaskManager(JobFactory factory);
    ~TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    // The job state as its word: 0 idle, 1 analyze, 2 play, 3 edit or record.
    int job_state_word() const { return static_cast<int>(job_state.load()); }
    // Seconds written by the current play, record or edit job; once it has ended, by the last one
    // until the next job starts (a stopped recording's final time stays readable); 0.0 before any
    // job and from the start of each. The thread that sends the commands reads it.
    double time();

    // Waits until no job runs or the deadline passes; answers whether no job runs.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);
    // Waits until no job runs.
    void wait_idle();

    std::shared_ptr<AnalyzeJob> load_session;
    std::shared_ptr<TaskJob> task_session;
    std::atomic<JobState> job_state{JobState::idle};

private:
    void start_task(const std::wstring& command, JobState state);
    void start_analyze(const std::wstring& path, unsigned blocks, double start, double length);
    void release_jobs();
    JobDone completion();

    JobFactory factory_;
    // What time() answered last; reset when a job starts.
    double last_time = 0.0;
    bool owns_libav_ = false;
    // The completion callback sets the idle state under this lock and wakes the waiters.
    std::mutex idle_mutex_;
    std::condition_variable idle_;
};

void set_status_text(const std::wstring& text);
std::wstring get_status_text();

// The last failure that libsox reported on the calling thread since the previous call, empty when
// there was none: the reason that the error of the failing call carries.
std::wstring take_libsox_failure();

// libsox's output message handler: failures (level 1) become the status text and one log entry.
void output_message(unsigned level, const char* source_file, const char* format, va_list arguments);

// Stores a format handler in the first free entry of libsox's format table, so that it is
// searched after every stock handler. Returns false when the table has no free entry.
bool install_format_handler(sox_format_fn_t handler);

// When libsox ends the process from inside a job (it calls exit() when it runs out of memory), the
// exit handlers would run on the job's thread while the program's other threads go on, and the
// engine object's destructor would wait for the very thread that runs it. A job thread holds a
// JobExitGuard while it works instead: an exit on that thread then flushes the job's output, logs
// the status text, hands it to the program's exit report and ends the process at once with code 1.
class JobExitGuard {
public:
    // `flush` runs on the job's thread as the process ends.
    explicit JobExitGuard(std::function<void()> flush);
    ~JobExitGuard();
    JobExitGuard(const JobExitGuard&) = delete;
    JobExitGuard& operator=(const JobExitGuard&) = delete;
};

// What the program says when a job ends the process (dorvex-engine prints its usual report).
void set_exit_report(std::function<void(const std::wstring& status)> report);
