// The command-line engine runs real jobs end to end.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "job_fixtures.h"

using namespace job_fixtures;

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
    for (const char* controls : {"--at 0.2 reset", "--at 0.05 pause --at 0.1 resume --at 0.2 reset",
                                 "--at 0.05 sleep --at 0.2 reset", "--at 0.05 sleep --at 0.1 wakeup --at 0.2 \"adjust 1\" --at 0.25 reset"}) {
        ToolRun r = run_tool(std::string(controls) + " play -n -r 8000 -c 1");
        EXPECT_EQ(r.exit_code, 0) << controls << ": " << r.out;
        EXPECT_GT(time_of(r.out), 0.0) << controls;
    }
}
