// The engine object with its real jobs.
#include <gtest/gtest.h>

#include <thread>

#include "common/conversions.h"
#include "engine/load_session.h"
#include "engine/task_manager.h"
#include "engine/task_session.h"
#include "job_fixtures.h"

using namespace job_fixtures;

namespace {

// The real jobs, with the command's parameters built by the test: the command text names the
// input and the output ("play IN OUT").
JobFactory hand_built_jobs() {
    JobFactory factory = default_job_factory();
    factory.make_task = [](JobDone done, const std::wstring& command) -> std::shared_ptr<TaskJob> {
        std::string text = to_ansi(command);
        auto first = text.find(' '), second = text.find(' ', first + 1);
        auto params = edit_params(text.substr(first + 1, second - first - 1), file(text.substr(second + 1)), {},
                                  text.rfind("play", 0) == 0 ? 1 : 0);
        return std::make_shared<TaskSession>(std::move(done), params);
    };
    return factory;
}

bool wait_idle(TaskManager& engine) {
    auto until = std::chrono::steady_clock::now() + guard_time;
    while (engine.job_state != 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(TaskManagerJobs, JobsThatFailAtOnceAllEndAtZero) {
    engine_libsox();
    TempDir dir;
    TaskManager engine(hand_built_jobs());
    std::string missing = dir / "missing.wav";
    for (int i = 0; i < 200; ++i) {
        const wchar_t* keyword = i % 2 ? L"play " : L"edit ";
        ASSERT_EQ(engine.execute(keyword + to_wide(missing + " " + (dir / "out.wav"))), 0);
        ASSERT_TRUE(wait_idle(engine)) << "command " << i << " left job state " << engine.job_state;
        if (i % 3 == 0) {
            ASSERT_EQ(engine.execute(L"analyze " + to_wide(missing) + L" 0 0 10"), 0);
            ASSERT_TRUE(wait_idle(engine)) << "analyze " << i;
        }
    }
    EXPECT_EQ(engine.job_state, 0);
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

TEST(TaskManagerJobs, RealJobsRunAndReset) {
    engine_libsox();
    TempDir dir;
    TaskManager engine(hand_built_jobs());
    std::string in = sox_make(dir / "in.wav", "-r 8000 -c 1 -b 16", "synth 1 sine 300");
    ASSERT_EQ(engine.execute(to_wide("edit " + in + " " + (dir / "out.wav"))), 0);
    ASSERT_TRUE(wait_idle(engine));
    EXPECT_EQ(to_ansi(engine.status_text()), "success");
    EXPECT_DOUBLE_EQ(engine.task_session->progress(), 1.0);
    EXPECT_EQ(samples_of(dir / "out.wav"), samples_of(in));
    // A job put to sleep at once, then reset: the engine is idle when "reset" returns.
    ASSERT_EQ(engine.execute(to_wide("play " + in + " " + (dir / "play.wav"))), 0);
    EXPECT_EQ(engine.execute(L"sleep"), 0);
    EXPECT_EQ(engine.execute(L"reset"), 0);
    EXPECT_EQ(engine.job_state, 0);
    ASSERT_EQ(engine.execute(L"analyze " + to_wide(in) + L" 0 0 10"), 0);
    ASSERT_TRUE(wait_idle(engine));
    auto analyze = std::dynamic_pointer_cast<LoadSession>(engine.load_session);
    ASSERT_TRUE(analyze);
    EXPECT_EQ(analyze->peaks.size(), 10u);
}
