// The controller's only way to the engine: five small functions that hide where the engine object
// lives. Nothing below the controller calls back into it; the controller learns what the engine
// does only by these reads, which its timers poll.
//
// The functions go through a port. The real port is the process-wide engine object
// (TaskManager::instance), which the first call of any of them creates; a test may put a scripted
// engine in its place. UI thread only.
#pragma once

#include <memory>
#include <string>

class EnginePort {
public:
    virtual ~EnginePort() = default;
    // 0 accepted, 1 a job is already running, 2 no keyword matched; the parser's kv_error passes.
    virtual int execute(const std::wstring& command) = 0;
    virtual std::wstring status_text() = 0;
    // False when no new values came since the previous call (the values are then left alone).
    virtual bool levels(double* high, double* low) = 0;
    // Seconds written by the current or last job; the last value read once no job object is left.
    virtual double time() = 0;
    // 0 idle, 1 analyze, 2 play, 3 edit or record.
    virtual int job_state() = 0;
};

// Puts `port` in place of the engine object (null: the engine object again) and answers the port
// that was in place (null for the engine object).
std::shared_ptr<EnginePort> set_engine_port(std::shared_ptr<EnginePort> port);

int engine_execute(const std::wstring& command);
std::wstring engine_status_text();
bool engine_levels(double* high, double* low);
double engine_time();
int engine_job_state();
