// The player on our playback library, loaded at run time from beside the test program, on the
// null output under a manual clock. Files are made by sox in the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/player_bass.h"
#include "common/kv_error.h"
#include "platform/bass/bass_loader.h"
#include "platform/win32/clock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;
using testing_support::shell;

namespace {

testing_support::TempDir* files = nullptr;

std::string at(const std::string& name) { return files->file(name); }
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string narrow(const std::wstring& s) {
    std::string out;
    for (wchar_t c : s) out += static_cast<char>(c);
    return out;
}

// The message and the place of the kv_error that `f` throws, one line each; "" when it throws none.
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const kv_error& e) {
        return narrow(e.message() + L"\n" + e.where());
    }
    return "";
}

// What a failure of `function` with `message` at `line` of the player's source reads.
std::string failure(const std::string& message, const std::string& function, int line) {
    return message + "\nFunction: " + function + "\nFile: player_bass.cpp\nLine: " + std::to_string(line);
}

// The library the player loaded (the same one: a second load of a loaded library is that library).
bass_functions& library() {
    static bass_functions table;
    static bool loaded = load_bass_functions(playback_library_path(), table);
    EXPECT_TRUE(loaded);
    return table;
}

// In a fresh process, as at start-up: 0 when `checks` answers "", else 1 with what it answered.
// The process ends with _exit: in the sanitizer build LeakSanitizer's check at exit crashes in its
// own tracer on a stale dynamic thread-local entry once the playback library and FFmpeg are
// loaded into this test program (the sanitizer's own fault, seen as "Tracer caught signal 11").
void in_fresh_process(const std::function<std::string()>& checks) {
    std::string problem = checks();
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::fflush(nullptr);
    std::_Exit(problem.empty() ? 0 : 1);
}

class Player : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files = new testing_support::TempDir("dorvex-player");
        ASSERT_EQ(shell("sox -R -n -r 44100 -c 2 -b 16 " + at("tone.wav") + " synth 3 sine 440 vol 0.5"), 0);
        ASSERT_EQ(shell("sox -R -n -r 48000 -c 2 -e floating-point -b 32 " + at("right.wav") +
                        " synth 2 square 200 remix 0 1"),
                  0);
    }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }
    void SetUp() override {
        clock_ = sysclock::ManualClock::install();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }

    // Plays the open stream for a quarter of a second of the clock, from the start.
    void expect_plays_from_the_start(player_bass& player) {
        EXPECT_EQ(player.position(), 0.0);
        player.play();
        clock_->advance(250ms);
        EXPECT_TRUE(player.is_playing());
        EXPECT_DOUBLE_EQ(player.position(), 0.25);
    }

    ScopedEnv null_output_{"DORVEX_BASS_OUTPUT", "null"};
    std::unique_ptr<sysclock::ManualClock> clock_;
};

TEST_F(Player, ALibraryThatIsMissingOrLacksEntryPointsIsNotLoaded) {
    // A missing file, and a library that loads but has none of the entry points.
    for (const char* given : {"/nonexistent/libbass.so", "libm.so.6"}) {
        EXPECT_EXIT(in_fresh_process([given] {
                        ScopedEnv library("DORVEX_BASS_LIBRARY", given);
                        std::string got = thrown([] { player_bass player; });
                        std::string want = failure("cannot load bass engine.", "player_bass::player_bass()", 65);
                        if (got != want) return "got:\n" + got;
                        // A later player tries again.
                        ScopedEnv ours("DORVEX_BASS_LIBRARY", std::nullopt);
                        return thrown([] { player_bass player; });
                    }),
                    ::testing::ExitedWithCode(0), "")
            << given;
    }
}

TEST_F(Player, ADeviceThatRunsAtNeitherRateIsRefused) {
    EXPECT_EXIT(in_fresh_process([] {
                    const DWORD neither[] = {48000, 44100};
                    library().DORVEX_BASS_RefuseRates(neither, 2);
                    std::string got = thrown([] { player_bass player; });
                    if (got != failure("Failed in init audio player.", "player_bass::player_bass()", 75))
                        return "got:\n" + got;
                    library().DORVEX_BASS_RefuseRates(nullptr, 0);
                    return thrown([] { player_bass player; });
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(Player, ADeviceAt44100IsTakenButResetWantsIt48000) {
    EXPECT_EXIT(in_fresh_process([] {
                    const DWORD no48[] = {48000};
                    library().DORVEX_BASS_RefuseRates(no48, 1);
                    std::string got = thrown([] {
                        player_bass player;
                        player.reset();
                    });
                    if (got != failure("Failed in init audio player.", "virtual void player_bass::reset()", 207))
                        return "got:\n" + got;
                    // The device is closed now; the next player opens it again.
                    return thrown([] { player_bass player; });
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(Player, BeforeOpenEveryOperationIsANoOp) {
    player_bass player;
    EXPECT_EQ(thrown([&] {
                  player.play();
                  player.pause();
                  player.resume();
                  player.set_position(1.0);
                  player.stop();
              }),
              "");
    EXPECT_EQ(player.length(), 0.0);
    EXPECT_EQ(player.position(), 0.0);
    EXPECT_FALSE(player.is_playing());
    EXPECT_FALSE(player.is_paused());
    EXPECT_EQ(player.level(0), 0.0f);
    EXPECT_EQ(player.level(1), 0.0f);
}

TEST_F(Player, OpensPlaysPausesResumesSeeksAndStops) {
    player_bass player;
    player.open(wide(at("tone.wav")));
    EXPECT_DOUBLE_EQ(player.length(), 3.0);
    EXPECT_FALSE(player.is_playing());
    player.play();
    clock_->advance(1s);
    EXPECT_TRUE(player.is_playing());
    EXPECT_DOUBLE_EQ(player.position(), 1.0);

    player.pause();
    EXPECT_TRUE(player.is_paused());
    EXPECT_FALSE(player.is_playing());
    clock_->advance(2s);
    EXPECT_DOUBLE_EQ(player.position(), 1.0);

    player.resume();
    clock_->advance(500ms);
    EXPECT_DOUBLE_EQ(player.position(), 1.5);

    player.set_position(2.25);
    EXPECT_DOUBLE_EQ(player.position(), 2.25);
    EXPECT_TRUE(player.is_playing());

    player.stop();
    EXPECT_FALSE(player.is_playing());
    EXPECT_FALSE(player.is_paused());
    EXPECT_EQ(player.length(), 0.0);
    EXPECT_EQ(player.position(), 0.0);
}

TEST_F(Player, AFileThatPlayedToItsEndIsNeitherPlayingNorPaused) {
    player_bass player;
    player.open(wide(at("tone.wav")));
    player.play();
    clock_->advance(2900ms);
    EXPECT_TRUE(player.is_playing());
    clock_->advance(200ms);
    EXPECT_FALSE(player.is_playing());
    EXPECT_FALSE(player.is_paused());
    EXPECT_DOUBLE_EQ(player.position(), 3.0);
}

TEST_F(Player, ASecondOpenReplacesTheStreamWithoutAStop) {
    player_bass player;
    player.open(wide(at("tone.wav")));
    player.play();
    clock_->advance(1s);
    player.open(wide(at("right.wav")));
    EXPECT_FALSE(player.is_playing());
    EXPECT_DOUBLE_EQ(player.length(), 2.0);
    expect_plays_from_the_start(player);
}

TEST_F(Player, AFileThatCannotBeOpenedLeavesNoStream) {
    player_bass player;
    player.open(wide(at("tone.wav")));
    player.play();
    std::string missing = at("missing.wav");
    EXPECT_EQ(thrown([&] { player.open(wide(missing)); }),
              failure("Can not open " + missing + ".", "virtual void player_bass::open(const std::wstring&)", 136));
    EXPECT_FALSE(player.is_playing());
    EXPECT_EQ(player.length(), 0.0);
    EXPECT_EQ(thrown([&] { player.play(); }), "");
}

TEST_F(Player, LevelsOfEachChannelAndNoneWhileNotPlaying) {
    player_bass player;
    player.open(wide(at("right.wav")));
    player.play();
    clock_->advance(100ms);
    EXPECT_EQ(player.level(1), 1.0f);
    EXPECT_EQ(player.level(0), 0.0f);
    // A paused channel's word has all bits set: that is silence, not a level of 2.
    player.pause();
    EXPECT_EQ(library().BASS_ChannelGetLevel(0), 0xFFFFFFFFu);
    EXPECT_EQ(player.level(1), 0.0f);
    EXPECT_EQ(player.level(0), 0.0f);
}

TEST_F(Player, AnUnknownLengthIsNoLength) {
    // A FLAC file written through a pipe has no sample count, and one this large is not counted
    // frame by frame: nothing tells its length before its end.
    std::string streamed = at("streamed.flac");
    ASSERT_EQ(shell("sox -R -n -t flac -r 48000 -c 2 - synth 90 whitenoise vol 0.5 | cat > " + streamed), 0);
    player_bass player;
    player.open(wide(streamed));
    EXPECT_EQ(library().BASS_ChannelGetLength(0, BASS_POS_BYTE), ~QWORD{0});
    EXPECT_EQ(player.length(), 0.0);
    player.play();
    clock_->advance(500ms);
    EXPECT_DOUBLE_EQ(player.position(), 0.5);
    player.stop();
}

TEST_F(Player, RefusalsOfTheLibraryWithTheirLines) {
    player_bass player;
    player.open(wide(at("tone.wav")));
    // Natural refusals: pausing a stream that does not play, a time past the end.
    EXPECT_EQ(thrown([&] { player.pause(); }),
              failure("Failed in player_bass::pause().", "virtual void player_bass::pause()", 167));
    EXPECT_EQ(thrown([&] { player.set_position(3.5); }),
              failure("Failed in player_bass::set_position().", "virtual void player_bass::set_position(double)", 242));
    // The device taken away under the player: every call on its stream fails.
    ASSERT_TRUE(library().BASS_Free());
    EXPECT_EQ(thrown([&] { player.play(); }),
              failure("Failed in player_bass::play().", "virtual void player_bass::play()", 145));
    EXPECT_EQ(thrown([&] { player.resume(); }),
              failure("Failed in player_bass::resume().", "virtual void player_bass::resume()", 176));
    EXPECT_EQ(thrown([&] { player.stop(); }),
              failure("Failed in player_bass::stop().", "virtual void player_bass::stop()", 154));
    // reset() brings the device back, and the player works again.
    EXPECT_EQ(thrown([&] { player.reset(); }), "");
    player.open(wide(at("tone.wav")));
    expect_plays_from_the_start(player);
}

TEST_F(Player, ResetLetsGoOfTheStreamAndOpensTheDeviceAgain) {
    player_bass player;
    player.open(wide(at("tone.wav")));
    player.play();
    player.reset();
    EXPECT_FALSE(player.is_playing());
    EXPECT_EQ(player.length(), 0.0);
    player.open(wide(at("tone.wav")));
    EXPECT_DOUBLE_EQ(player.length(), 3.0);
    expect_plays_from_the_start(player);
}

}  // namespace
