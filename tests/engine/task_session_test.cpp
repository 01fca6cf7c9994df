#include "engine/task_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "common/conversions.h"
#include "common/logging.h"
#include "engine/live_source.h"
#include "job_fixtures.h"
#include "test_sources.h"
#include "tests/support/full_disk.h"
#include "tests/support/scoped_env.h"

using namespace job_fixtures;

namespace {

// A job of the test's own source writing a 16-bit mono WAV file (a play job: no temporary file).
struct GatedJob {
    std::shared_ptr<GatedSource> source = std::make_shared<GatedSource>();
    Completion done;
    std::shared_ptr<TaskSession> job;

    // `prepare` sets the source up before the job's thread can reach it.
    GatedJob(const std::string& out, CommandMode mode = CommandMode::play,
             std::vector<std::vector<std::string>> effects = {},
             const std::function<void(GatedSource&)>& prepare = {}) {
        if (prepare) prepare(*source);
        auto params = edit_params("gated", file(out), effects, mode);
        job = std::make_shared<TaskSession>(done.callback(), params, source);
    }
};

// Runs a stop on another thread so that a hang fails the test instead of blocking it.
bool stops_in_time(TaskSession& job) {
    auto f = std::async(std::launch::async, [&] { job.stop(); });
    return f.wait_for(guard_time) == std::future_status::ready;
}

std::string status() { return to_ansi(get_status_text()); }

std::string run_to_end(std::shared_ptr<TaskParameters> params) {
    Completion done;
    auto job = std::make_shared<TaskSession>(done.callback(), params);
    EXPECT_TRUE(done.wait()) << "the job did not end";
    job.reset();
    return status();
}

using testing_support::tiny_disk;

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

// Pause and resume with blocks of 800 frames: a file source is paused where its samples are (the
// block read while paused is dropped); a live source at the frames its devices were capturing
// when asked, so that what it had captured before the pause but not yet handed over is written
// and what it captured while paused is not, whenever it arrives.
TEST(TaskSession, PauseDropsWhatCameWhilePaused) {
    struct Case {
        const char* name;
        long long captured_at_pause, captured_at_resume;  // -1: a file source
        int reads_after_resume;
        std::size_t written_before_pause;  // frames 1 to this one, then a gap
        int first_after_pause;             // the frame that follows it in the file
        std::size_t written;
    } cases[] = {
        {"file source", -1, -1, 1, 800, 1601, 1600},
        {"live source, 400 frames on their way at the pause", 1200, 2000, 2, 1200, 2001, 2400},
    };
    libsox_ready();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const bool live = c.captured_at_pause >= 0;
        GatedJob g(dir / "out.wav", CommandMode::play, {}, [&](GatedSource& s) { s.live_frame = live ? 0 : -1; });
        g.source->allow(1);
        ASSERT_TRUE(g.source->wait_reads_entered(2));
        EXPECT_DOUBLE_EQ(g.job->progress(), 800 / 8000.0);
        g.source->live_frame = c.captured_at_pause;
        g.job->pause();
        g.source->allow(1);
        ASSERT_TRUE(g.source->wait_reads_entered(3));
        // The time stands still while paused, once what came before the pause is written.
        EXPECT_DOUBLE_EQ(g.job->progress(), c.written_before_pause / 8000.0);
        g.source->live_frame = c.captured_at_resume;
        g.job->resume();
        g.source->allow(c.reads_after_resume);
        ASSERT_TRUE(g.source->wait_reads_entered(3 + c.reads_after_resume));
        g.source->finish();
        ASSERT_TRUE(g.done.wait());
        EXPECT_EQ(status(), "success");
        // The final time stays readable after the sink is gone.
        EXPECT_DOUBLE_EQ(g.job->progress(), c.written / 8000.0);
        std::vector<sox_sample_t> got = samples_of(dir / "out.wav");
        ASSERT_EQ(got.size(), c.written);
        EXPECT_EQ(got[c.written_before_pause - 1], static_cast<sox_sample_t>(c.written_before_pause) << 16);
        EXPECT_EQ(got[c.written_before_pause], c.first_after_pause << 16) << "the content joins where the pause was";
        EXPECT_EQ(got.back(), static_cast<sox_sample_t>(c.written + c.first_after_pause - c.written_before_pause - 1) << 16);
        EXPECT_TRUE(g.source->stopped);
    }
}

TEST(TaskSession, SleepHoldsTheFlowUntilWakeupAndResetEndsASleepingJob) {
    libsox_ready();
    TempDir dir;
    GatedJob g(dir / "out.wav");
    g.source->allow(1);
    ASSERT_TRUE(g.source->wait_reads_entered(2));
    g.job->sleep();
    g.source->allow(1);
    // The block that was let through goes on; then the flow waits instead of reading again.
    ASSERT_TRUE(g.source->wait_reads_entered(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(g.source->reads_entered(), 2);
    g.job->wakeup();
    ASSERT_TRUE(g.source->wait_reads_entered(3));
    g.job->sleep();
    g.source->allow(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // "reset" during sleep.
    ASSERT_TRUE(stops_in_time(*g.job));
    EXPECT_EQ(g.done.done, 1);
    EXPECT_EQ(status(), "success");
    // Two blocks went through; the one read just before the reset never reached the output.
    EXPECT_EQ(samples_of(dir / "out.wav").size(), 1600u);
}

TEST(TaskSession, StopReturnsWhileTheSourceIsBlockedInRead) {
    libsox_ready();
    TempDir dir;
    GatedJob g(dir / "out.wav", CommandMode::record);
    // The source never lets a read through: only the interrupt can wake it.
    ASSERT_TRUE(g.source->wait_reads_entered(1));
    ASSERT_TRUE(stops_in_time(*g.job));
    EXPECT_EQ(g.done.done, 1);
    EXPECT_EQ(status(), "success");
    double high = 0, low = 0;
    EXPECT_FALSE(g.job->levels(&high, &low)) << "no source after the job";
    // Stopping again returns at once.
    ASSERT_TRUE(stops_in_time(*g.job));
}

TEST(TaskSession, LevelsComeFromTheSourceWhileItExists) {
    libsox_ready();
    TempDir dir;
    GatedJob g(dir / "out.wav", CommandMode::record);
    ASSERT_TRUE(g.source->wait_reads_entered(1));
    double high = 0, low = 0;
    EXPECT_TRUE(g.job->levels(&high, &low));
    EXPECT_EQ(high, 0.5);
    EXPECT_EQ(low, -0.25);
    g.source->finish();
    ASSERT_TRUE(g.done.wait());
}

TEST(TaskSession, AdjustMovesTheInput) {
    libsox_ready();
    TempDir dir;
    GatedJob g(dir / "out.wav", CommandMode::play, {}, [](GatedSource& s) { s.seekable = true; });
    g.source->allow(1);
    ASSERT_TRUE(g.source->wait_reads_entered(2));
    g.job->adjust(1.5);
    g.source->allow(1);
    ASSERT_TRUE(g.source->wait_reads_entered(3));
    // The seek happens at the flow callback after the second block.
    EXPECT_EQ(g.source->sought_to, 12000);
    g.source->allow(1);
    ASSERT_TRUE(g.source->wait_reads_entered(4));
    g.source->finish();
    ASSERT_TRUE(g.done.wait());
    std::vector<sox_sample_t> got = samples_of(dir / "out.wav");
    ASSERT_EQ(got.size(), 2400u);
    EXPECT_EQ(got[1600], 12001 << 16);
}

TEST(TaskSession, AdjustOnAFileJobSkipsTheMiddle) {
    libsox_ready();
    TempDir dir;
    std::string in = sox_make(dir / "in.wav", "-r 8000 -c 1 -b 16", "synth 2 sine 300");
    std::vector<sox_sample_t> all = samples_of(in);
    Completion done;
    auto params = edit_params(in, file(dir / "out.wav"), {}, CommandMode::play);
    auto job = std::make_shared<TaskSession>(done.callback(), params);
    job->sleep();
    job->adjust(1.5);
    job->wakeup();
    ASSERT_TRUE(done.wait());
    std::vector<sox_sample_t> got = samples_of(dir / "out.wav");
    // Whatever went through before the seek, the output ends with the input's last half second.
    ASSERT_LT(got.size(), all.size());
    ASSERT_GE(got.size(), 4000u);
    EXPECT_TRUE(std::equal(got.end() - 4000, got.end(), all.end() - 4000));
}

TEST(TaskSession, ALeadingTrimSeeksTheSourceOrIsSkippedByTheEffect) {
    libsox_ready();
    TempDir dir;
    for (bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable" : "not seekable");
        GatedJob g(dir / "out.wav", CommandMode::play, {{"trim", "0.25"}},
                   [&](GatedSource& s) { s.seekable = seekable; });
        g.source->allow(10);
        g.source->finish();
        ASSERT_TRUE(g.done.wait());
        EXPECT_EQ(status(), "success");
        EXPECT_EQ(g.source->sought_to, 2000);
        std::vector<sox_sample_t> got = samples_of(dir / "out.wav");
        if (seekable) {
            // Sought to sample 2000; the trim then passes everything.
            ASSERT_EQ(got.size(), 8000u);
            EXPECT_EQ(got[0], 2001 << 16);
        } else {
            ASSERT_EQ(got.size(), 6000u);
            EXPECT_EQ(got[0], 2001 << 16);
        }
    }
}

TEST(TaskSession, TrimOnAnInputThatCannotSeekEqualsTheSoxCommand) {
    libsox_ready();
    TempDir dir;
    std::string in = sox_make(dir / "in.voc", "-r 8000 -c 1 -b 16", "synth 1 sine 300");
    ASSERT_EQ(shell("sox '" + in + "' '" + (dir / "theirs.wav") + "' trim 0.3 0.4"), 0);
    EXPECT_EQ(run_to_end(edit_params(in, file(dir / "ours.wav"), {{"trim", "0.3", "0.4"}})), "success");
    EXPECT_EQ(file_bytes(dir / "ours.wav"), file_bytes(dir / "theirs.wav"));
}

TEST(TaskSession, SourceThatFailsToStartOrIsEmpty) {
    libsox_ready();
    TempDir dir;
    {
        GatedJob g(dir / "failed.wav", CommandMode::play, {}, [](GatedSource& s) { s.start_result = false; });
        g.source->allow(5);
        ASSERT_TRUE(g.done.wait());
        EXPECT_EQ(status(), "Failed in creating source.");
        EXPECT_EQ(g.source->reads_entered(), 0);
        EXPECT_TRUE(samples_of(dir / "failed.wav").empty());
    }
    {
        GatedJob g(dir / "empty.wav");
        g.source->finish();
        ASSERT_TRUE(g.done.wait());
        EXPECT_EQ(status(), "success");
        EXPECT_EQ(g.source->reads_entered(), 1);
        EXPECT_TRUE(samples_of(dir / "empty.wav").empty());
        EXPECT_TRUE(fs::exists(dir / "empty.wav"));
    }
}

TEST(TaskSession, ChainRefusals) {
    libsox_ready();
    TempDir dir;
    std::string in = sox_make(dir / "in.wav", "-r 8000 -c 1 -b 16", "synth 0.5 sine 300");
    struct {
        std::vector<std::vector<std::string>> effects;
        const char* text;
    } cases[] = {
        // libsox's reason comes along: the first line of the effect's usage.
        {{{"vol", "abc"}}, "invalid effect parameters for vol: usage: GAIN [TYPE [LIMITERGAIN]]"},
        {{{"gain", "-1"}, {"trim", "x"}}, "invalid effect parameters for trim: usage: {position}"},
        {{{"dither"}, {"vol", "0.5"}}, "effects that modify audio must not follow dither"},
        {{{"rate", "-v"}, {"channels", "2"}}, "success"},
    };
    for (const auto& c : cases) {
        std::string out = dir / "out.wav";
        { std::ofstream(out) << "before"; }
        EXPECT_EQ(run_to_end(edit_params(in, file(out), c.effects)), c.text);
        if (std::string(c.text) != "success") {
            EXPECT_EQ(file_bytes(out), std::vector<char>({'b', 'e', 'f', 'o', 'r', 'e'}));
        }
    }
}

TEST(TaskSession, ChainOrderIsLogged) {
    libsox_ready();
    TempDir dir;
    std::string log = dir / "log.txt";
    init_logging(to_wide(log));
    struct {
        const char* input_format;
        unsigned rate, channels;
        std::vector<std::string> chain;
    } cases[] = {
        {"-r 44100 -c 2 -b 16", 22050, 1, {"input", "channels", "rate", "dither", "output"}},
        {"-r 8000 -c 1 -b 16", 48000, 2, {"input", "rate", "channels", "dither", "output"}},
        {"-r 44100 -c 2 -b 16", 0, 0, {"input", "output"}},
    };
    for (const auto& c : cases) {
        std::string in = sox_make(dir / "in.wav", c.input_format, "synth 0.2 sine 300");
        init_logging(to_wide(log));
        auto out = file(dir / "out.wav");
        out->signal.rate = c.rate;
        out->signal.channels = c.channels;
        EXPECT_EQ(run_to_end(edit_params(in, std::move(out))), "success");
        std::ifstream f(log);
        std::vector<std::string> chain;
        bool created = false;
        for (std::string line; std::getline(f, line);) {
            if (line.find("Create Filters...") != std::string::npos) created = true;
            auto at = line.find("Filter: ");
            if (at != std::string::npos) chain.push_back(line.substr(at + 8, line.find(' ', at + 8) - at - 8));
        }
        EXPECT_TRUE(created);
        EXPECT_EQ(chain, c.chain);
    }
    std::ifstream f(log);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("Filter: output 44100Hz 2 channels 16 bits"), std::string::npos) << all;
    init_logging(L"/dev/null");
}

TEST(TaskSession, EditIntoMp3AndOgg) {
    libsox_ready();
    TempDir dir;
    std::string in = sox_make(dir / "in.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440");
    for (const char* name : {"out.mp3", "out.ogg", "out.wav"}) {
        SCOPED_TRACE(name);
        std::string out = dir / name;
        EXPECT_EQ(run_to_end(edit_params(in, file(out))), "success");
        sox_signalinfo_t signal{};
        std::vector<sox_sample_t> got = samples_of(out, &signal);
        EXPECT_EQ(signal.rate, 44100);
        EXPECT_EQ(signal.channels, 2u);
        // Lossy coders pad a little; the length stays that of one second.
        EXPECT_NEAR(static_cast<double>(got.size()) / 2, 44100, 3000);
    }
}

TEST(TaskSession, TemporaryFileIsFreshPrivateAndKeepsTheExtensionRule) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path.string());
    struct {
        const char* output;
        const char* extension;
    } cases[] = {{"/x/song.mp3", ".mp3"}, {"/x/ring.m4r", ".m4a"}, {"/x/RING.M4R", ".M4R"}, {"/x/plain", ""}};
    for (const auto& c : cases) {
        std::string a = TaskSession::make_temporary_file(c.output);
        std::string b = TaskSession::make_temporary_file(c.output);
        EXPECT_NE(a, b);
        fs::path p(a);
        EXPECT_EQ(p.parent_path(), dir.path);
        EXPECT_EQ(p.filename().string().rfind("kvcuttemp", 0), 0u) << a;
        EXPECT_EQ(p.extension().string(), c.extension) << a;
        struct stat st {};
        ASSERT_EQ(::lstat(a.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(TaskSession, AFinishedEditReplacesAnExistingOutputKeepingItsFile) {
    libsox_ready();
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path.string());
    std::string in = sox_make(dir / "in.wav", "-r 8000 -c 1 -b 16", "synth 0.5 sine 440");
    std::string expected_out = dir / "expected.wav";
    ASSERT_EQ(run_to_end(edit_params(in, file(expected_out))), "success");
    const std::vector<char> expected = file_bytes(expected_out);

    // A plain output of ours: replaced, its permissions kept.
    std::string plain = dir / "plain.wav";
    std::ofstream(plain) << "old contents";
    ::chmod(plain.c_str(), 0640);
    ASSERT_EQ(run_to_end(edit_params(in, file(plain))), "success");
    EXPECT_EQ(file_bytes(plain), expected);
    struct stat st {};
    ASSERT_EQ(::stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // An output with a second name: written in place, so both names see the new audio.
    std::string linked = dir / "linked.wav";
    std::string other_name = dir / "other-name.wav";
    std::ofstream(linked) << "old contents";
    ASSERT_EQ(::link(linked.c_str(), other_name.c_str()), 0);
    ASSERT_EQ(run_to_end(edit_params(in, file(linked))), "success");
    EXPECT_EQ(file_bytes(linked), expected);
    EXPECT_EQ(file_bytes(other_name), expected);

    // An output that is a symbolic link: the link stays and its target gets the audio.
    std::string target = dir / "target.wav";
    std::string symlink_out = dir / "symlink.wav";
    std::ofstream(target) << "old contents";
    ASSERT_EQ(::symlink(target.c_str(), symlink_out.c_str()), 0);
    ASSERT_EQ(run_to_end(edit_params(in, file(symlink_out))), "success");
    EXPECT_TRUE(fs::is_symlink(symlink_out));
    EXPECT_EQ(file_bytes(target), expected);

    // No temporary file is left behind.
    for (const auto& name : names_in(dir.path.string())) EXPECT_EQ(name.rfind("kvcuttemp", 0), std::string::npos) << name;
}

TEST(TaskSession, StoppedOrFailedEditLeavesTheOutputAndNoTemporaryFile) {
    libsox_ready();
    TempDir dir, tmp;
    ScopedEnv scoped("TMPDIR", tmp.path.string());
    std::string out = dir / "out.wav";
    { std::ofstream(out) << "before"; }
    const std::vector<char> before = {'b', 'e', 'f', 'o', 'r', 'e'};
    {
        GatedJob g(out, CommandMode::edit);
        g.source->allow(2);
        ASSERT_TRUE(g.source->wait_reads_entered(3));
        ASSERT_TRUE(stops_in_time(*g.job));
        EXPECT_EQ(status(), "success");
    }
    EXPECT_EQ(file_bytes(out), before);
    EXPECT_TRUE(names_in(tmp.path.string()).empty());
    // An input that cannot be opened.
    std::string missing = dir / "missing.wav";
    EXPECT_EQ(run_to_end(edit_params(missing, file(out))), "Can not open " + missing + ": No such file or directory.");
    EXPECT_EQ(file_bytes(out), before);
    EXPECT_TRUE(names_in(tmp.path.string()).empty());
    // A finished edit replaces the output and leaves nothing behind.
    {
        GatedJob g(out, CommandMode::edit);
        g.source->allow(2);
        g.source->finish();
        ASSERT_TRUE(g.done.wait());
    }
    EXPECT_EQ(samples_of(out).size(), 1600u);
    EXPECT_TRUE(names_in(tmp.path.string()).empty());
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u) << "the output keeps the usual permissions";
}

TEST(TaskSession, AFullDiskEndsTheJobWithItsError) {
    libsox_ready();
    TempDir dir;
    std::string in = sox_make(dir / "in.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440");
    auto out = file("/dev/full", "wav");
    EXPECT_EQ(run_to_end(edit_params(in, std::move(out), {}, CommandMode::play)).find("'/dev/full'"), 0u);
    std::string text = status();
    EXPECT_NE(text.find(std::strerror(ENOSPC)), std::string::npos) << text;
}

TEST(TaskSession, AFullTemporaryFolderLeavesTheOutputUntouched) {
    libsox_ready();
    TempDir dir, small;
    std::unique_ptr<testing_support::FullDisk> disk = tiny_disk(small.path.string(), 64);
    if (!disk) GTEST_SKIP() << "no tiny tmpfs here (not root?)";
    ScopedEnv scoped("TMPDIR", small.path.string());
    std::string in = sox_make(dir / "in.wav", "-r 44100 -c 2 -b 16", "synth 5 sine 440");
    for (const char* name : {"out.wav", "out.m4a"}) {
        SCOPED_TRACE(name);
        std::string out = dir / name;
        { std::ofstream(out) << "before"; }
        std::string text = run_to_end(edit_params(in, file(out)));
        // The libav writer reports the full disk as the WAV writer does, naming the output.
        EXPECT_EQ(text.rfind("'" + out + "' ", 0), 0u) << text;
        EXPECT_NE(text.find(std::strerror(ENOSPC)), std::string::npos) << text;
        EXPECT_EQ(file_bytes(out), std::vector<char>({'b', 'e', 'f', 'o', 'r', 'e'}));
        EXPECT_TRUE(names_in(small.path.string()).empty());
    }
}

TEST(TaskSession, AnM4aWrittenOntoAFullDiskFailsWithTheSystemsReason) {
    libsox_ready();
    TempDir dir, small;
    std::unique_ptr<testing_support::FullDisk> disk = tiny_disk(small.path.string(), 64);
    if (!disk) GTEST_SKIP() << "no tiny tmpfs here (not root?)";
    std::string in = sox_make(dir / "in.wav", "-r 44100 -c 2 -b 16", "synth 5 sine 440");
    // Written where it stands (a play job's output needs no temporary file): a disk that fills up
    // during the writing, and one that is full from the start, where only the close finds out.
    for (bool full_at_once : {false, true}) {
        SCOPED_TRACE(full_at_once ? "full from the start" : "fills up");
        if (full_at_once) disk->fill();
        std::string out = small / "out.m4a";
        std::string text = run_to_end(edit_params(in, file(out), {}, CommandMode::play));
        // Full from the start, already the header cannot be written.
        const std::string expected = full_at_once ? "Can not open " + out + ": " : "'" + out + "' write error: ";
        EXPECT_EQ(text, expected + std::strerror(ENOSPC) + (full_at_once ? "." : ""));
        ::unlink(out.c_str());
    }
}

TEST(TaskSession, OutputProblemsAreFoundBeforeTheJobRuns) {
    libsox_ready();
    TempDir dir, tmp;
    ScopedEnv scoped("TMPDIR", tmp.path.string());
    std::string in = sox_make(dir / "in.wav", "-r 8000 -c 1 -b 16", "synth 0.1 sine 440");
    const std::string long_name = dir / (std::string(300, 'a') + ".wav");
    struct {
        std::string output;
        int error;
    } cases[] = {
        {dir / "no/such/folder/out.wav", ENOENT},
        {dir.path.string(), EISDIR},
        {dir / "in.wav/out.wav", ENOTDIR},
        {long_name, ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        GatedJob g(c.output, CommandMode::edit);
        g.source->allow(5);
        ASSERT_TRUE(g.done.wait());
        // The output by its name, never the temporary file; the input was never read.
        EXPECT_EQ(status(), "Can not open " + c.output + ": " + std::strerror(c.error) + ".");
        EXPECT_EQ(g.source->reads_entered(), 0);
        EXPECT_TRUE(names_in(tmp.path.string()).empty());
    }
}

TEST(TaskSession, AnEditAcrossFileSystemsReplacesTheOutputWhole) {
    libsox_ready();
    TempDir dir, other;
    // The temporary folder on a file system of its own: the finished file cannot be renamed.
    std::unique_ptr<testing_support::FullDisk> disk = tiny_disk(other.path.string(), 16 * 1024);
    std::string temporary_folder = disk ? other.path.string() : "/dev/shm";
    struct stat here {}, there {};
    ASSERT_EQ(::stat(dir.path.c_str(), &here), 0);
    ASSERT_EQ(::stat(temporary_folder.c_str(), &there), 0);
    if (here.st_dev == there.st_dev) GTEST_SKIP() << "no second file system here";
    ScopedEnv scoped("TMPDIR", temporary_folder);
    std::string in = sox_make(dir / "in.wav", "-r 8000 -c 1 -b 16", "synth 0.5 sine 440");
    std::string expected_out = dir / "expected.wav";
    ASSERT_EQ(run_to_end(edit_params(in, file(expected_out))), "success");
    const std::vector<char> expected = file_bytes(expected_out);

    std::string plain = dir / "plain.wav", fresh = dir / "fresh.wav", linked = dir / "linked.wav",
                other_name = dir / "other-name.wav", target = dir / "target.wav", symlinked = dir / "symlink.wav";
    for (const std::string& f : {plain, linked, target}) {
        std::ofstream(f) << "old contents";
        ::chmod(f.c_str(), 0640);
    }
    ASSERT_EQ(::link(linked.c_str(), other_name.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), symlinked.c_str()), 0);
    for (const std::string& out : {plain, fresh, linked, symlinked}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(run_to_end(edit_params(in, file(out))), "success");
        EXPECT_EQ(file_bytes(out), expected);
    }
    struct stat st {};
    ASSERT_EQ(::stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(file_bytes(other_name), expected);
    EXPECT_TRUE(fs::is_symlink(symlinked));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the link's target keeps its own mode";
    // Nothing is left behind on either side.
    EXPECT_EQ(names_in(temporary_folder).size(), disk ? 0u : names_in(temporary_folder).size());
    for (const auto& name : names_in(dir.path.string()))
        EXPECT_EQ(name.find("kvcut"), std::string::npos) << name;
    for (const auto& name : names_in(temporary_folder)) EXPECT_EQ(name.find("kvcuttemp"), std::string::npos) << name;
}

TEST(TaskSession, AReplacementThatFailsNeverCutsTheOutputShort) {
    libsox_ready();
    TempDir dir, tmp, small;
    std::unique_ptr<testing_support::FullDisk> disk = tiny_disk(small.path.string(), 64);
    if (!disk) GTEST_SKIP() << "no tiny tmpfs here (not root?)";
    ScopedEnv scoped("TMPDIR", tmp.path.string());
    std::string in = sox_make(dir / "in.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440");
    std::string expected_out = dir / "expected.wav";
    ASSERT_EQ(run_to_end(edit_params(in, file(expected_out))), "success");
    const std::vector<char> expected = file_bytes(expected_out);
    // Outputs on a disk with no room for the new bytes: one that is replaced, one that keeps its
    // file (reached through a link).
    const std::string plain = small / "plain.wav", target = small / "target.wav", symlinked = dir / "link.wav";
    const std::vector<char> old(1000, 'o');
    for (const std::string& f : {plain, target}) std::ofstream(f).write(old.data(), static_cast<long>(old.size()));
    ASSERT_EQ(::symlink(target.c_str(), symlinked.c_str()), 0);
    disk->fill();
    const std::string no_space = std::strerror(ENOSPC);

    EXPECT_EQ(run_to_end(edit_params(in, file(plain))), "Can not write " + plain + ": " + no_space + ".");
    EXPECT_EQ(file_bytes(plain), old) << "the output was cut short";

    // Written in place: the write runs out of room half-way, and the message names the whole copy.
    std::string text = run_to_end(edit_params(in, file(symlinked)));
    const std::string kept = "The edited audio is kept in ";
    ASSERT_EQ(text.rfind("Can not write " + symlinked + ": " + no_space + ". " + kept, 0), 0u) << text;
    std::string copy = text.substr(text.find(kept) + kept.size());
    copy.pop_back();  // the full stop
    EXPECT_EQ(file_bytes(copy), expected);
    ::unlink(copy.c_str());
    for (const std::string& folder : {tmp.path.string(), small.path.string()})
        for (const auto& name : names_in(folder)) EXPECT_EQ(name.find("kvcut"), std::string::npos) << name;
}

TEST(TaskSession, ResetEndsAJobWhoseInputBlocksInItsOpen) {
    libsox_ready();
    TempDir dir, tmp;
    ScopedEnv scoped("TMPDIR", tmp.path.string());
    // A FIFO that nobody writes: opening it for reading waits for a writer that never comes.
    std::string fifo = dir / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string out = dir / "out.wav";
    { std::ofstream(out) << "before"; }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Completion done;
        auto job = std::make_shared<TaskSession>(done.callback(), edit_params(fifo, file(out)));
        // At once, and after the job has had time to block: either way the stop must end it.
        if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 * round));
        ASSERT_TRUE(stops_in_time(*job));
        EXPECT_EQ(done.done, 1);
        EXPECT_EQ(status(), "success");
    }
    EXPECT_EQ(file_bytes(out), std::vector<char>({'b', 'e', 'f', 'o', 'r', 'e'}));
    EXPECT_TRUE(names_in(tmp.path.string()).empty());
}

TEST(TaskSession, ALibsoxExitDuringAJobEndsTheProcessCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this test again from its start: it takes the parent's file name.
    TempDir dir;
    const char* parents = std::getenv("DORVEX_TEST_EXIT_OUTPUT");
    const std::string out = parents ? parents : dir / "rec.wav";
    ScopedEnv for_the_child("DORVEX_TEST_EXIT_OUTPUT", out);
    // libsox runs out of memory in the middle of a recording: it reports and calls exit().
    auto job = [&] {
        libsox_ready();
        set_exit_report([](const std::wstring& text) { std::fprintf(stderr, "report: %s\n", to_ansi(text).c_str()); });
        auto source = std::make_shared<GatedSource>();
        source->on_read = [](int read) {
            if (read == 4) {
                lsx_fail_impl("out of memory");
                std::exit(2);
            }
        };
        source->allow(10);
        Completion done;
        TaskSession session(done.callback(), edit_params("gated", file(out), {}, CommandMode::record), source);
        done.wait();
    };
    // No abort: the process ends with the job's status reported, and the output holds what was
    // written before.
    EXPECT_EXIT(job(), testing::ExitedWithCode(1), "report: out of memory");
    EXPECT_EQ(samples_of(out).size(), 2400u);

}

TEST(TaskSession, EffectValuesThatCrashAtTheInputsRateAreRefused) {
    libsox_ready();
    TempDir dir;
    // 0.3 s at 44.1 kHz, as the effect sweep's input.
    std::string in = sox_make(dir / "in.wav", "-r 44100 -c 2 -b 16", "synth 0.3 sine 440");
    const std::string out = dir / "out.wav";
    struct {
        std::vector<std::string> effect;
        std::string text;
    } cases[] = {
        // Before, each of these crashed libsox, spun where "reset" could not stop it, or ran out of memory.
        {{"splice", "0"}, "splice: the position '0' leaves less than twice the excess (0.0100227 s) of audio before it"},
        {{"splice", "-h", "0.1,0.1,0"}, "splice: the position '0.1,0.1,0' leaves less than twice the excess (0.2 s) of audio before it"},
        {{"splice", "-1"}, "splice: the position '-1' leaves less than twice the excess (0.0100227 s) of audio before it"},
        {{"phaser", "0.5", "0.5", "0.001"}, "phaser: the delay '0.001' ms is shorter than one sample"},
        {{"stretch", "0.5", "0.01"}, "stretch: the window '0.01' ms is shorter than one sample"},
        {{"stretch", "1.2", "20", "lin", "0.001", "0.4"}, "stretch: the shift '0.001' of the window is shorter than one sample"},
        {{"speed", "1e308"}, "speed: the factor '1e308' at 44100 Hz gives a rate of inf Hz, outside what the engine can run (1 Hz to 4000000 Hz)"},
        {{"speed", "-30000c"}, "speed: the factor '-30000c' at 44100 Hz gives a rate of 0.00131428 Hz, outside what the engine can run (1 Hz to 4000000 Hz)"},
        {{"mcompand", "0.005,0.1 -47,-40,-34,-34,-17,-33", "30000", "0.003,0.05 -47,-40,-34,-34,-17,-33"},
         "mcompand: the crossover frequency '30000' is above half the sample rate"},
        // At their edges the same effects run.
        {{"splice", "0.02"}, "success"},
        {{"phaser", "0.5", "0.5", "0.03"}, "success"},
        {{"stretch", "1.2", "20", "lin", "0.01", "0.4"}, "success"},
        {{"speed", "2"}, "success"},
        {{"mcompand", "0.005,0.1 -47,-40,-34,-34,-17,-33", "20000", "0.003,0.05 -47,-40,-34,-34,-17,-33"}, "success"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect.front() + " " + (c.effect.size() > 1 ? c.effect[1] : ""));
        EXPECT_EQ(run_to_end(edit_params(in, file(out), {c.effect})), c.text);
    }
}

TEST(TaskSession, RecordWithoutTheLiveRecorderFailsClearly) {
    libsox_ready();
    // Take out whatever recorder this program has registered, for this job.
    struct Unregistered {
        LiveSourceMaker saved = registered_live_source();
        Unregistered() { register_live_source(nullptr); }
        ~Unregistered() { register_live_source(saved); }
    } unregistered;
    TempDir dir;
    auto params = edit_params("default", file(dir / "rec.wav"), {}, CommandMode::record);
    params->files.front()->filetype = "win7rec";
    EXPECT_EQ(run_to_end(params), "The live recorder is not available.");
}
