#include "app/engine_front_end.h"

#include "engine/task_manager.h"

namespace {

class TaskManagerPort final : public EnginePort {
public:
    int execute(const std::wstring& command) override { return TaskManager::instance().execute(command); }
    std::wstring status_text() override { return TaskManager::instance().status_text(); }
    bool levels(double* high, double* low) override {
        TaskManager& engine = TaskManager::instance();
        return engine.task_session ? engine.task_session->levels(high, low) : false;
    }
    double time() override { return TaskManager::instance().time(); }
    int job_state() override { return TaskManager::instance().job_state_word(); }
};

// Only the UI thread reaches the port; no lock.
std::shared_ptr<EnginePort> replaced_port;

EnginePort& port() {
    static TaskManagerPort engine_object;
    return replaced_port ? *replaced_port : engine_object;
}

}  // namespace

std::shared_ptr<EnginePort> set_engine_port(std::shared_ptr<EnginePort> port) {
    std::swap(replaced_port, port);
    return port;
}

int engine_execute(const std::wstring& command) { return port().execute(command); }
std::wstring engine_status_text() { return port().status_text(); }
bool engine_levels(double* high, double* low) { return port().levels(high, low); }
double engine_time() { return port().time(); }
int engine_job_state() { return port().job_state(); }
