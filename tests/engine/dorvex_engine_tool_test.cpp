// The command-line engine runs real jobs end to end.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>

#include "job_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

using namespace job_fixtures;
using testing_support::declared_seconds;
using testing_support::decoded_seconds;

namespace {

struct ToolRun {
    int exit_code;
    std::string out;
};

ToolRun run_tool(const std::string& arguments) {
    std::string command = "AUDIODRIVER=null AUDIODEV=none '" DORVEX_BINARY_DIR "/tools/dorvex-engine' " + arguments +
                          " 2>/dev/null";
    ToolRun r{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) r.out.append(buffer.data(), n);
    int status = pclose(pipe);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string tool_path() { return DORVEX_BINARY_DIR "/tools/dorvex-engine"; }

double time_of(const std::string& out) {
    auto at = out.find("time: ");
    return at == std::string::npos ? -1 : std::stod(out.substr(at + 6));
}

}  // namespace

TEST(DorvexEngineTool, PlaysEditsAndAnalyzes) {
    if (!fs::exists(DORVEX_BINARY_DIR "/tools/dorvex-engine")) GTEST_SKIP() << "the tool is not built";
    TempDir dir;
    std::string in = sox_make(dir / "in.wav", "-r 44100 -c 2 -b 16", "synth 2 sine 440");
    ToolRun play = run_tool("play \"" + in + "\"");
    EXPECT_EQ(play.exit_code, 0) << play.out;
    EXPECT_DOUBLE_EQ(time_of(play.out), 2.0);
    for (const char* name : {"out.mp3", "out.ogg", "out.wav"}) {
        ToolRun edit = run_tool("edit \"" + in + "\" -r 22050 \"" + (dir / name) + "\" trim 0.5");
        EXPECT_EQ(edit.exit_code, 0) << name << ": " << edit.out;
        EXPECT_NEAR(time_of(edit.out), 1.5, 0.06) << name;
    }
    ToolRun crop = run_tool("edit \"" + in + "\" \"" + (dir / "crop.wav") + "\" crop 0.5 -0.5");
    EXPECT_EQ(crop.exit_code, 0) << crop.out;
    EXPECT_DOUBLE_EQ(time_of(crop.out), 1.0);
    ToolRun analyze = run_tool("analyze \"" + in + "\" 0 0 4");
    EXPECT_EQ(analyze.exit_code, 0) << analyze.out;
    EXPECT_NE(analyze.out.find("blocks: 4\n"), std::string::npos) << analyze.out;
    ToolRun missing = run_tool("edit \"" + (dir / "missing.wav") + "\" \"" + (dir / "x.wav") + "\"");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.out.find("Can not open"), std::string::npos) << missing.out;
}

TEST(DorvexEngineTool, ControlsAnEndlessJob) {
    if (!fs::exists(DORVEX_BINARY_DIR "/tools/dorvex-engine")) GTEST_SKIP() << "the tool is not built";
    // The null input never ends: only "reset" does, whether the job runs, is paused or sleeps.
    // Each job is given half a second before the first control, so that it has begun and its time
    // has moved even when a busy machine leaves a new process waiting for a while.
    for (const char* controls :
         {"--at 0.6 reset", "--at 0.5 pause --at 0.55 resume --at 0.65 reset", "--at 0.5 sleep --at 0.65 reset",
          "--at 0.5 sleep --at 0.55 wakeup --at 0.65 \"adjust 1\" --at 0.7 reset"}) {
        ToolRun r = run_tool(std::string(controls) + " play -n -r 8000 -c 1");
        EXPECT_EQ(r.exit_code, 0) << controls << ": " << r.out;
        EXPECT_GT(time_of(r.out), 0.0) << controls;
        // The status stays "success"; the line before it tells that the job did not run to its end.
        EXPECT_NE(r.out.find("\nstopped\nsuccess\n"), std::string::npos) << controls << ": " << r.out;
    }
}

TEST(DorvexEngineTool, SaysWhenAResetCutTheJobShort) {
    if (!fs::exists(DORVEX_BINARY_DIR "/tools/dorvex-engine")) GTEST_SKIP() << "the tool is not built";
    TempDir dir;
    std::string in = sox_make(dir / "in.wav", "-r 8000 -c 1 -b 16", "synth 0.5 sine 440");
    // An edit stopped at once leaves no output; one that ends before the reset is due is whole.
    ToolRun stopped = run_tool("--at 0 reset edit \"" + in + "\" \"" + (dir / "cut.wav") + "\" pad 0 600");
    EXPECT_EQ(stopped.exit_code, 0) << stopped.out;
    EXPECT_NE(stopped.out.find("\nstopped\nsuccess\n"), std::string::npos) << stopped.out;
    EXPECT_FALSE(fs::exists(dir / "cut.wav"));
    ToolRun whole = run_tool("--at 60 reset edit \"" + in + "\" \"" + (dir / "whole.wav") + "\"");
    EXPECT_EQ(whole.exit_code, 0) << whole.out;
    EXPECT_EQ(whole.out.find("stopped"), std::string::npos) << whole.out;
    EXPECT_EQ(samples_of(dir / "whole.wav").size(), 4000u);
}

TEST(DorvexEngineTool, RecordsWhateverTheAudioDeviceVariablesSay) {
    if (!fs::exists(tool_path())) GTEST_SKIP() << "the tool is not built";
    // The recorder opens the default microphone and speakers itself (here the simulated ones):
    // AUDIODRIVER and AUDIODEV, which name libsox's devices, do not concern it.
    TempDir dir;
    const std::optional<std::string> drivers[] = {std::nullopt, "", "pulse", "pulseaudio", "nosuchdriver"};
    const std::optional<std::string> devices[] = {std::nullopt, "hw:9"};
    int index = 0;
    for (const auto& driver : drivers)
        for (const auto& device : devices) {
            SCOPED_TRACE("AUDIODRIVER=" + driver.value_or("(unset)") + " AUDIODEV=" + device.value_or("(unset)"));
            ScopedEnv driver_variable("AUDIODRIVER", driver);
            ScopedEnv device_variable("AUDIODEV", device);
            const std::string out = dir / ("r" + std::to_string(index++) + ".wav");
            testing_support::ChildRun r =
                testing_support::run_child({tool_path(), "--at", "0.5", "reset", "record", "-r", "8000", out},
                                           {"DORVEX_AUDIO=sim"}, 0, 60);
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_NE(r.out.find("\nstopped\nsuccess\n"), std::string::npos) << r.out;
            sox_signalinfo_t signal{};
            EXPECT_GT(samples_of(out, &signal).size(), 0u);
            EXPECT_EQ(signal.rate, 8000);
        }
}

namespace {

const std::string tool = DORVEX_BINARY_DIR "/tools/dorvex-engine";

testing_support::ChildRun run_words(const std::vector<std::string>& arguments, const std::vector<std::string>& env = {},
                                    double kill_after = 0, const std::function<void(pid_t)>& while_running = {}) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = {"AUDIODRIVER=null", "AUDIODEV=none"};
    environment.insert(environment.end(), env.begin(), env.end());
    return testing_support::run_child(argv, environment, kill_after, 120, while_running);
}

}  // namespace

TEST(DorvexEngineTool, EachArgumentReachesTheEngineAsItIs) {
    if (!fs::exists(tool)) GTEST_SKIP() << "the tool is not built";
    TempDir dir, tmp;
    std::string in = sox_make(dir / "in put.wav", "-r 8000 -c 1 -b 16", "synth 1 sine 440");
    // Blanks, quotes and backslashes before quotes: the engine splits its command line again.
    for (const char* name : {"with space.wav", "quo\"te.wav", "back\\\"slash.wav", "end\\.wav", "tab\tname.wav"}) {
        SCOPED_TRACE(name);
        testing_support::ChildRun r = run_words({"edit", in, dir / name, "trim", "0.5"}, {"TMPDIR=" + tmp.path.string()});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(samples_of(dir / name).size(), 4000u);
    }
    // The null output is written without a temporary file.
    testing_support::ChildRun null = run_words({"edit", in, "-n"}, {"TMPDIR=" + tmp.path.string()});
    EXPECT_EQ(null.exit_code, 0) << null.out;
    EXPECT_NE(null.out.find("time: 1.000\nsuccess\n"), std::string::npos) << null.out;
    EXPECT_TRUE(fs::is_empty(tmp.path));
}

TEST(DorvexEngineTool, ClearMessagesForWhatItCannotDo) {
    if (!fs::exists(tool)) GTEST_SKIP() << "the tool is not built";
    TempDir dir;
    std::string in = sox_make(dir / "in.wav", "-r 8000 -c 1 -b 16", "synth 0.2 sine 440");
    const std::string usage = "usage: dorvex-engine [--at SECONDS COMMAND]... COMMAND...";
    struct {
        std::vector<std::string> arguments;
        int exit_code;
        std::string says;
        bool with_usage;
    } cases[] = {
        {{"--help"}, 0, usage, true},
        {{"-h"}, 0, usage, true},
        {{}, 2, "dorvex-engine: no command given", true},
        {{"--frob", "play", in}, 2, "dorvex-engine: unknown option: --frob", true},
        {{"--at", "x", "reset", "play", in}, 2, "dorvex-engine: bad time for --at: 'x' (seconds, 0 or more)", true},
        {{"--at", "nan", "reset", "play", in}, 2, "dorvex-engine: bad time for --at: 'nan'", true},
        {{"--at", "-1", "reset", "play", in}, 2, "dorvex-engine: bad time for --at: '-1'", true},
        {{"--at", "1", "frob", "play", in}, 2, "dorvex-engine: unknown command for --at: 'frob'", true},
        {{"--at", "1"}, 2, "dorvex-engine: --at needs a time and a command", true},
        {{"frob", in}, 2, "refused: no command matched", true},
        {{"reset"}, 0, "reset: no job is running (give it with --at to act on the job of the command)", false},
        {{"pause"}, 0, "pause: no job is running", false},
        {{"edit", in, dir / "x.wav", "vol", "nan"}, 2, "vol: 'nan' is not a finite number", false},
        {{"analyze", in, "0", "0", "0"}, 2, "analyze: the block count '0' is not a whole number of 1 or more", false},
        // A file name that is not UTF-8 would reach the engine as another name.
        {{"edit", in, dir / "bad\xff\xfe.wav"}, 2, "dorvex-engine: argument 3 is not UTF-8 text: " + dir / "bad\\xFF\\xFE.wav", true},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += " " + a;
        SCOPED_TRACE(shown);
        testing_support::ChildRun r = run_words(c.arguments);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(usage) != std::string::npos, c.with_usage) << r.out;
    }
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

TEST(DorvexEngineTool, AnOutputTheUserMayNotWriteIsRefusedBeforeTheJobRuns) {
    if (!fs::exists(tool)) GTEST_SKIP() << "the tool is not built";
    TempDir dir;
    ::chmod(dir.path.c_str(), 0755);
    std::string in = sox_make(dir / "in.wav", "-r 8000 -c 1 -b 16", "synth 0.2 sine 440");
    std::string read_only = dir / "read-only.wav";
    std::ofstream(read_only) << "keep me";
    ::chmod(read_only.c_str(), 0444);
    fs::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    // As the sox command would: a user who may not write the file or its folder is refused. Run as
    // "nobody" where the test runs as root, who may write anything.
    std::vector<std::string> as_user;
    if (::geteuid() == 0) {
        if (shell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv to run as another user";
        as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tool};
    } else {
        as_user = {tool};
    }
    for (const std::string& out : {read_only, dir / "locked/new.wav"}) {
        SCOPED_TRACE(out);
        std::vector<std::string> argv = as_user;
        for (const std::string& a : {std::string("edit"), in, out}) argv.push_back(a);
        testing_support::ChildRun r = testing_support::run_child(argv);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("Can not open " + out + ": Permission denied."), std::string::npos) << r.out;
    }
    EXPECT_EQ(testing_support::read_bytes(read_only), "keep me");
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
}


namespace {

std::uint64_t size_of(const std::string& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Sends the signal once, `after` the condition first held.
std::function<void(pid_t)> signal_when(int signal, std::function<bool()> ready,
                                       std::chrono::milliseconds after = std::chrono::milliseconds(0)) {
    struct State {
        bool sent = false;
        std::optional<std::chrono::steady_clock::time_point> held;
    };
    auto state = std::make_shared<State>();
    return [=](pid_t pid) {
        if (state->sent) return;
        if (!state->held && ready()) state->held = std::chrono::steady_clock::now();
        if (!state->held || std::chrono::steady_clock::now() < *state->held + after) return;
        ::kill(pid, signal);
        state->sent = true;
    };
}

}  // namespace

TEST(DorvexEngineTool, AKilledRecordingKeepsAllButItsLastSecond) {
    if (!fs::exists(tool)) GTEST_SKIP() << "the tool is not built";
    TempDir dir;
    // Recorded from the simulated devices and killed, all formats at once: ffprobe and
    // ffmpeg read what each file holds. Before, the WAV header said 0 s and the M4A was 44 bytes
    // of nothing; MP3 and OGG must keep their audio although files are written through a larger
    // buffer now.
    const std::vector<std::string> names = {"killed.wav", "killed.m4a", "killed.mp3", "killed.ogg"};
    std::vector<std::future<testing_support::ChildRun>> runs;
    for (const std::string& name : names)
        runs.push_back(std::async(std::launch::async, [&, name] {
            const std::string out = dir / name;
            // Killed 1.7 s after the first audio reached the file, whatever the start took: between
            // two of the once-a-second flushes.
            return run_words({"record", out}, {"DORVEX_AUDIO=sim"}, 0,
                             signal_when(SIGKILL, [out] { return size_of(out) > 4096; }, std::chrono::milliseconds(1700)));
        }));
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string out = dir / names[i];
        testing_support::ChildRun r = runs[i].get();
        EXPECT_EQ(r.signal, SIGKILL) << r.out;
        const double probed = declared_seconds(out), seconds = decoded_seconds(out);
        // It recorded for 1.7 s after its first flush of audio; at most about the last second is
        // lost.
        EXPECT_GT(probed, 1.0);
        EXPECT_LE(probed, 3.0);
        EXPECT_NEAR(seconds, probed, 0.1);
    }
}

// SIGTERM, SIGINT and SIGHUP (a service manager, Ctrl-C, a closed terminal) stop a recording as
// "reset" does: the file is whole, its header counts what it holds, and the program reports and
// ends as after any job. Before, the signal cut the recording off.
TEST(DorvexEngineTool, AStopSignalEndsARecordingWithAWholeFile) {
    if (!fs::exists(tool)) GTEST_SKIP() << "the tool is not built";
    TempDir dir;
    struct Case {
        const char* name;
        int signal;
    } cases[] = {{"terminated.wav", SIGTERM}, {"terminated.mp3", SIGTERM}, {"terminated.ogg", SIGTERM},
                 {"terminated.m4a", SIGTERM}, {"interrupted.wav", SIGINT},   {"hung-up.ogg", SIGHUP}};
    std::vector<std::future<testing_support::ChildRun>> runs;
    for (const Case& k : cases)
        runs.push_back(std::async(std::launch::async, [&dir, k] {
            const std::string out = dir / k.name;
            // A second after the first audio has reached the file.
            return run_words({"record", out}, {"DORVEX_AUDIO=sim"}, 0,
                             signal_when(k.signal, [out] { return size_of(out) > 4096; }, std::chrono::seconds(1)));
        }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string out = dir / cases[i].name;
        testing_support::ChildRun r = runs[i].get();
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find(std::string("SIG") + sigabbrev_np(cases[i].signal) + ": stopping the job"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\nsuccess\n"), std::string::npos) << r.out;
        const double decoded = decoded_seconds(out);
        EXPECT_GT(decoded, 1.0);
        EXPECT_NEAR(declared_seconds(out), decoded, 0.05);
        // The time reported is what the file holds.
        EXPECT_NEAR(time_of(r.out), decoded, 0.1);
    }
}

// A signal during an edit stops it as "reset" does: the output stays as it was and the temporary
// file goes. Before, hundreds of MB stayed in the temporary folder.
TEST(DorvexEngineTool, AStopSignalEndsAnEditAndRemovesItsTemporaryFile) {
    if (!fs::exists(tool)) GTEST_SKIP() << "the tool is not built";
    TempDir dir, tmp;
    // An input that goes on for an hour, written into a FIFO by the sox command as fast as the edit
    // reads (through the shell, so that the writer ends when the edit lets go of the FIFO).
    const std::string endless = dir / "endless.wav";
    ASSERT_EQ(::mkfifo(endless.c_str(), 0600), 0);
    pid_t writer = testing_support::start_child(
        {"sh", "-c", "exec sox -q -n -r 8000 -c 1 -t wav - synth 3600 sine 440 > '" + endless + "'"},
        dir / "writer.log");
    const std::string out = dir / "out.wav";
    { std::ofstream(out) << "before"; }
    auto editing = [&tmp] {
        for (const auto& entry : fs::directory_iterator(tmp.path))
            if (size_of(entry.path().string()) > 0) return true;
        return false;
    };
    testing_support::ChildRun r =
        run_words({"edit", endless, out}, {"TMPDIR=" + tmp.path.string()}, 0, signal_when(SIGTERM, editing));
    testing_support::stop_child(writer);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("SIGTERM: stopping the job"), std::string::npos) << r.out;
    EXPECT_EQ(file_bytes(out), std::vector<char>({'b', 'e', 'f', 'o', 'r', 'e'}));
    EXPECT_TRUE(fs::is_empty(tmp.path)) << "the temporary file was left behind";
}
