// Helpers of the engine job tests: a private temporary folder, fixtures made by the sox command,
// hand-built command parameters and a deadlock guard around a job's end.
#pragma once

#include <gtest/gtest.h>
#include <sox.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/task_manager.h"
#include "tests/support/libsox.h"
#include "engine/task_parameters.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace job_fixtures {

namespace fs = std::filesystem;

// A generous limit for a job to end: a job that hangs fails its test instead of the suite.
constexpr auto guard_time = std::chrono::seconds(60);

// A private folder of the test, removed when it ends.
struct TempDir : testing_support::TempDir {
    TempDir() : testing_support::TempDir("dorvex-jobs") {}
};

using testing_support::shell;

// Makes an audio file with the sox command, e.g. sox_make(dir/"a.wav", "-r 44100 -c 2 -b 16", "synth 2 sine 440").
inline std::string sox_make(const std::string& path, const std::string& format, const std::string& effects) {
    std::string command = "sox -R -n " + format + " '" + path + "' " + effects;
    EXPECT_EQ(shell(command), 0) << command;
    return path;
}

inline std::vector<char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::unique_ptr<FileParameter> file(const std::string& name, const std::string& type = std::string()) {
    auto p = std::make_unique<FileParameter>(false);
    p->filename = name;
    p->filetype = type;
    return p;
}

inline void add_effect(TaskParameters& params, const std::vector<std::string>& words) {
    EffectParameter& e = params.effects[params.effect_count++];
    e.name = strdup(words[0].c_str());
    for (std::size_t i = 1; i < words.size(); ++i) e.argv[e.argc++] = strdup(words[i].c_str());
}

// One input, one output, and effects: what the parser makes of "edit in out effect args...".
inline std::shared_ptr<TaskParameters> edit_params(const std::string& in, std::unique_ptr<FileParameter> out,
                                                   const std::vector<std::vector<std::string>>& effects = {},
                                                   CommandMode mode = CommandMode::edit) {
    auto params = std::make_shared<TaskParameters>();
    params->mode = mode;
    params->combine_method = CombineMethod::concatenate;
    params->files.push_back(file(in));
    params->files.push_back(std::move(out));
    for (const auto& e : effects) add_effect(*params, e);
    return params;
}

// Counts the completion callbacks of jobs and waits for them under the deadlock guard.
struct Completion {
    std::mutex mutex;
    std::condition_variable cv;
    int done = 0;

    JobDone callback() {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++done;
            cv.notify_all();
        };
    }
    bool wait(int count = 1) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, guard_time, [&] { return done >= count; });
    }
};

// Reads every sample of a file through libsox.
inline std::vector<sox_sample_t> samples_of(const std::string& path, sox_signalinfo_t* signal = nullptr) {
    std::vector<sox_sample_t> all;
    sox_format_t* f = sox_open_read(path.c_str(), nullptr, nullptr, nullptr);
    if (f == nullptr) return all;
    if (signal) *signal = f->signal;
    sox_sample_t buffer[4096];
    for (std::size_t n; (n = sox_read(f, buffer, 4096)) > 0;) all.insert(all.end(), buffer, buffer + n);
    sox_close(f);
    return all;
}

}  // namespace job_fixtures
