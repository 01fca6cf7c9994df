// The engine object with its real jobs.
#include <gtest/gtest.h>

#include <thread>

#include "common/conversions.h"
#include "engine/load_session.h"
#include "engine/task_manager.h"
#include "engine/task_session.h"
#include "platform/win32/text.h"
#include "job_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"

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
                                  text.rfind("play", 0) == 0 ? CommandMode::play : CommandMode::edit);
        return std::make_shared<TaskSession>(std::move(done), params);
    };
    return factory;
}

bool wait_idle(TaskManager& engine) {
    return testing_support::wait_until([&] { return engine.job_state_word() == 0; }, guard_time,
                                       std::chrono::milliseconds(1));
}

}  // namespace

TEST(TaskManagerJobs, JobsThatFailAtOnceAllEndAtZero) {
    libsox_ready();
    TempDir dir;
    TaskManager engine(hand_built_jobs());
    std::string missing = dir / "missing.wav";
    for (int i = 0; i < 200; ++i) {
        const wchar_t* keyword = i % 2 ? L"play " : L"edit ";
        ASSERT_EQ(engine.execute(keyword + to_wide(missing + " " + (dir / "out.wav"))), 0);
        ASSERT_TRUE(wait_idle(engine)) << "command " << i << " left job state " << engine.job_state_word();
        if (i % 3 == 0) {
            ASSERT_EQ(engine.execute(L"analyze " + to_wide(missing) + L" 0 0 10"), 0);
            ASSERT_TRUE(wait_idle(engine)) << "analyze " << i;
        }
    }
    EXPECT_EQ(engine.job_state_word(), 0);
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

TEST(TaskManagerJobs, RealJobsRunAndReset) {
    libsox_ready();
    TempDir dir;
    TaskManager engine(hand_built_jobs());
    std::string in = sox_make(dir / "in.wav", "-r 8000 -c 1 -b 16", "synth 1 sine 300");
    ASSERT_EQ(engine.execute(to_wide("edit " + in + " " + (dir / "out.wav"))), 0);
    ASSERT_TRUE(wait_idle(engine));
    EXPECT_EQ(to_ansi(engine.status_text()), "success");
    EXPECT_DOUBLE_EQ(engine.task_session->progress(), 1.0);
    EXPECT_EQ(samples_of(dir / "out.wav"), samples_of(in));
    // A new output has the usual permissions, not the private ones of the temporary file.
    EXPECT_NE(fs::status(dir / "out.wav").permissions() & fs::perms::group_read, fs::perms::none);
    // A job put to sleep at once, then reset: the engine is idle when "reset" returns.
    ASSERT_EQ(engine.execute(to_wide("play " + in + " " + (dir / "play.wav"))), 0);
    EXPECT_EQ(engine.execute(L"sleep"), 0);
    EXPECT_EQ(engine.execute(L"reset"), 0);
    EXPECT_EQ(engine.job_state_word(), 0);
    ASSERT_EQ(engine.execute(L"analyze " + to_wide(in) + L" 0 0 10"), 0);
    ASSERT_TRUE(wait_idle(engine));
    auto analyze = std::dynamic_pointer_cast<LoadSession>(engine.load_session);
    ASSERT_TRUE(analyze);
    EXPECT_EQ(analyze->peaks.size(), 10u);
}

namespace {

struct RealCommand {
    const char* command;  // IN and OUT stand for the files
    const char* sox;      // the sox command's equivalent, with IN and OUT
};

// The engine splits its commands by the Windows rules (double quotes); the shell takes single ones.
std::string fill(std::string text, const std::string& in, const std::string& out, char quote = '\'') {
    for (auto [key, value] : {std::pair<std::string, std::string>{"IN", in}, {"OUT", out}}) {
        auto at = text.find(key);
        if (at != std::string::npos) text.replace(at, key.size(), quote + value + quote);
    }
    return text;
}

}  // namespace

TEST(TaskManagerJobs, ParsedCommandsEqualTheSoxCommand) {
    libsox_ready();
    TempDir dir;
    TaskManager engine(default_job_factory());
    std::string in = sox_make(dir / "in.wav", "-r 44100 -c 2 -b 16", "synth 3 sine 300-3000 sine 440 vol 0.8");
    const RealCommand cases[] = {
        {"edit -R IN -r 22050 -c 1 OUT", "sox -R IN -r 22050 -c 1 OUT channels rate -vI"},
        {"edit -R IN OUT trim 1 1.5", "sox -R IN OUT trim 1 1.5"},
        {"edit -R IN OUT crop 1 -1", "sox -R IN OUT trim 1 -1"},
        {"edit -R IN OUT crop 0.5 +1", "sox -R IN OUT trim 0.5 1"},
        {"edit -R -v 0.5 IN OUT gain -1 fade 0.2", "sox -R -v 0.5 IN OUT gain -1 fade 0.2"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::string ours = dir / ("ours" + std::to_string(index) + ".wav");
        std::string theirs = dir / ("theirs" + std::to_string(++index) + ".wav");
        ASSERT_EQ(shell(fill(c.sox, in, theirs)), 0);
        ASSERT_EQ(engine.execute(to_wide(fill(c.command, in, ours, '"'))), 0);
        ASSERT_TRUE(wait_idle(engine));
        EXPECT_EQ(to_ansi(engine.status_text()), "success");
        auto a = file_bytes(ours);
        EXPECT_GT(a.size(), 44u);
        EXPECT_TRUE(a == file_bytes(theirs));
    }
}

// Names that are not UTF-8 come in the command's wide text with each malformed byte as its escape
// code: the edit reads and writes (through its temporary file) the names' own bytes, as the sox
// command does, the analyze job reads them too, and no file of another name is made.
TEST(TaskManagerJobs, NamesThatAreNotUtf8KeepTheirBytes) {
    libsox_ready();
    TempDir dir;
    TaskManager engine(default_job_factory());
    fs::create_directory(dir.path / "folder \xFF\xFE");
    const std::string in = sox_make(dir / "in caf\xE9.wav", "-r 8000 -c 1 -b 16", "synth 1 sine 300 vol 0.5");
    const std::string ours = dir / "folder \xFF\xFE/out caf\xE9.wav", theirs = dir / "theirs.wav";
    ASSERT_EQ(shell("sox -R '" + in + "' '" + theirs + "' trim 0.25"), 0);
    const std::wstring quoted_in = L"\"" + win32::path_from_bytes(in) + L"\"";
    ASSERT_EQ(engine.execute(L"edit -R " + quoted_in + L" \"" + win32::path_from_bytes(ours) + L"\" trim 0.25"), 0);
    ASSERT_TRUE(wait_idle(engine));
    EXPECT_EQ(to_ansi(engine.status_text()), "success");
    EXPECT_GT(file_bytes(ours).size(), 44u);
    EXPECT_TRUE(file_bytes(ours) == file_bytes(theirs));
    ASSERT_EQ(engine.execute(L"analyze " + quoted_in + L" 0 0 10"), 0);
    ASSERT_TRUE(wait_idle(engine));
    EXPECT_EQ(to_ansi(engine.status_text()), "success");
    auto analyze = std::dynamic_pointer_cast<LoadSession>(engine.load_session);
    ASSERT_TRUE(analyze);
    EXPECT_DOUBLE_EQ(analyze->duration, 1.0);
    EXPECT_EQ(analyze->peaks.size(), 10u);
    EXPECT_EQ(testing_support::folder_entries(dir.path.string()),
              (std::vector<std::string>{"folder \xFF\xFE", "in caf\xE9.wav", "theirs.wav"}));
    EXPECT_EQ(testing_support::folder_entries(dir / "folder \xFF\xFE"), std::vector<std::string>{"out caf\xE9.wav"});
}

TEST(TaskManagerJobs, OptionsOfOneCommandStayWithItsJob) {
    libsox_ready();
    TempDir dir;
    TaskManager engine(default_job_factory());
    // White noise comes from libsox's random generator: equal outputs mean equal generators.
    std::string in = sox_make(dir / "in.wav", "-r 8000 -c 1 -b 16", "synth 0.5 sine 440");
    const sox_globals_t before = *sox_get_globals();
    auto edit = [&](const std::string& options, const std::string& out) {
        EXPECT_EQ(engine.execute(to_wide("edit " + options + " \"" + in + "\" \"" + out + "\" synth whitenoise")), 0);
        EXPECT_TRUE(wait_idle(engine));
        EXPECT_EQ(to_ansi(engine.status_text()), "success");
        return file_bytes(out);
    };
    auto first = edit("-R -V4", dir / "first.wav");
    EXPECT_EQ(sox_get_globals()->repeatable, before.repeatable);
    EXPECT_EQ(sox_get_globals()->verbosity, before.verbosity);
    EXPECT_EQ(sox_get_globals()->bufsiz, before.bufsiz);
    EXPECT_EQ(edit("-R", dir / "again.wav"), first) << "two repeatable jobs differ";
    EXPECT_NE(edit("", dir / "later.wav"), first) << "the later job ran repeatable too";
}

TEST(TaskManagerJobs, ParsedCommandsThatFailAtOnceEndAtZero) {
    libsox_ready();
    TempDir dir;
    TaskManager engine(default_job_factory());
    std::string missing = dir / "missing.wav";
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(engine.execute(to_wide("edit \"" + missing + "\" \"" + (dir / "out.wav") + "\"")), 0);
        ASSERT_TRUE(wait_idle(engine)) << "command " << i;
    }
    EXPECT_EQ(to_ansi(engine.status_text()), "Can not open " + missing + ": No such file or directory.");
}

namespace {

// Runs one parsed command on the engine and waits for its end under the guard; the status text.
std::string run_command(TaskManager& engine, const std::string& command) {
    EXPECT_EQ(engine.execute(to_wide(command)), 0) << command;
    EXPECT_TRUE(wait_idle(engine)) << command;
    return to_ansi(engine.status_text());
}

// The comments of a file as libsox reads them.
std::vector<std::string> comments_of(const std::string& path) {
    std::vector<std::string> all;
    sox_format_t* f = sox_open_read(path.c_str(), nullptr, nullptr, nullptr);
    if (f == nullptr) return {"(cannot be read)"};
    for (sox_comments_t c = f->oob.comments; c != nullptr && *c != nullptr; ++c) all.emplace_back(*c);
    sox_close(f);
    return all;
}

}  // namespace

TEST(TaskManagerJobs, FormatsOfFixedRatesTakeWhatTheSoxCommandWrites) {
    // Formats that take only their own rate or channel count: the audio keeps its speed and length,
    // and the job's time counts the file's frames.
    libsox_ready();
    TempDir dir;
    TaskManager engine(default_job_factory());
    std::string in = sox_make(dir / "in.wav", "-r 44100 -c 2 -b 16", "synth 3 sine 300 sine 440 vol 0.8");
    const double seconds = double(samples_of(in).size()) / 2 / 44100;
    const std::string options[] = {"", "-r 22050 -c 2 "};
    for (const char* extension : {"prc", "wve", "gsm", "amr-nb", "vox"}) {
        for (const std::string& given : options) {
            SCOPED_TRACE(std::string(extension) + " " + given);
            std::string ours = dir / (std::string("ours.") + extension), theirs = dir / (std::string("theirs.") + extension);
            fs::remove(ours);
            ASSERT_EQ(shell("sox '" + in + "' " + given + "'" + theirs + "' 2>/dev/null"), 0);
            EXPECT_EQ(run_command(engine, "edit \"" + in + "\" " + given + "\"" + ours + "\""), "success");
            sox_signalinfo_t a{}, b{};
            std::size_t our_samples = samples_of(ours, &a).size(), their_samples = samples_of(theirs, &b).size();
            EXPECT_EQ(a.rate, b.rate);
            EXPECT_EQ(a.channels, b.channels);
            EXPECT_EQ(our_samples, their_samples);
            // The input's length in time, whatever rate the file has (a reader of .vox or .gsm may
            // take the file at another rate than it was written at).
            EXPECT_NEAR(engine.task_session->progress(), seconds, 0.001);
        }
    }
}

TEST(TaskManagerJobs, CommentsAreWrittenAsTheSoxCommandWritesThem) {
    // --comment replaces the input's comments, --add-comment adds to them, in the order given.
    libsox_ready();
    TempDir dir;
    TaskManager engine(default_job_factory());
    std::string in = sox_make(dir / "in.flac", "-r 8000 -c 1 --comment Title=first --add-comment Artist=someone",
                              "synth 0.3 sine 440");
    const char* options[] = {"",
                             "--comment Title=second",
                             "--add-comment Album=more",
                             "--comment Title=second --add-comment Album=more",
                             "--add-comment Album=more --comment Title=second",
                             "--comment Title=second --comment Album=more",
                             "--comment \"\"",
                             "--comment \"\" --add-comment Album=more"};
    int index = 0;
    for (const char* given : options) {
        SCOPED_TRACE(given);
        std::string ours = dir / ("ours" + std::to_string(index) + ".flac");
        std::string theirs = dir / ("theirs" + std::to_string(index++) + ".flac");
        ASSERT_EQ(shell("sox '" + in + "' " + given + " '" + theirs + "'"), 0);
        EXPECT_EQ(run_command(engine, "edit \"" + in + "\" " + given + " \"" + ours + "\""), "success");
        EXPECT_EQ(comments_of(ours), comments_of(theirs));
    }
}

TEST(TaskManagerJobs, BoundsAreRefusedWithTheirReasons) {
    libsox_ready();
    TempDir dir;
    ScopedEnv driver("AUDIODRIVER", "null");
    ScopedEnv device("AUDIODEV", "none");
    TaskManager engine(default_job_factory());
    std::string in = sox_make(dir / "in.wav", "-r 8000 -c 1 -b 16", "synth 2 sine 440");
    // Channel counts beyond what a WAV file carries would cost gigabytes before the job could be
    // stopped: they are refused, by the parser or by the job before its chain exists.
    struct Refusal {
        std::string command;
        std::string text;
        bool by_the_job;  // the job's status text; else the kv_error of the command
    };
    const Refusal refusals[] = {
        {"play \"" + in + "\" channels 99999999", "channels: 99999999 channels are more than the engine can carry (at most 65535)", true},
        {"edit \"" + in + "\" -n channels 65536", "channels: 65536 channels are more than the engine can carry (at most 65535)", true},
        {"edit -c 99999999 -r 8000 -t s16 /dev/zero -n", "Channels value '99999999' is more than the engine can carry (at most 65535)", false},
        {"play \"" + in + "\" -c 70000", "Channels value '70000' is more than the engine can carry (at most 65535)", false},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.command);
        if (r.by_the_job) {
            EXPECT_EQ(run_command(engine, r.command), r.text);
        } else {
            EXPECT_EQ(to_ansi(testing_support::kv_message_of([&] { engine.execute(to_wide(r.command)); })), r.text);
            EXPECT_EQ(engine.job_state_word(), 0);
        }
    }
    EXPECT_EQ(run_command(engine, "edit \"" + in + "\" -n channels 65535 trim 0 0.01"), "success") << "the most there is";

    // "adjust" with a position that is no finite number is refused while the job goes on; a
    // finite one past the end is the end: the job ends there.
    ASSERT_EQ(engine.execute(to_wide("edit \"" + in + "\" \"" + (dir / "out.wav") + "\"")), 0);
    EXPECT_EQ(engine.execute(L"sleep"), 0);
    for (const wchar_t* position : {L"inf", L"-inf", L"nan", L"1e999"}) {
        SCOPED_TRACE(to_ansi(position));
        EXPECT_EQ(testing_support::kv_message_of([&] { engine.execute(std::wstring(L"adjust ") + position); }),
                  std::wstring(L"adjust: '") + position + L"' is not a finite number of seconds");
        EXPECT_NE(engine.job_state_word(), 0) << "the job goes on";
    }
    EXPECT_EQ(engine.execute(L"adjust 1e30"), 0);
    EXPECT_EQ(engine.execute(L"wakeup"), 0);
    ASSERT_TRUE(wait_idle(engine));
    EXPECT_EQ(to_ansi(engine.status_text()), "success");
    EXPECT_LT(samples_of(dir / "out.wav").size(), samples_of(in).size()) << "the rest was skipped";
}
