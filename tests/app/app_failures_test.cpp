// The application layer's one failure path, over the operations that meet the file system, text
// conversions and the option parser: each failure is the layer's own error, whose message the user
// is told (the controller's operations) or which the start-up logs and reports (the settings), and
// no other exception leaves the layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "app/app_controller.h"
#include "app/settings_manager.h"
#include "common/conversions.h"
#include "common/kv_error.h"
#include "platform/win32/text.h"
#include "tests/support/controller_fixtures.h"
#include "tests/support/plain_user.h"

using namespace controller_fixtures;

namespace {

struct LayerCase {
    const char* name;
    std::function<void()> operate;
    // The emissions and the player's and engine's calls, in order. {d}: the test's folder, {n}: the
    // journal's form of the file whose name is not UTF-8; an entry ending in '*' stands for every
    // entry that begins with the text before it.
    std::vector<std::string> journal;
    std::string thrown = "";     // the message of the kv_error that leaves the operation; "": none leaves it
    std::string thrown_in = "";  // the source file its location names
    bool stays_ready = false;    // the controller is idle afterwards, with no timer running
};

class AppLayer : public ScriptedController {
protected:
    AppLayer() {
        std::filesystem::create_directory(dir.path / "locked");
        std::filesystem::create_directory_symlink("loop", dir.path / "loop");
        std::ofstream(dir / not_utf8) << "audio";
        std::ofstream(dir / "file") << "a file, not a folder";
    }
    ~AppLayer() override {
        for (const char* folder : {"locked", "config"}) ::chmod((dir / folder).c_str(), 0700);
    }

    // The wide form of a path below the test's folder, its bytes kept as they are.
    std::wstring below(const std::string& name) const { return win32::path_from_bytes(dir / name); }

    // Runs the operation with the folder's mode 000: refused to the test as to any user.
    void with_folder_locked(const char* folder, const std::function<void()>& operation) {
        ASSERT_EQ(::chmod((dir / folder).c_str(), 0), 0);
        testing_support::AsPlainUser plain;
        ASSERT_TRUE(plain.held());
        operation();
    }

    // Opens the path, then runs the operation on it with a clean journal.
    void on(const std::string& name, const std::function<void()>& operation) {
        controller().open(below(name));
        journal().clear();
        operation();
    }

    // Loads a new settings object from the test's folder with the command line.
    void load_settings(const wchar_t* command_line) {
        main_settings settings;
        settings.load(win32::path_from_bytes(dir.path.string()).c_str(), command_line);
    }

    std::vector<testing::Matcher<std::string>> expected(const std::vector<std::string>& journal) const {
        std::vector<testing::Matcher<std::string>> matchers;
        for (std::string entry : journal) {
            for (std::size_t at; (at = entry.find("{d}")) != std::string::npos;) entry.replace(at, 3, dir.path.string());
            for (std::size_t at; (at = entry.find("{n}")) != std::string::npos;) entry.replace(at, 3, to_ansi(below(not_utf8)));
            if (entry.back() == '*')
                matchers.push_back(testing::StartsWith(entry.substr(0, entry.size() - 1)));
            else
                matchers.push_back(testing::Eq(entry));
        }
        return matchers;
    }

    // A name that is no UTF-8 text, as files from other systems have: "caf" and Latin-1's e acute.
    const std::string not_utf8 = "caf\xE9.wav";
};

std::string reason(int error) { return std::generic_category().message(error); }

}  // namespace

TEST_F(AppLayer, EveryFailureIsTheLayersOwnErrorAndNoOtherExceptionLeavesIt) {
    const std::string denied = "tell_user(Can not open \"{d}/locked/a.wav\": " + reason(EACCES) + ".,0)=1";
    const std::string loop = "tell_user(Can not open \"{d}/loop/new/a.wav\": " + reason(ELOOP) + ".,0)=1";
    const std::string looped = "tell_user(Can not open \"{d}/loop/a.wav\": " + reason(ELOOP) + ".,0)=1";
    const std::string long_name = std::string(300, 'n') + ".wav";
    const std::string too_long = "tell_user(Can not open \"{d}/" + long_name + "\": " + reason(ENAMETOOLONG) + ".,0)=1";
    const std::string not_a_folder = "tell_user(Can not open \"{d}/file/folder\": " + reason(ENOTDIR) + ".,0)=1";
    const LayerCase cases[] = {
        {"open a file in a folder that cannot be read",
         [this] { with_folder_locked("locked", [&] { controller().open(below("locked/a.wav")); }); },
         {"file_name({d}/locked/a.wav)", "record_time(0)", denied}},
        {"play a file in a folder that cannot be read",
         [this] { with_folder_locked("locked", [&] { on("locked/a.wav", [&] { controller().play(); }); }); },
         {"monitor(0,0,1,1)", denied}},
        {"record into a folder that cannot be read",
         [this] { with_folder_locked("locked", [&] { on("locked/a.wav", [&] { controller().record(); }); }); },
         {"monitor(0,0,1,1)", denied}},
        {"record into a folder behind a symbolic-link loop",
         [this] { on("loop/new/a.wav", [&] { controller().record(); }); }, {"monitor(0,0,1,1)", loop}},
        // A file-system failure on the way to the path is told like any other; the controller stays
        // ready.
        {"open through a symbolic-link loop", [this] { controller().open(below("loop/a.wav")); },
         {"file_name({d}/loop/a.wav)", "record_time(0)", looped}, "", "", true},
        {"play through a symbolic-link loop", [this] { on("loop/a.wav", [&] { controller().play(); }); },
         {"monitor(0,0,1,1)", looped}, "", "", true},
        {"record through a symbolic-link loop", [this] { on("loop/a.wav", [&] { controller().record(); }); },
         {"monitor(0,0,1,1)", looped}, "", "", true},
        {"open a name too long", [this, &long_name] { controller().open(below(long_name)); },
         {"file_name({d}/" + long_name + ")", "record_time(0)", too_long}, "", "", true},
        {"record into a folder that cannot be made",
         [this] { on("file/folder/a.wav", [&] { controller().record(); }); }, {"monitor(0,0,1,1)", not_a_folder}, "",
         "", true},
        // boost.filesystem refuses to convert such a name; the controller hands it the name's bytes.
        {"open a file whose name is not UTF-8", [this] { controller().open(below(not_utf8)); },
         {"file_name({n})", "record_time(0)", "player.open({n})", "status(1)"}},
        {"play a file whose name is not UTF-8", [this] { on(not_utf8, [&] { controller().stop(); controller().play(); }); },
         {"record_time(12.5)", "status(0)", "player.open({n})", "player.play()", "status(2)"}},
        // boost.locale refuses to upper-case such an extension: it is none of the formats with options.
        {"record into a file whose extension is not UTF-8",
         [this] { on("new.w\xE9v", [&] { controller().record(); }); },
         {"player.stop()", "engine(record  \"{d}/new.w\xE9v\")", "status(3)"}},
        {"a settings value that does not convert", [this] { load_settings(L"--winx=west"); }, {},
         "the argument ('west') for option '--winx' is invalid", "settings_manager.cpp"},
        {"a settings value out of its range", [this] { load_settings(L"--wav-chn=3"); }, {},
         "the argument ('3') for option '--wav-chn' is out of range (1 to 2)", "settings_manager.cpp"},
        {"a setting that is not known", [this] { load_settings(L"--volume=3"); }, {},
         "unrecognised option '--volume=3'", "settings_manager.cpp"},
        {"settings in a folder that cannot be read",
         [this] { with_folder_locked("config", [&] { load_settings(nullptr); }); }, {},
         "can not open " + (dir / "config/misc.cfg") + ".", "text_file.cpp"},
    };
    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        start_front_end();
        journal().clear();
        std::string thrown, where;
        try {
            c.operate();
        } catch (const kv_error& e) {
            thrown = to_ansi(e.message());
            where = to_ansi(e.where());
        } catch (const std::exception& e) {
            ADD_FAILURE() << typeid(e).name() << " left the operation: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "an exception of no known type left the operation";
        }
        EXPECT_THAT(journal().entries(), testing::ElementsAreArray(expected(c.journal)));
        EXPECT_EQ(thrown, c.thrown);
        if (!c.thrown.empty()) {
            EXPECT_EQ(where.rfind("Function: ", 0), 0u) << where;
            EXPECT_NE(where.find("File: " + c.thrown_in), std::string::npos) << where;
        }
        if (c.stays_ready) {
            EXPECT_EQ(controller().state(), ControllerState::idle);
            EXPECT_EQ(running_timers(), "");
        }
        // What the user is told is in the log with where it arose.
        for (const std::string& entry : c.journal) {
            if (entry.rfind("tell_user(", 0) != 0) continue;
            std::string message = entry.substr(10, entry.size() - 10 - 5);
            message.replace(message.find("{d}"), 3, dir.path.string());
            const std::string log = log_text();
            const std::size_t at = log.rfind(message + "\n");
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_NE(log.find("Function: ", at), std::string::npos) << log;
        }
    }
}
