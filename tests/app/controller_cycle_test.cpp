// The whole cycle through the controller, driven by the headless front end: the real engine, the
// player on the playback library's null output, and simulated devices (a 700 Hz microphone and
// speakers playing 3000 Hz). Opening and playing run on the manual clock; a recording runs in
// real time, as its engine, capture and resampler threads do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_controller.h"
#include "app/engine_front_end.h"
#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "common/text_file.h"
#include "platform/coreaudio/sim.h"
#include "platform/win32/clock.h"
#include "platform/win32/text.h"
#include "tests/support/files.h"
#include "tests/support/headless_front_end.h"
#include "tests/support/scoped_env.h"
#include "tests/support/shell.h"
#include "tests/support/special_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tone_devices.h"

using namespace std::chrono_literals;
using testing_support::HeadlessFrontEnd;

namespace {

namespace sim = coreaudio::sim;

std::string soxi(const std::string& flag, const std::string& path) {
    std::string out = testing_support::shell_output("soxi " + flag + " '" + path + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::vector<double> values_of(const std::vector<std::string>& entries) {
    std::vector<double> values;
    for (const auto& e : entries) values.push_back(std::atof(e.c_str() + e.find('(') + 1));
    return values;
}

// What the user sees change: states, files, messages and the waveform's restarts.
const std::vector<std::string> visible = {"status", "file_name", "tell_user", "file_dialog", "monitor(0,0,1,1)"};

class Cycle : public ::testing::Test {
protected:
    Cycle() {
        world = testing_support::install_tone_devices();
    }
    ~Cycle() override { front.reset(); }

    void start(const std::wstring& command_line, sysclock::ManualClock* clock = nullptr) {
        HeadlessFrontEnd::Options options;
        options.data_folder = dir.path / "data";
        options.command_line = command_line;
        options.clock = clock;
        front = std::make_unique<HeadlessFrontEnd>(options);
    }
    app_controller& controller() { return front->controller(); }
    bool reaches(ControllerState state, std::chrono::milliseconds limit) {
        return front->run_until([&] { return controller().state() == state; }, limit);
    }
    std::vector<std::string> visible_entries() const { return front->journal().only(visible); }

    ScopedEnv null_output{"DORVEX_BASS_OUTPUT", "null"};
    testing_support::TempDir dir{"dorvex-cycle"};
    std::unique_ptr<sim::World> world;
    std::unique_ptr<HeadlessFrontEnd> front;
};

}  // namespace

// "A five-minute file" opens, loads for 250 ms and plays to its end in well under a second.
TEST_F(Cycle, AFileOpensAndPlaysToItsEndOnTheManualClock) {
    auto clock = sysclock::ManualClock::install();
    const std::string song = dir / "five minutes.wav";
    ASSERT_EQ(testing_support::shell("sox -R -n -r 8000 -c 1 -b 16 '" + song + "' synth 300 sine 440 vol 0.5"), 0);
    start(L"", clock.get());
    auto seconds = [&] { return double(clock->now()) / double(sysclock::ticks_per_second); };

    controller().open(to_wide(song));
    ASSERT_TRUE(reaches(ControllerState::idle, 1s));
    EXPECT_NEAR(seconds(), 0.25, 0.006);
    EXPECT_EQ(front->journal().take(), (std::vector<std::string>{"file_name(" + song + ")", "record_time(0)",
                                                                 "status(1)", "record_time(300)", "status(0)"}));
    const double started = seconds();
    controller().play();
    ASSERT_TRUE(reaches(ControllerState::idle, 301s));
    EXPECT_GE(seconds() - started, 300.0);
    EXPECT_LE(seconds() - started, 300.5 + 0.006);
    EXPECT_EQ(visible_entries(), (std::vector<std::string>{"status(2)", "monitor(0,0,1,1)", "status(0)"}));
    // A time every 500 ms, rising to the end, then the 0 of the stop.
    std::vector<double> times = values_of(front->journal().only({"play_time("}));
    // The tick at 300 s may already find the end.
    ASSERT_GE(times.size(), 600u);
    ASSERT_LE(times.size(), 601u);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end() - 1));
    EXPECT_NEAR(times[0], 0.5, 0.05);
    EXPECT_NEAR(times[598], 299.5, 0.05);
    EXPECT_EQ(times.back(), 0.0);
    front->close();
}

struct Format {
    const char* name;
    const wchar_t* command_line;
    const char* rate;
    const char* channels;
    const wchar_t* saved;  // a line of the profile's file after the exit
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

class RecordCycle : public Cycle, public ::testing::WithParamInterface<Format> {};

// Open a file, play it to its end, record into a new file with the settings' options, pause for a
// stretch, resume, stop: the stretch is missing from the file, whose rate and channels are the
// settings' and which holds both devices' tones.
TEST_P(RecordCycle, OpenPlayRecordPauseResumeStop) {
    const Format& format = GetParam();
    const std::string song = dir / "song.wav";
    ASSERT_EQ(testing_support::shell("sox -R -n -r 44100 -c 2 -b 16 '" + song + "' synth 0.6 sine 440 vol 0.5"), 0);
    const std::string take = dir / format.name;
    start(format.command_line);

    controller().open(to_wide(song));
    ASSERT_TRUE(reaches(ControllerState::idle, 5s));
    controller().play();
    ASSERT_EQ(controller().state(), ControllerState::playing);
    ASSERT_TRUE(reaches(ControllerState::idle, 10s));

    controller().open(to_wide(take));
    const std::size_t recording_at = front->journal().entries().size();
    const auto record_asked = std::chrono::steady_clock::now();
    controller().record();
    ASSERT_EQ(controller().state(), ControllerState::recording) << testing_support::read_bytes(dir / "data/log.txt");
    const auto recording_started = std::chrono::steady_clock::now();
    front->run_for(1000ms);
    controller().pause();
    // The pause acts at the frame the devices were capturing when it was asked for.
    const double captured_before_pause =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - record_asked).count();
    const std::size_t paused_at = front->journal().entries().size();
    front->run_for(1000ms);
    // A busy machine may hold the window's timer back, and the sound on its way when the pause
    // came back longer: the pause lasts until the time has been shown four times in it and the
    // last three showed it standing still (under the guard).
    auto times_shown_since = [&](std::size_t from) {
        const auto& entries = front->journal().entries();
        return values_of(
            testing_support::Journal::only_in({entries.begin() + long(from), entries.end()}, {"record_time("}));
    };
    EXPECT_TRUE(front->run_until(
        [&] {
            const std::vector<double> shown = times_shown_since(paused_at);
            const std::size_t n = shown.size();
            return n >= 4 && shown[n - 1] == shown[n - 2] && shown[n - 2] == shown[n - 3];
        },
        10s))
        << "the time stands still in a pause";
    const std::size_t resumed_at = front->journal().entries().size();
    controller().record();
    front->run_for(1000ms);
    controller().stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - recording_started).count();
    ASSERT_EQ(controller().state(), ControllerState::idle);

    EXPECT_EQ(visible_entries(),
              (std::vector<std::string>{"file_name(" + song + ")", "status(1)", "status(0)", "status(2)",
                                        "monitor(0,0,1,1)", "status(0)", "file_name(" + take + ")", "status(3)",
                                        "status(5)", "status(3)", "file_name(" + take + ")", "monitor(0,0,1,1)",
                                        "status(0)"}));
    const auto& entries = front->journal().entries();
    // While paused the time stands still, once the sound captured before the pause (on its way
    // through the capture when the pause came: a fifth of a second or so, more on a busy machine)
    // has landed: where it stands holds what was shown before the pause and no more than the
    // devices can have captured until the pause was asked for.
    std::vector<std::string> paused(entries.begin() + long(paused_at), entries.begin() + long(resumed_at));
    std::vector<double> still = values_of(testing_support::Journal::only_in(paused, {"record_time("}));
    ASSERT_GE(still.size(), 4u);
    std::vector<std::string> before(entries.begin() + long(recording_at), entries.begin() + long(paused_at));
    std::vector<double> shown_before = values_of(testing_support::Journal::only_in(before, {"record_time("}));
    if (!shown_before.empty()) {
        EXPECT_GE(still.back(), shown_before.back());
    }
    EXPECT_LE(still.back(), captured_before_pause);
    // The waveform got the mix's levels while the job ran.
    float highest = 0.0f;
    for (const auto& [high, low] : front->levels()) highest = std::max(highest, high);
    EXPECT_GT(highest, 0.1f);
    const double final_time = values_of(front->journal().only({"record_time("})).back();
    EXPECT_NEAR(engine_time(), final_time, 1e-5);  // the journal keeps six digits
    EXPECT_EQ(engine_job_state(), 0);
    EXPECT_EQ(engine_status_text(), L"success");

    std::string readable = take;
    if (take.ends_with(".m4a")) {
        readable = dir / "take-m4a.wav";
        ASSERT_EQ(testing_support::shell("ffmpeg -v error -i '" + take + "' '" + readable + "'"), 0);
    }
    EXPECT_EQ(soxi("-r", readable), format.rate);
    EXPECT_EQ(soxi("-c", readable), format.channels);
    const double seconds = std::atof(soxi("-D", readable).c_str());
    EXPECT_NEAR(seconds, final_time, 0.1);
    // About two of the three seconds; the paused one is missing.
    EXPECT_GT(seconds, 1.3);
    EXPECT_LT(seconds, wall - 0.6);
    testing_support::expect_both_tones(readable, 700, 3000, 0.3);
    // The exit path saves the settings, the command line's values among them.
    front->close();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path / "data/config/misc.cfg"));
    auto profile = read_text_file((dir.path / "data/config/default.cfg").wstring());
    ASSERT_TRUE(profile.has_value());
    EXPECT_NE(profile->find(format.saved), std::wstring::npos) << to_ansi(*profile);
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordCycle,
                         ::testing::Values(Format{"take.mp3", L"--mp3-frq 44100 --mp3-chn 1", "44100", "1", L"mp3-chn = 1"},
                                           Format{"take.ogg", L"--ogg-frq 22050", "22050", "2", L"ogg-frq = 22050"},
                                           Format{"take.wav", L"", "22050", "2", L"wav-frq = 22050"},
                                           // No options: the recorder's own rate and channels.
                                           Format{"take.m4a", L"--m4a-frq 8000 --m4a-chn 1", "32000", "2",
                                                  L"m4a-frq = 8000"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             return name.substr(name.find('.') + 1);
                         });

// Files that are not regular files, picked in the file dialog or dropped on the window: opening,
// playing and recording into them are refused at once with the usual notices (deadlock guard,
// not a stopwatch), and the controller stays ready.
TEST_F(Cycle, AFileThatIsNotARegularFileIsRefusedAtOnce) {
    auto clock = sysclock::ManualClock::install();
    start(L"", clock.get());
    testing_support::SpecialFiles special(dir);
    for (const auto& file : special.files()) {
        SCOPED_TRACE(file.kind);
        front->journal().clear();
        front->answer_question(true);
        EXPECT_TRUE(special.settles([&] {
            controller().open(to_wide(file.path));
            controller().play();
            controller().record();
        }));
        const std::string cannot_open = "tell_user(Can not open " + file.path + ".,0)=1";
        EXPECT_EQ(front->journal().take(),
                  (std::vector<std::string>{"file_name(" + file.path + ")", "record_time(0)", cannot_open,
                                            "monitor(0,0,1,1)", cannot_open,
                                            "tell_user(Are you sure you want to overwrite '" + file.path + "'?,1)=1",
                                            "monitor(0,0,1,1)",
                                            "tell_user(Can not open \"" + file.path + "\". (fopen),0)=1"}));
        EXPECT_EQ(controller().state(), ControllerState::idle);
    }
    front->close();
}

// A job that fails at once after the engine took the command: the recorder timer finds it ended,
// stops as the user's stop does and shows the engine's status text, libsox's reason included.
// The empty file that the write probe made for it is gone; a file that was there before stays.
TEST_F(Cycle, ARecordingThatFailsAtOnceIsStoppedAndItsErrorShown) {
    struct Case {
        const char* name;
        const char* file;
        const char* before;  // the file's contents before, null when there was none
        bool devices;
        const char* reason;  // libsox's reason, null where the engine words its own
    } cases[] = {
        {"a type that no handler writes", "take.xyz", nullptr, true, "no handler for file extension `xyz'"},
        {"a text file", "take.txt", nullptr, true, "no handler for file extension `txt'"},
        {"no devices", "take.wav", nullptr, false, nullptr},
        {"into a file that was there", "kept.txt", "keep me", true, "no handler for file extension `txt'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (!k.devices) {
            world.reset();
            world = sim::World::install();
        }
        const std::string take = dir / k.file;
        if (k.before) std::ofstream(take) << k.before;
        start(L"");
        controller().open(to_wide(take));
        ASSERT_TRUE(reaches(ControllerState::idle, 5s));
        front->journal().clear();
        if (k.before) front->answer_question(true);
        controller().record();
        ASSERT_EQ(controller().state(), ControllerState::recording);
        ASSERT_TRUE(reaches(ControllerState::idle, 10s));
        front->run_for(300ms);
        const std::wstring status = engine_status_text();
        if (k.reason) {
            EXPECT_EQ(to_ansi(status), "Can not open " + take + ": " + k.reason + ".");
        }
        EXPECT_NE(status, L"success");
        std::vector<std::string> expected = {"status(3)", "file_name(" + take + ")", "monitor(0,0,1,1)", "status(0)",
                                             "tell_user(" + to_ansi(status) + ",1)=0"};
        if (k.before) expected.insert(expected.begin(), "tell_user(Are you sure you want to overwrite '" + take + "'?,1)=1");
        EXPECT_EQ(visible_entries(), expected);
        if (k.before) {
            EXPECT_EQ(testing_support::read_bytes(take), k.before);
        } else {
            EXPECT_FALSE(std::filesystem::exists(take)) << "an empty file was left behind";
        }
        front->close();
        world.reset();
        world = testing_support::install_tone_devices();
    }
}

// A name that is not UTF-8, the file's own or that of a folder made for it, is recorded into as
// it is: the file of exactly those bytes holds the recording, and no file of another name (U+FFFD's
// bytes in place of the byte) is made. The engine's status is success, so nothing would remove a
// stray empty file of the write probe's either.
TEST_F(Cycle, ARecordingIntoANameThatIsNotUtf8WritesThatName) {
    const std::string names[] = {"caf\xE9.wav", "new \xFF\xFE/take.wav"};
    start(L"");
    for (const std::string& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        const std::string take = dir / name;
        controller().open(win32::path_from_bytes(take));
        controller().record();
        ASSERT_EQ(controller().state(), ControllerState::recording);
        front->run_for(1000ms);
        controller().stop();
        ASSERT_EQ(controller().state(), ControllerState::idle);
        EXPECT_EQ(engine_status_text(), L"success");
        EXPECT_GT(std::atof(soxi("-D", take).c_str()), 0.5);
        testing_support::expect_both_tones(take, 700, 3000, 0.3);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path))
        EXPECT_EQ(entry.path().string().find("\xEF\xBF\xBD"), std::string::npos) << entry.path();
    front->close();
}

// Without its playback library the controller is not made; the log holds why and where.
TEST(ControllerConstruction, AFailingPlayerLeavesNoController) {
    // A fresh process, whatever this one has loaded already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing_support::TempDir dir("dorvex-construction");
    EXPECT_EXIT(
        {
            ScopedEnv library("DORVEX_BASS_LIBRARY", "/nonexistent/libbass.so");
            init_logging(to_wide(dir / "log.txt"));
            std::string problem;
            try {
                app_controller controller;
                problem = "a controller was made";
            } catch (const kv_error& e) {
                if (e.message() != L"cannot load bass engine.") problem = "thrown: " + to_ansi(e.message());
            }
            const std::string log = testing_support::read_bytes(dir / "log.txt");
            const std::size_t at = log.find("cannot load bass engine.");
            if (at == std::string::npos || log.find("Function: ", at) == std::string::npos) problem += " log:\n" + log;
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::exit(problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
