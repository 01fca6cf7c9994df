/*
 * Supplies the real job factory: task commands are parsed, then run by a TaskSession; analyze
 * requests go straight to a LoadSession.
 */
#include "engine/engine_jobs.h"

#include "engine/load_session.h"
#include "engine/options_parser.h"
#include "engine/task_session.h"

JobFactory default_job_factory() {
    JobFactory factory;
    factory.make_task = [](JobDone on_done, const std::wstring& command) -> std::shared_ptr<TaskJob> {
        // Parsing comes first, so a refused command throws before any job or thread exists.
        std::shared_ptr<TaskParameters> params = parse_command(command);
        return std::make_shared<TaskSession>(std::move(on_done), std::move(params));
    };
    factory.make_analyze = [](const std::wstring& path, unsigned blocks, JobDone on_done, double start,
                              double length) -> std::shared_ptr<AnalyzeJob> {
        return std::make_shared<LoadSession>(path, blocks, std::move(on_done), start, length);
    };
    return factory;
}
