// Placeholder until the jobs land: every job command is refused.
#include "common/kv_error.h"
#include "engine/engine_jobs.h"

JobFactory default_job_factory() {
    JobFactory factory;
    factory.make_task = [](JobDone, const std::wstring&) -> std::shared_ptr<TaskJob> {
        KV_THROW(L"The engine's jobs are not available.");
    };
    factory.make_analyze = [](const std::wstring&, unsigned, JobDone, double, double) -> std::shared_ptr<AnalyzeJob> {
        KV_THROW(L"The engine's jobs are not available.");
    };
    return factory;
}
