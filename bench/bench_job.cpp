// bench_job IN OUT [-r RATE] [-c CHANNELS] [EFFECT ARGS...]
// Runs one edit job of the engine with parameters built here (no option parser needed) and exits
// when it has ended. Prints the status text; exit 0 on "success".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include <sox.h>

#include "common/conversions.h"
#include "engine/task_manager.h"
#include "engine/task_session.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_job IN OUT [-r RATE] [-c CHANNELS] [EFFECT ARGS...]\n");
        return 2;
    }
    TaskManager& engine = TaskManager::instance();
    (void)engine;
    auto params = std::make_shared<TaskParameters>();
    params->mode = CommandMode::edit;
    params->combine_method = CombineMethod::concatenate;
    params->files.push_back(std::make_unique<FileParameter>(false));
    params->files.back()->filename = argv[1];
    params->files.push_back(std::make_unique<FileParameter>(false));
    FileParameter& out = *params->files.back();
    out.filename = argv[2];
    int i = 3;
    for (; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "-r") == 0)
            out.signal.rate = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "-c") == 0)
            out.signal.channels = static_cast<unsigned>(std::atoi(argv[i + 1]));
        else
            break;
    }
    if (i < argc) {
        EffectParameter& e = params->effects[params->effect_count++];
        e.name = strdup(argv[i]);
        for (++i; i < argc; ++i) e.argv[e.argc++] = strdup(argv[i]);
    }
    std::promise<void> ended;
    std::future<void> ending = ended.get_future();
    {
        TaskSession job([&ended] { ended.set_value(); }, params);
        ending.wait();
    }
    std::string status = to_ansi(get_status_text());
    std::printf("%s\n", status.c_str());
    return status == "success" ? 0 : 1;
}
