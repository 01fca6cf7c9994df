#include "engine/task_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "engine/libav_format.h"
#include "tests/support/files.h"

namespace {

// A job that runs on its own thread until stopped (or ends at once), recording what it was asked.
class FakeJob : public TaskJob, public AnalyzeJob {
public:
    FakeJob(JobDone done, bool ends_at_once) : done_(std::move(done)) {
        thread_ = std::thread([this, ends_at_once] {
            if (!ends_at_once) {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return stopped_; });
            }
            done_();
        });
    }
    ~FakeJob() override { stop(); }

    void stop() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void pause() override { log += "pause;"; }
    void resume() override { log += "resume;"; }
    void sleep() override { log += "sleep;"; }
    void wakeup() override { log += "wakeup;"; }
    void adjust(double seconds) override { log += "adjust " + std::to_string(seconds) + ";"; }
    double progress() override { return seconds_written; }
    bool levels(double*, double*) override { return false; }

    std::string log;
    double seconds_written = 0.0;

private:
    JobDone done_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    std::thread thread_;
};

struct Recorder {
    std::vector<std::wstring> commands;
    std::wstring analyze_path;
    unsigned analyze_blocks = 0;
    double analyze_start = -1, analyze_length = -1;
    bool ends_at_once = false;
    bool refuse = false;
    std::shared_ptr<FakeJob> last;
};

JobFactory fake_factory(Recorder& r) {
    JobFactory f;
    f.make_task = [&r](JobDone done, const std::wstring& command) -> std::shared_ptr<TaskJob> {
        r.commands.push_back(command);
        if (r.refuse) KV_THROW(L"Not enough input filenames specified");
        r.last = std::make_shared<FakeJob>(std::move(done), r.ends_at_once);
        return r.last;
    };
    f.make_analyze = [&r](const std::wstring& path, unsigned blocks, JobDone done, double start,
                          double length) -> std::shared_ptr<AnalyzeJob> {
        r.analyze_path = path;
        r.analyze_blocks = blocks;
        r.analyze_start = start;
        r.analyze_length = length;
        r.last = std::make_shared<FakeJob>(std::move(done), r.ends_at_once);
        return r.last;
    };
    return f;
}

void wait_idle(TaskManager& engine) {
    // Deadlock guard: a job that never ends fails the test instead of hanging it.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (engine.job_state_word() != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "job never ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void send_message(unsigned level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    sox_get_globals()->output_message_handler(level, "test.c", format, args);
    va_end(args);
}

}  // namespace

TEST(TaskManager, StartsIdleWithEmptyStatus) {
    Recorder r;
    TaskManager engine(fake_factory(r));
    EXPECT_EQ(engine.job_state_word(), 0);
    EXPECT_EQ(engine.task_session, nullptr);
    EXPECT_EQ(engine.load_session, nullptr);
    EXPECT_EQ(engine.status_text(), L"");
}

TEST(TaskManager, DispatchTable) {
    struct Case {
        const wchar_t* command;
        bool job_running;
        int answer;
        int state_after;  // -1: unchanged
    };
    const Case cases[] = {
        {L"stop", false, 2, 0},
        {L"stop", true, 1, 3},
        {L"", false, 2, 0},
        {L"reset", false, 0, 0},
        {L"pause", false, 0, 0},
        {L"resume", false, 0, 0},
        {L"sleep", false, 0, 0},
        {L"wakeup", false, 0, 0},
        {L"adjust 3", false, 0, 0},
        {L"PAUSE", true, 0, 3},
        {L"Resume", true, 0, 3},
        {L"sleepy", true, 0, 3},
        {L"wakeup", true, 0, 3},
        {L"adjust 1.5", true, 0, 3},
        {L"play a.wav", true, 1, 3},
        {L"record out.wav", true, 1, 3},
        {L"analyze a.wav 0 1 10", true, 1, 3},
        {L"RESETTING", true, 0, 0},
        {L"PLAY a.wav", false, 0, 2},
        {L"Edit a.wav b.wav", false, 0, 3},
        {L"recording x.wav", false, 0, 3},
        {L"analyze a.wav 0 1 10", false, 0, 1},
        {L"analyze a.wav 0 1", false, 2, 0},
        {L"analyzer", false, 2, 0},
    };
    for (const auto& c : cases) {
        Recorder r;
        TaskManager engine(fake_factory(r));
        if (c.job_running) {
            ASSERT_EQ(engine.execute(L"edit in.wav out.wav"), 0);
        }
        EXPECT_EQ(engine.execute(c.command), c.answer) << std::string(c.command, c.command + std::wcslen(c.command));
        EXPECT_EQ(engine.job_state_word(), c.state_after) << std::string(c.command, c.command + std::wcslen(c.command));
        engine.execute(L"reset");
        EXPECT_EQ(engine.job_state_word(), 0);
    }
}

TEST(TaskManager, ControlCommandsReachTheJob) {
    Recorder r;
    TaskManager engine(fake_factory(r));
    ASSERT_EQ(engine.execute(L"record -r 44100 out.wav"), 0);
    EXPECT_EQ(r.commands, std::vector<std::wstring>{L"record -r 44100 out.wav"});
    engine.execute(L"pause");
    engine.execute(L"resume");
    engine.execute(L"sleep");
    engine.execute(L"wakeup");
    engine.execute(L"adjust 2.5");
    engine.execute(L"adjust");
    engine.execute(L"adjust soon");
    EXPECT_EQ(r.last->log, "pause;resume;sleep;wakeup;adjust 2.500000;adjust 0.000000;adjust 0.000000;");
    // Only a whole word is a number: what is left over makes it none.
    engine.execute(L"adjust 12abc");
    EXPECT_EQ(r.last->log, "pause;resume;sleep;wakeup;adjust 2.500000;adjust 0.000000;adjust 0.000000;adjust 0.000000;");
    engine.execute(L"reset");
    EXPECT_EQ(engine.job_state_word(), 0);
    // The finished job's object stays readable.
    EXPECT_NE(engine.task_session, nullptr);
}

TEST(TaskManager, AnalyzeReadsItsFourWords) {
    Recorder r;
    TaskManager engine(fake_factory(r));
    ASSERT_EQ(engine.execute(L"analyze \"/tmp/a b.wav\" 1.5 2.25 400"), 0);
    EXPECT_EQ(engine.job_state_word(), 1);
    EXPECT_EQ(r.analyze_path, L"/tmp/a b.wav");
    EXPECT_EQ(r.analyze_start, 1.5);
    EXPECT_EQ(r.analyze_length, 2.25);
    EXPECT_EQ(r.analyze_blocks, 400u);
    // "reset" ends an analyze job too; play/pause do not act on it.
    engine.execute(L"pause");
    EXPECT_EQ(r.last->log, "");
    engine.execute(L"reset");
    EXPECT_EQ(engine.job_state_word(), 0);
    // Words that are no usable numbers are refused before a job is made.
    struct {
        const wchar_t* command;
        const wchar_t* text;
    } refused[] = {
        {L"analyze x.wav start 0 3", L"analyze: the start 'start' is not a number of seconds of 0 or more"},
        {L"analyze x.wav -1 0 3", L"analyze: the start '-1' is not a number of seconds of 0 or more"},
        {L"analyze x.wav nan 0 3", L"analyze: the start 'nan' is not a number of seconds of 0 or more"},
        {L"analyze x.wav 0 inf 3",
         L"analyze: the length 'inf' is not a number of seconds of 0 or more (0: to the end)"},
        {L"analyze x.wav 0 -2 3", L"analyze: the length '-2' is not a number of seconds of 0 or more (0: to the end)"},
        {L"analyze x.wav 0 0 0", L"analyze: the block count '0' is not a whole number of 1 or more"},
        {L"analyze x.wav 0 0 -5", L"analyze: the block count '-5' is not a whole number of 1 or more"},
        {L"analyze x.wav 0 0 2.5", L"analyze: the block count '2.5' is not a whole number of 1 or more"},
        {L"analyze x.wav 0 0 nan", L"analyze: the block count 'nan' is not a whole number of 1 or more"},
        {L"analyze x.wav 0 0 4294967296", L"analyze: the block count '4294967296' is not a whole number of 1 or more"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(to_ansi(c.command));
        EXPECT_EQ(testing_support::kv_message_of([&] { engine.execute(c.command); }), c.text);
        EXPECT_EQ(engine.job_state_word(), 0);
    }
    // A new job releases the previous objects of both kinds.
    ASSERT_EQ(engine.execute(L"play x.wav"), 0);
    EXPECT_EQ(engine.load_session, nullptr);
    engine.execute(L"reset");
}

TEST(TaskManager, RefusedCommandPassesTheErrorAndLeavesNoJob) {
    Recorder r;
    TaskManager engine(fake_factory(r));
    ASSERT_EQ(engine.execute(L"edit a.wav b.wav"), 0);
    engine.execute(L"reset");
    r.refuse = true;
    try {
        engine.execute(L"record");
        FAIL() << "no error";
    } catch (const kv_error& e) {
        EXPECT_EQ(e.message(), L"Not enough input filenames specified");
    }
    EXPECT_EQ(engine.job_state_word(), 0);
    EXPECT_EQ(engine.task_session, nullptr);
    EXPECT_EQ(engine.load_session, nullptr);
}

TEST(TaskManager, JobsThatEndAtOnceNeverLeaveTheirNumberBehind) {
    Recorder r;
    r.ends_at_once = true;
    TaskManager engine(fake_factory(r));
    for (int i = 0; i < 300; ++i) {
        const wchar_t* command = i % 3 == 0 ? L"play x.wav" : i % 3 == 1 ? L"edit x.wav y.wav" : L"analyze x 0 1 2";
        ASSERT_EQ(engine.execute(command), 0);
        // Joining the job's thread: after that its completion has run, whatever the timing was.
        r.last->stop();
        ASSERT_EQ(engine.job_state_word(), 0) << "round " << i;
    }
}

TEST(TaskManager, ResetWaitsForTheJobToEnd) {
    Recorder r;
    TaskManager engine(fake_factory(r));
    ASSERT_EQ(engine.execute(L"record out.wav"), 0);
    EXPECT_EQ(engine.job_state_word(), 3);
    EXPECT_EQ(engine.execute(L"reset"), 0);
    EXPECT_EQ(engine.job_state_word(), 0);
    wait_idle(engine);
}

TEST(TaskManager, LibsoxFailuresBecomeTheStatusText) {
    namespace fs = std::filesystem;
    fs::path log = fs::temp_directory_path() / ("dorvex-engine-log-" + std::to_string(::getpid()) + ".txt");
    init_logging(log.wstring());
    Recorder r;
    TaskManager engine(fake_factory(r));
    set_status_text(L"success");
    send_message(2, "a warning %d", 1);
    send_message(3, "a report");
    EXPECT_EQ(engine.status_text(), L"success");
    send_message(1, "can't open input file `%s': %s", "caf\xC3\xA9.wav", "No such file or directory");
    EXPECT_EQ(engine.status_text(), L"can't open input file `caf\u00e9.wav': No such file or directory");
    // A very long argument is cut, never overflows.
    std::string long_path(5000, 'p');
    send_message(1, "can't open %s", long_path.c_str());
    EXPECT_EQ(engine.status_text().size(), 1023u);

    std::ifstream in(log);
    std::string line;
    std::vector<std::string> entries;
    while (std::getline(in, line)) entries.push_back(line.substr(line.find("  ") + 2));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], "can't open input file `caf\xC3\xA9.wav': No such file or directory");
    fs::remove(log);
}

TEST(TaskManager, LibavHandlerKeepsItsTableEntryAfterUnknownLookups) {
    Recorder r;
    TaskManager engine(fake_factory(r));
    auto find = [] {
        const sox_format_tab_t* table = sox_get_format_fns();
        for (std::size_t i = 0; table[i].fn; ++i)
            if (table[i].fn == libav_format_fn) return true;
        return false;
    };
    ASSERT_TRUE(find());
    // An unknown name makes libsox look for a plugin, which used to land in the free entries.
    EXPECT_EQ(sox_find_format("no-such-format-name", sox_false), nullptr);
    EXPECT_EQ(sox_find_format("another-unknown", sox_true), nullptr);
    EXPECT_TRUE(find());
    // Stock handlers are searched first.
    EXPECT_NE(sox_find_format("wav", sox_false), nullptr);
}

namespace {
const sox_format_handler_t* test_handler_fn(void) {
    static const char* const names[] = {"dorvex-test-format", nullptr};
    static sox_format_handler_t handler = [] {
        sox_format_handler_t h{};
        h.sox_lib_version_code = SOX_LIB_VERSION_CODE;
        h.description = "test";
        h.names = names;
        return h;
    }();
    return &handler;
}
}  // namespace

TEST(TaskManager, InstalledHandlerIsFoundByName) {
    Recorder r;
    TaskManager engine(fake_factory(r));
    ASSERT_TRUE(install_format_handler(test_handler_fn));
    EXPECT_EQ(sox_find_format("no-such-format", sox_false), nullptr);
    EXPECT_EQ(sox_find_format("dorvex-test-format", sox_false), test_handler_fn());
    // Installing again does not take a second entry.
    const sox_format_tab_t* table = sox_get_format_fns();
    std::size_t before = 0;
    while (table[before].fn) ++before;
    ASSERT_TRUE(install_format_handler(test_handler_fn));
    std::size_t after = 0;
    while (table[after].fn) ++after;
    EXPECT_EQ(before, after);
}

TEST(TaskManager, TheTimeIsTheLastJobsUntilTheNextJobStarts) {
    Recorder r;
    TaskManager engine(fake_factory(r));
    EXPECT_EQ(engine.time(), 0.0);
    ASSERT_EQ(engine.execute(L"record out.wav"), 0);
    r.last->seconds_written = 2.5;
    EXPECT_EQ(engine.time(), 2.5);
    ASSERT_EQ(engine.execute(L"reset"), 0);
    ASSERT_EQ(engine.job_state_word(), 0);
    EXPECT_EQ(engine.time(), 2.5) << "a stopped recording keeps its final time";
    ASSERT_EQ(engine.execute(L"play in.wav"), 0);
    EXPECT_EQ(engine.time(), 0.0) << "the next job starts from nothing";
    ASSERT_EQ(engine.execute(L"reset"), 0);
}
