// The program's start and end through the framework's entry, in a temporary data folder: what the
// start-up has done by the time the main frame is made, the log read back, the settings files,
// the failure path with its message box, and what the end leaves.
#include <gtest/gtest.h>

#include <boost/locale/info.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <locale>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/settings_manager.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/sync.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/shell_fixtures.h"
#include "tests/support/special_files.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/main_window_fixture.h"
#include "ui/app_view.h"
#include "ui/crash_reporting.h"
#include "ui/main_frame.h"

using testing_support::log_messages;
using testing_support::MessageBoxUser;
using testing_support::ProgramResources;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::utf16le_mark;
using Answer = testing_support::MessageBoxUser::Answer;

namespace {

// What the start-up had done when the main frame was made.
struct AtFrame {
    // Set only by create_main_frame, so false means the start-up stopped before it asked for a
    // main frame, as the failure tests expect.
    bool made = false;
    // Whether <data>/config was already a directory at frame time, which shows the start-up made
    // it before asking for the frame.
    bool config_folder = false;
    // The log read back at frame time; a fresh start is expected to hold the system and program
    // version lines here, and the closing line is added only after the loop ends.
    std::vector<std::string> log;
    // Copied from the main_settings singleton at frame time, after the files and the command line
    // have both been applied.
    unsigned mp3_frq = 0;
    std::wstring profile;
    // True when the global C++ locale carries a boost::locale info facet; the classic locale has
    // none, so this tells whether the program's own locale was installed.
    bool program_locale = false;
    bool crash_handler = false;
    // Whether the instance mutex already existed when probed, which means the start-up created it
    // first.
    bool mutex_held = false;
    bool shown = false;
};

// Chooses what create_main_frame does: return a frame that closes at once, return one whose window
// creation fails, throw, return nothing, return the real main frame over a failing controller, or
// replace the config folder with a file and then return a closing frame.
enum class FrameKind { closes_at_once, cannot_be_created, throws, none, unbindable, spoils_settings_folder };

// A main frame that closes itself as soon as the loop runs, or one whose window cannot be made.
class TestFrame : public CFrameWnd {
public:
    // alive_ is a reference into the TestApp, so after the run a test can see from frames_alive
    // whether the framework deleted the frame; zero means it did.
    TestFrame(FrameKind kind, int& alive) : kind_(kind), alive_(alive) { ++alive_; }
    ~TestFrame() override { --alive_; }

protected:
    // Returning -1 makes window creation fail in the cannot_be_created case. Otherwise WM_CLOSE is
    // posted before the base creation runs, so it waits in the queue until the message loop's
    // first turn, and a -1 from Default() is passed on.
    int OnCreate(LPCREATESTRUCT) {
        if (kind_ == FrameKind::cannot_be_created) return -1;
        PostMessage(WM_CLOSE);
        return static_cast<int>(Default()) == -1 ? -1 : 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    FrameKind kind_;
    int& alive_;
};

BEGIN_MESSAGE_MAP(TestFrame, CFrameWnd)
ON_WM_CREATE()
END_MESSAGE_MAP()

class TestApp : public CAppViewApp {
public:
    // data is the folder the program is expected to use for its data; every check reads the config
    // folder and the log from it.
    TestApp(FrameKind kind, std::string data) : kind_(kind), data_(std::move(data)) {}
    AtFrame at_frame;
    int frames_alive = 0;

protected:
    // Records the start-up's state into at_frame before acting on kind_, so even the kinds that
    // fail or return nothing show what the start-up had done first.
    CFrameWnd* create_main_frame() override {
        at_frame.made = true;
        at_frame.config_folder = std::filesystem::is_directory(data_ + "/config");
        at_frame.log = log_messages(data_ + "/log.txt");
        at_frame.mp3_frq = main_settings::instance().mp3_frq;
        at_frame.profile = main_settings::instance().profile;
        at_frame.program_locale = std::has_facet<boost::locale::info>(std::locale());
        at_frame.crash_handler = crash_handler != nullptr;
        // Creating a mutex that already has this name sets ERROR_ALREADY_EXISTS; the handle is
        // closed right away so the probe does not keep the mutex alive.
        HANDLE probe = CreateMutexW(nullptr, FALSE, instance_mutex_name().c_str());
        at_frame.mutex_held = GetLastError() == ERROR_ALREADY_EXISTS;
        CloseHandle(probe);
        switch (kind_) {
        // No main window: the quiet-exit test expects the run to end with no message box and three
        // log lines.
        case FrameKind::none: return nullptr;
        // The exception's text is the one the failure test looks for inside the
        // "Main::InitInstance() - std::exception( ... )" line.
        case FrameKind::throws: throw std::runtime_error("Failed in init audio player.");
        case FrameKind::unbindable: {
            // The real main window over a controller that refuses one of the view's callbacks.
            auto core = std::make_unique<testing_support::RecordingCore>();
            // The view's bind_controller is then expected to log "cannot register status", and the
            // start-up to report the window as not created.
            core->failing_registration = "status";
            return new CMainFrame(std::move(core));
        }
        case FrameKind::spoils_settings_folder:
            // The folder the settings are saved into is gone by the end, a file in its place.
            std::filesystem::remove_all(data_ + "/config");
            testing_support::write_bytes(data_ + "/config", "not a folder");
            return new TestFrame(FrameKind::closes_at_once, frames_alive);
        // Reached by closes_at_once and cannot_be_created; TestFrame's OnCreate tells the two
        // apart.
        default: return new TestFrame(kind_, frames_alive);
        }
    }

private:
    FrameKind kind_;
    std::string data_;
};

// "key = value" lines of a settings file (UTF-16 with a byte-order mark; these hold ASCII only).
std::vector<std::string> settings_lines(const std::string& path) {
    // Skips the two-byte mark and keeps every even byte, the low byte of each UTF-16LE unit; this
    // is enough only because the files hold ASCII. Example: the mark, then 'a',0,'\r',0,'\n',0
    // gives "a\r\n". A trailing odd byte is dropped.
    std::string bytes = read_bytes(path), text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
    std::vector<std::string> lines;
    // Only lines ended by CRLF are collected; text after the last CRLF is not returned, so
    // "a\r\nb" yields just "a".
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A whole-line match, so "winx = 12" does not match "winx = 120".
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct StartUp : ::testing::Test {
    TempDir tmp{"dorvex-start-up"};
    // A blank and a letter beyond ASCII in the data folder's path.
    std::string home = tmp / "data home \xC3\xA9";
    std::string data = home + "/Dorvex";
    // The data folder is expected at <home>/Dorvex, so data is built that way from this variable's
    // value.
    ScopedEnv data_home{"XDG_DATA_HOME", home};
    // Points the runtime folder into the temporary folder as well.
    ScopedEnv runtime{"XDG_RUNTIME_DIR", tmp.path.string()};
    ProgramResources resources;
    // Answers the program's own message boxes as scripted with will() and records each box in
    // seen.
    MessageBoxUser user;
    // The system's message boxes, which the program falls back to when its own cannot be shown.
    std::shared_ptr<win32::ScriptedDialogs> system_boxes = std::make_shared<win32::ScriptedDialogs>();

    // Resets the settings singleton so that no values carry over from earlier tests, and routes
    // system message boxes to the scripted service.
    StartUp() {
        std::filesystem::create_directories(home);
        main_settings::instance() = main_settings();
        win32::set_dialog_service(system_boxes);
    }
    // Undoes the constructor's dialog service and settings, and clears any messages left queued on
    // the thread.
    ~StartUp() override {
        win32::set_dialog_service(nullptr);
        main_settings::instance() = main_settings();
        win32::reset_thread_messages();
    }

    // AfxWinMain drives whichever application object AfxGetApp() returns, so the check makes sure
    // it is the TestApp just built. A null command line means no options.
    int run(TestApp& app, const wchar_t* command_line) {
        EXPECT_EQ(AfxGetApp(), &app);
        return AfxWinMain(nullptr, nullptr, const_cast<LPWSTR>(command_line), SW_SHOW);
    }

    // misc is written to misc.cfg and profile to default.cfg, both as UTF-16LE with the mark, the
    // form settings_lines reads back.
    void write_settings(const std::u16string& misc, const std::u16string& profile) {
        std::filesystem::create_directories(data + "/config");
        testing_support::write_bytes(data + "/config/misc.cfg",
                                     testing_support::utf16le_mark + testing_support::utf16_bytes(misc));
        testing_support::write_bytes(data + "/config/default.cfg",
                                     testing_support::utf16le_mark + testing_support::utf16_bytes(profile));
    }
};

// The last log line after every run, whether it succeeded or failed; the trailing space is part of
// the logged message.
const std::string closing_line = "Karvelin Dorvex: Closed. ";

}  // namespace

// Only constructs the application object and never runs it; the icon is looked up as resource 128.
TEST_F(StartUp, TheApplicationObjectNamesItselfForTheSystem) {
    TestApp app(FrameKind::none, data);
    EXPECT_EQ(app.GetAppID(), L"Karvelin.Dorvex.0");
    EXPECT_EQ(app.m_dwRestartManagerSupportFlags, 1u);
    EXPECT_EQ(instance_mutex_name(), L"DORVEX-5E0C7A92-3B1D-4F6A-9C28-71D4E0B5A3F6");
    EXPECT_NE(LoadIconW(nullptr, MAKEINTRESOURCEW(128)), nullptr) << "the main frame's icon";
}

// Starts from nothing: the data folder does not exist yet, the frame closes on the first loop
// turn, and only the command line sets mp3-frq, so every value checked here comes either from that
// line or from the defaults.
TEST_F(StartUp, AFreshStartMakesTheFoldersLogsTheVersionsAndEndsSavingTheSettings) {
    ASSERT_FALSE(std::filesystem::exists(data));
    TestApp app(FrameKind::closes_at_once, data);
    EXPECT_EQ(run(app, L"--mp3-frq 44100"), 0);

    const AtFrame& at = app.at_frame;
    ASSERT_TRUE(at.made);
    EXPECT_TRUE(at.config_folder) << "made with its parent";
    // Exactly the two version lines at frame time; after the run the closing line makes three.
    ASSERT_EQ(at.log.size(), 2u);
    EXPECT_TRUE(std::regex_match(at.log[0], std::regex(R"(Linux Version: \d+\.\d+\.\d+ .* )"))) << at.log[0];
    EXPECT_EQ(at.log[1], "Karvelin Dorvex Version: 1.0.0 ");
    EXPECT_EQ(at.mp3_frq, 44100u);
    EXPECT_EQ(at.profile, L"default");
    EXPECT_TRUE(at.program_locale);
    EXPECT_TRUE(at.crash_handler);
    EXPECT_TRUE(at.mutex_held);

    // Checked after the run, by which time the frame's WM_CLOSE has been handled.
    EXPECT_EQ(app.frames_alive, 0) << "the closed frame deleted itself";
    EXPECT_EQ(user.seen.size(), 0u);
    auto log = log_messages(data + "/log.txt");
    EXPECT_EQ(log.back(), closing_line);
    EXPECT_EQ(log.size(), 3u);
    // The command-line value is saved into the profile file, while misc.cfg records which profile
    // was used.
    EXPECT_TRUE(contains(settings_lines(data + "/config/default.cfg"), "mp3-frq = 44100"));
    EXPECT_TRUE(contains(settings_lines(data + "/config/misc.cfg"), "profile = default"));
    // The end of the run undoes the start-up: the crash handler is gone and the global locale is
    // the classic one again.
    EXPECT_EQ(crash_handler, nullptr) << "removed at the end";
    EXPECT_FALSE(std::has_facet<boost::locale::info>(std::locale())) << "the classic locale again";
}

TEST_F(StartUp, TheCommandLineWinsOverTheFilesAndTheLogStartsEmptyBesideAnotherProgram) {
    // misc.cfg selects the default profile with winx 12, and default.cfg gives mp3-frq 22050; the
    // command line's 48000 must replace the file's value both at frame time and in the saved file,
    // while ogg-quality and winx survive the round trip.
    write_settings(u"profile = default\r\nwinx = 12\r\n", u"mp3-frq = 22050\r\nogg-quality = 7\r\n");
    // A log left over from an earlier run, which the start is expected to overwrite.
    testing_support::write_bytes(data + "/log.txt", "an old line\nanother\n");
    // Another program running meanwhile changes nothing.
    HANDLE other_program = CreateMutexW(nullptr, FALSE, instance_mutex_name().c_str());
    TestApp app(FrameKind::closes_at_once, data);
    EXPECT_EQ(run(app, L"--mp3-frq 48000"), 0);
    // Closed only after the run, so the mutex existed for the whole start-up.
    CloseHandle(other_program);
    ASSERT_TRUE(app.at_frame.made);
    EXPECT_EQ(app.at_frame.mp3_frq, 48000u);
    EXPECT_EQ(app.at_frame.log.size(), 2u) << "nothing of the old log";
    EXPECT_EQ(main_settings::instance().winx, 12);
    auto profile = settings_lines(data + "/config/default.cfg");
    EXPECT_TRUE(contains(profile, "mp3-frq = 48000"));
    EXPECT_TRUE(contains(profile, "ogg-quality = 7"));
    EXPECT_TRUE(contains(settings_lines(data + "/config/misc.cfg"), "winx = 12"));
}

TEST_F(StartUp, AnUnknownOptionStopsTheStartAndLeavesTheSettingsFilesAsTheyWere) {
    write_settings(u"profile = default\r\nwinx = 12\r\n", u"mp3-frq = 22050\r\n");
    const std::string misc_before = read_bytes(data + "/config/misc.cfg");
    const std::string profile_before = read_bytes(data + "/config/default.cfg");
    // The scripted user answers OK to the one error box.
    user.will(Answer::ok);
    TestApp app(FrameKind::closes_at_once, data);
    // The exit code is 0 even though the start failed.
    EXPECT_EQ(run(app, L"--volume 11"), 0);

    EXPECT_FALSE(app.at_frame.made) << "no main window";
    ASSERT_EQ(user.seen.size(), 1u);
    EXPECT_EQ(user.seen[0].text, "Something went wrong!");
    EXPECT_EQ(user.seen[0].ok_label, "Close");
    EXPECT_TRUE(user.seen[0].ended_by_answer);
    // The program's own box was shown and ended by the answer, so no system box was needed.
    EXPECT_TRUE(system_boxes->boxes.empty());
    auto log = log_messages(data + "/log.txt");
    EXPECT_TRUE(contains(log, "Main::InitInstance() - std::exception( unrecognised option '--volume' )"));
    EXPECT_EQ(log.back(), closing_line) << "the normal exit path";
    // Compared byte for byte: a start that fails while reading the command line leaves the files
    // as they were, unlike the case below where the settings had loaded and are saved.
    EXPECT_EQ(read_bytes(data + "/config/misc.cfg"), misc_before);
    EXPECT_EQ(read_bytes(data + "/config/default.cfg"), profile_before);
    EXPECT_EQ(crash_handler, nullptr);
}

TEST_F(StartUp, AMainWindowThatCannotBeMadeIsNeverShownAndTheStartFails) {
    user.will(Answer::ok);
    TestApp app(FrameKind::cannot_be_created, data);
    EXPECT_EQ(run(app, nullptr), 0);
    EXPECT_TRUE(app.at_frame.made);
    // The frame was constructed, since made is true, yet none is left alive and m_pMainWnd is
    // null.
    EXPECT_EQ(app.frames_alive, 0) << "the framework deleted the frame";
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    ASSERT_EQ(user.seen.size(), 1u);
    EXPECT_EQ(user.seen[0].text, "Something went wrong!");
    EXPECT_TRUE(system_boxes->boxes.empty()) << "the program's box was not ended by the failed window's quit";
    auto log = log_messages(data + "/log.txt");
    EXPECT_TRUE(contains(log, "Main::InitInstance() - std::exception( the main window could not be created )"));
    EXPECT_EQ(log.back(), closing_line);
    EXPECT_TRUE(contains(settings_lines(data + "/config/misc.cfg"), "profile = default"))
        << "the settings loaded, so they are saved";
}

// A main frame that throws, or whose view cannot be bound (which says so itself): the start
// ends the same way, with one message.
TEST_F(StartUp, AMainFrameThatFailsTakesTheSamePathWithOneMessage) {
    // Every line in logged must appear somewhere in the log; in the unbindable case both the
    // view's own line and the start-up's line are expected.
    const struct {
        FrameKind kind;
        std::vector<std::string> logged;
    } cases[] = {
        {FrameKind::throws, {"Main::InitInstance() - std::exception( Failed in init audio player. )"}},
        {FrameKind::unbindable,
         {"CMainView::bind_controller() - std::exception( cannot register status )",
          "Main::InitInstance() - std::exception( the main window could not be created )"}},
    };
    for (const auto& c : cases) {
        // user is shared across the cases, so its record is cleared and the answer queued again;
        // the log starts over on each run, so its last line belongs to this case.
        user.seen.clear();
        user.will(Answer::ok);
        TestApp app(c.kind, data);
        EXPECT_EQ(run(app, nullptr), 0);
        EXPECT_EQ(app.m_pMainWnd, nullptr);
        ASSERT_EQ(user.seen.size(), 1u) << c.logged.front();
        EXPECT_EQ(user.seen[0].text, "Something went wrong!");
        auto log = log_messages(data + "/log.txt");
        for (const std::string& line : c.logged) EXPECT_TRUE(contains(log, line)) << line;
        EXPECT_EQ(log.back(), closing_line);
    }
}

// Returning no frame is not treated as a failure: no box, and only the two version lines plus the
// closing line.
TEST_F(StartUp, WithoutAMainFrameTheProgramEndsQuietly) {
    TestApp app(FrameKind::none, data);
    EXPECT_EQ(run(app, nullptr), 0);
    EXPECT_TRUE(app.at_frame.made);
    EXPECT_EQ(user.seen.size(), 0u);
    auto log = log_messages(data + "/log.txt");
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(log.back(), closing_line);
}

namespace {

// A line matches when it begins with start (rfind at 0) and contains part anywhere; an empty start
// or an empty part accepts any line on that side.
bool has_line_with(const std::vector<std::string>& lines, const std::string& start, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind(start, 0) == 0 && line.find(part) != std::string::npos;
    });
}

// What the program wrote to its standard error while `run` ran.
template <class Run>
std::string standard_error_of(const std::string& file, Run run) {
    // Flushes stdio so that earlier buffered output is not captured, saves descriptor 2, points it
    // at the truncated file for the run, then flushes again and puts the saved descriptor back
    // before the file is read.
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return read_bytes(file);
}

}  // namespace

TEST_F(StartUp, TheDataFolderIsTakenAsItIsWhateverItsLengthOrItsName) {
    // Longer than the 260 characters of old, or a name that is not UTF-8: that very folder holds
    // the config folder and the log; nothing goes to the program's own folder or to a sibling
    // whose name was "corrected".
    const std::string names[] = {std::string(150, 'x') + "/" + std::string(150, 'y'), "caf\xE9 \xFF\xFE"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // A separate temporary folder for each name, so the parent folder listed below holds only
        // this home.
        TempDir homes("dorvex-data-homes");
        const std::string home = homes / name;
        const std::string folder = home + "/Dorvex";
        std::filesystem::create_directories(home);
        ScopedEnv data_home("XDG_DATA_HOME", home);
        // The fixture reset the settings only once, so each loop pass resets them itself.
        main_settings::instance() = main_settings();
        TestApp app(FrameKind::closes_at_once, folder);
        EXPECT_EQ(run(app, nullptr), 0);
        ASSERT_TRUE(app.at_frame.made);
        EXPECT_TRUE(app.at_frame.config_folder);
        EXPECT_EQ(app.at_frame.log.size(), 2u);
        EXPECT_EQ(log_messages(folder + "/log.txt").back(), closing_line);
        EXPECT_TRUE(contains(settings_lines(folder + "/config/misc.cfg"), "profile = default"));
        // Only Dorvex inside home, and only home inside its parent: no sibling was created under a
        // changed name.
        EXPECT_EQ(testing_support::folder_entries(home), std::vector<std::string>{"Dorvex"});
        EXPECT_EQ(testing_support::folder_entries(std::filesystem::path(home).parent_path().string()),
                  std::vector<std::string>{std::filesystem::path(home).filename().string()});
        EXPECT_FALSE(std::filesystem::exists(DORVEX_BINARY_DIR "/tests/config")) << "the program's folder took its place";
    }
}

TEST_F(StartUp, ABadSettingsFileIsNamedWithTheReasonAndWhereItWasFound) {
    const std::string misc = data + "/config/misc.cfg";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string reason;     // the text in "Main::InitInstance() - std::exception( ... )"
        std::string location;   // a part of the "Function: " line, empty for an error without one
    };
    // One entry per way misc.cfg can be bad; each gives the reason expected in the log and, where
    // one is logged, the function in the Function line. The oversize file is (1 << 20) + 2 bytes,
    // just past 1 MiB.
    const Case cases[] = {
        {"misc.cfg is a FIFO", [&] { ASSERT_EQ(::mkfifo(misc.c_str(), 0600), 0); }, "can not read " + misc + ".",
         "read_text_file"},
        {"misc.cfg is larger than 1 MiB", [&] { testing_support::write_bytes(misc, std::string((1 << 20) + 2, '#')); },
         "can not read " + misc + ".", "read_text_file"},
        {"misc.cfg is no UTF-16 text", [&] { testing_support::write_bytes(misc, utf16le_mark + "\x3C\xD8"); },
         misc + " is not valid UTF-16LE text.", "read_text_file"},
        {"misc.cfg names a profile that is no file name",
         [&] { testing_support::write_bytes(misc, utf16le_mark + testing_support::utf16_bytes(u"profile = ../x\r\n")); },
         "\"../x\" is not a valid profile name.", "check_profile_name"},
        {"a value that does not convert",
         [&] { testing_support::write_bytes(misc, utf16le_mark + testing_support::utf16_bytes(u"winx = west\r\n")); },
         "the argument ('west') for option 'winx' is invalid", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a data folder holding only an empty config folder, and from
        // default settings.
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data + "/config");
        main_settings::instance() = main_settings();
        c.make();
        user.will(Answer::ok);
        TestApp app(FrameKind::closes_at_once, data);
        // A start that waits for the FIFO's writer: the watchdog gives it one, and the test fails.
        EXPECT_TRUE(testing_support::settles([&] { EXPECT_EQ(run(app, nullptr), 0); },
                                             [&] { testing_support::release_fifo(misc); }, std::chrono::seconds(30)))
            << "the start waited for a writer";
        EXPECT_FALSE(app.at_frame.made);
        ASSERT_FALSE(user.seen.empty());
        EXPECT_EQ(user.seen.back().text, "Something went wrong!");
        auto log = log_messages(data + "/log.txt");
        // A prefix match, since the reason in the log is followed by " )"; the empty part accepts
        // any such line.
        EXPECT_TRUE(has_line_with(log, "Main::InitInstance() - std::exception( " + c.reason, "")) << c.reason;
        // The conversion case logs no Function, File or Line lines, so those checks are left out
        // for it.
        if (!c.location.empty()) {
            EXPECT_TRUE(has_line_with(log, "Function: ", c.location));
            EXPECT_TRUE(has_line_with(log, "File: ", ".cpp"));
            EXPECT_TRUE(has_line_with(log, "Line: ", ""));
        }
        EXPECT_FALSE(has_line_with(log, "Main::InitInstance() - std::exception( Unknown exception", ""));
        EXPECT_EQ(log.back(), closing_line);
    }
}

// A data folder that is a file: the test expects the start-up's error line on standard error, the
// error box, and the file left untouched.
TEST_F(StartUp, ADataFolderThatIsAFileIsToldOnStandardError) {
    testing_support::write_bytes(data, "not a folder");
    user.will(Answer::ok);
    TestApp app(FrameKind::closes_at_once, data);
    const std::string said = standard_error_of(tmp / "stderr.txt", [&] { EXPECT_EQ(run(app, nullptr), 0); });
    EXPECT_EQ(said, "Dorvex: Main::InitInstance() - std::exception( The data folder " + data + " is not a folder. )\n");
    EXPECT_FALSE(app.at_frame.made);
    ASSERT_EQ(user.seen.size(), 1u);
    EXPECT_EQ(user.seen[0].text, "Something went wrong!");
    EXPECT_EQ(read_bytes(data), "not a folder");
}

TEST_F(StartUp, SettingsThatCannotBeSavedAtTheEndAreLoggedAndTheProgramStillEndsAsItShould) {
    TestApp app(FrameKind::spoils_settings_folder, data);
    EXPECT_EQ(run(app, nullptr), 0);
    ASSERT_TRUE(app.at_frame.crash_handler);
    EXPECT_EQ(crash_handler, nullptr) << "removed at the end all the same";
    EXPECT_FALSE(std::has_facet<boost::locale::info>(std::locale())) << "the classic locale again";
    auto log = log_messages(data + "/log.txt");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), closing_line);
    // The failure names the file that could not be written.
    EXPECT_TRUE(std::any_of(log.begin(), log.end() - 1,
                            [](const std::string& line) { return line.find("config/misc.cfg") != std::string::npos; }))
        << log.size();
    // A failure while saving at the end shows no message box.
    EXPECT_EQ(user.seen.size(), 0u);
    // The reason and where it arose, never "Unknown exception".
    EXPECT_TRUE(has_line_with(log, "can not ", data + "/config/misc.cfg."));
    EXPECT_TRUE(has_line_with(log, "Function: ", "ReplacementFile"));
    EXPECT_FALSE(has_line_with(log, "", "Unknown exception"));
}
