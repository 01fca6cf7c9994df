// What the main window starts outside itself: the sound settings by what is installed, the
// support page, and a file shown by the desktop's file manager service on a private session bus,
// or its folder where there is none.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/logging.h"
#include "platform/win32/launcher.h"
#include "tests/support/fake_path.h"
#include "tests/support/scoped_env.h"
#include "tests/support/session_bus.h"
#include "tests/support/shell.h"
#include "tests/support/shell_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "ui/desktop_actions.h"

using namespace std::chrono_literals;
using Launches = std::vector<std::vector<std::string>>;

namespace {

// A file manager on the bus that writes down the items it is asked to show.
class FakeFileManager {
public:
    // Connects to the bus at the given address as a message-bus client. If that fails, bus_ stays
    // null, so ready() is false and the destructor does nothing. The filter is added before the
    // name is requested, so calls that arrive as soon as the name is owned are still recorded.
    explicit FakeFileManager(const std::string& address) {
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (bus_ == nullptr) return;
        filter_ = g_dbus_connection_add_filter(bus_, &FakeFileManager::filter, this, nullptr);
        // Asks the bus daemon for the file manager's well-known name, waiting up to 5000 ms. A
        // null answer, from an error or a timeout, leaves owns_name_ false.
        GVariant* answer = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (answer != nullptr) {
            guint32 result = 0;
            g_variant_get(answer, "(u)", &result);
            // Only a reply of exactly 1 counts. Any other reply leaves ready() false, and the test
            // stops at its ASSERT instead of waiting for calls that would never come.
            owns_name_ = result == 1;
            g_variant_unref(answer);
        }
    }
    // The filter is removed before the connection closes, so GLib's bus thread cannot call
    // filter() with a pointer to an object being destroyed.
    ~FakeFileManager() {
        if (bus_ == nullptr) return;
        g_dbus_connection_remove_filter(bus_, filter_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    bool ready() const { return owns_name_; }
    // "ShowItems(URI,...|STARTUP)" for every call received.
    std::vector<std::string> calls() const {
        // calls_ is written on GLib's bus thread, so the test thread gets a copy made under the
        // lock, not a reference into the live vector.
        std::lock_guard<std::mutex> lk(lock_);
        return calls_;
    }

private:
    // Runs on GLib's bus thread.
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
        // Anything that is not an incoming method call on the file manager interface is returned
        // unchanged, so GLib handles it as usual. The replies to this object's own RequestName
        // call pass through this way.
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
            g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.FileManager1") != 0)
            return message;
        std::string call = std::string(g_dbus_message_get_member(message)) + "(";
        // Only a body of an array of strings plus one string is unpacked. Any other body is
        // recorded as just "Member()".
        if (GVariant* body = g_dbus_message_get_body(message); body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(ass)"))) {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // The startup string is borrowed from the body with "&s". It stays valid until the
            // message is released below. The URI iterator is allocated, so it must be freed.
            g_variant_get(body, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            while (g_variant_iter_loop(uris, "&s", &uri)) call += std::string(uri) + ",";
            g_variant_iter_free(uris);
            call += std::string("|") + startup;
        }
        call += ")";
        auto* me = static_cast<FakeFileManager*>(self);
        std::lock_guard<std::mutex> lk(me->lock_);
        me->calls_.push_back(call);
        // Returning null consumes the message, so the filter must drop the reference it was
        // handed.
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* bus_ = nullptr;
    guint filter_ = 0;
    bool owns_name_ = false;
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};

class Desktop : public ::testing::Test {
protected:
    // Every launch the code under test makes goes to the recording launcher, so nothing is started
    // for real. The destructor uninstalls it so later tests see no launcher.
    Desktop() { win32::set_launcher(launcher); }
    ~Desktop() override { win32::set_launcher(nullptr); }

    testing_support::TempDir dir{"dorvex-desktop"};
    testing_support::FakePath path;
    // With no bus address, and a runtime folder that is an empty temp dir, no session bus is found
    // unless a test sets one up.
    ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path.string()};
    std::shared_ptr<win32::RecordingLauncher> launcher = std::make_shared<win32::RecordingLauncher>();
};

}  // namespace

// Trace: with nothing installed, the call returns false, launches nothing and logs the reason.
// With only gnome-control-center installed, both flows open its "sound" panel. Once pavucontrol is
// also installed it is chosen instead: tab 3 for playback, tab 4 for recording.
TEST_F(Desktop, TheSoundSettingsByWhatIsInstalled) {
    // The log goes to the temp dir so the line can be read back below.
    init_logging((dir.path / "log.txt").wstring());
    EXPECT_FALSE(open_sound_settings(SoundDevices::playback));
    EXPECT_TRUE(launcher->launched.empty());
    std::ifstream log(dir.path / "log.txt");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("No sound settings to open"), std::string::npos);

    path.install("gnome-control-center");
    EXPECT_TRUE(open_sound_settings(SoundDevices::recording));
    path.install("pavucontrol");
    EXPECT_TRUE(open_sound_settings(SoundDevices::playback));
    EXPECT_TRUE(open_sound_settings(SoundDevices::recording));
    EXPECT_EQ(launcher->launched, (Launches{{"gnome-control-center", "sound"},
                                            {"pavucontrol", "--tab=3"},
                                            {"pavucontrol", "--tab=4"}}));
}

TEST_F(Desktop, TheSupportPageOpensInTheDefaultBrowser) {
    // Before gio is installed, the page goes to xdg-open. After it, "gio open" is used with the
    // same address.
    EXPECT_TRUE(open_support_page());
    path.install("gio");
    EXPECT_TRUE(open_support_page());
    const std::string address = testing_support::support_page_beside_this_program();
    EXPECT_EQ(launcher->launched, (Launches{{"xdg-open", address}, {"gio", "open", address}}));
}

TEST(SupportPage, LiesBesideTheRecorderAfterTheBuild) {
    // The build must copy the page next to the program byte for byte. It must also keep the
    // strings a user needs, and must not name a certain host at all.
    const std::filesystem::path installed = std::filesystem::path(DORVEX_BINARY_DIR) / "ui/program/dorvex-support.html";
    const std::filesystem::path source = std::filesystem::path(DORVEX_SOURCE_DIR) / "resources/support/dorvex-support.html";
    ASSERT_TRUE(std::filesystem::exists(installed));
    auto read = [](const std::filesystem::path& p) {
        // The file is read in binary mode so the comparison with the source is exact, byte for
        // byte.
        std::ifstream in(p, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string page = read(installed);
    EXPECT_EQ(page, read(source));
    // What a user looks for there: where the log is and how to send it.
    for (const char* needed : {"<title>Dorvex support</title>", "~/.local/share/Dorvex", "log.txt", "Open log file"})
        EXPECT_NE(page.find(needed), std::string::npos) << needed;
    EXPECT_EQ(page.find("karvelin.com"), std::string::npos);
}

TEST_F(Desktop, WithoutAFileManagerServiceTheFolderOpens) {
    // Without the service, the folder holding the file opens: "/rec/a b/take.mp3" gives "/rec/a
    // b", and "/take.mp3" gives "/". An empty path, or a name with no folder, returns false and
    // launches nothing.
    EXPECT_TRUE(show_in_file_manager(L"/rec/a b/take.mp3"));
    EXPECT_TRUE(show_in_file_manager(L"/take.mp3"));
    EXPECT_FALSE(show_in_file_manager(L""));
    EXPECT_FALSE(show_in_file_manager(L"take.mp3")) << "a name without a folder";
    // A bus without the service.
    testing_support::SessionBus bus;
    // start() returns an empty string on success, or a message that the assertion prints.
    ASSERT_EQ(bus.start(), "");
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // A bus that has no owner of the file manager name still falls back to the folder, here
    // "/rec".
    EXPECT_TRUE(show_in_file_manager(L"/rec/b.wav"));
    EXPECT_EQ(launcher->launched, (Launches{{"xdg-open", "/rec/a b"}, {"xdg-open", "/"}, {"xdg-open", "/rec"}}));
}

TEST_F(Desktop, TheFileManagerServiceShowsTheFileSelected) {
    testing_support::SessionBus bus;
    ASSERT_EQ(bus.start(), "");
    FakeFileManager manager(bus.address());
    ASSERT_TRUE(manager.ready());
    {
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
        // The path is sent as a file URI with its UTF-8 bytes percent-encoded: the space becomes
        // %20 and é becomes %C3%A9, while the comma is kept.
        EXPECT_TRUE(show_in_file_manager(L"/rec/a b/take,1 \u00e9.mp3"));
    }
    // Found through the user's runtime folder as well.
    ScopedEnv runtime_with_bus("XDG_RUNTIME_DIR", bus.dir());
    EXPECT_TRUE(show_in_file_manager(L"/rec/b.wav"));
    // The calls are recorded on the bus thread after show_in_file_manager returns, so the test
    // waits up to 10 s for both before comparing.
    ASSERT_TRUE(testing_support::wait_until([&] { return manager.calls().size() == 2; }, 10s));
    EXPECT_EQ(manager.calls(), (std::vector<std::string>{"ShowItems(file:///rec/a%20b/take,1%20%C3%A9.mp3,|)",
                                                         "ShowItems(file:///rec/b.wav,|)"}));
    EXPECT_TRUE(launcher->launched.empty());
}

// A desktop with no application for any type (no application folders, no associations) and no
// file manager service: "gio open" says why on its standard error and fails. The log gets that
// reason, word for word as gio gives it when run by hand on the same target, for each desktop
// action that opens something with the default application ("Open log file", Help, the file's
// name showing its folder), naming what was started.
TEST(DesktopFailure, AnOpenThatFailsLeavesItsReasonInTheLog) {
    if (!win32::program_available("gio")) GTEST_SKIP() << "gio is not installed";
    testing_support::TempDir dir{"dorvex-desktop-failure"};
    // One empty folder stands in for every XDG data and config directory, so gio finds no
    // applications and no associations.
    const std::string nothing = dir / "nothing";
    std::filesystem::create_directories(nothing);
    // The log lives under XDG_DATA_HOME/Dorvex. open_log_file must hand gio exactly that path, the
    // target of the first case.
    std::filesystem::create_directories(dir.path / "Dorvex");
    ScopedEnv data("XDG_DATA_HOME", dir.path.string());
    ScopedEnv data_dirs("XDG_DATA_DIRS", nothing), config("XDG_CONFIG_HOME", nothing),
        config_dirs("XDG_CONFIG_DIRS", nothing), no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt),
        runtime("XDG_RUNTIME_DIR", nothing);
    const std::string log = (dir.path / "Dorvex" / "log.txt").string();
    init_logging(std::filesystem::path(log).wstring());
    log_failed_launches();
    const std::string take = dir / "take.wav";
    // The file exists, so the third case's target, its folder, is a real directory whose type has
    // no default application.
    std::ofstream(take) << "RIFF";
    struct Case {
        const char* action;
        std::function<bool()> open;
        std::string target;      // as gio is given it
        const char* no_default;  // the type without a default application, when the target is there
    };
    const std::string support_page = testing_support::support_page_beside_this_program();
    const Case cases[] = {
        {"Open log file", open_log_file, log, "text/plain"},
        {"Help", open_support_page, support_page, nullptr},
        {"the file's name", [&] { return show_in_file_manager(std::filesystem::path(take).wstring()); },
         dir.path.string(), "inode/directory"},
    };
    auto read_log = [&] {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // What gio says of the same target, run by hand.
        std::string said = testing_support::shell_output("gio open " + testing_support::quoted(c.target) + " 2>&1 >/dev/null");
        while (!said.empty() && said.back() == '\n') said.pop_back();
        // rfind with position 0 tests whether the text starts with "gio: ".
        ASSERT_EQ(said.rfind("gio: ", 0), 0u) << said;
        if (c.no_default != nullptr) {
            EXPECT_NE(said.find(std::string("Failed to find default application for content type ‘") + c.no_default + "’"),
                      std::string::npos)
                << said;
        }
        // open() returns true as soon as gio starts. gio's failure arrives later, so the log is
        // polled for up to 30 s.
        EXPECT_TRUE(c.open()) << "gio was started";
        // Expected form: two spaces, the quoted command line, "failed:", then gio's own message.
        const std::string line = "  \"gio open " + c.target + "\" failed: " + said + "\n";
        EXPECT_TRUE(testing_support::wait_until([&] { return read_log().find(line) != std::string::npos; }, 30s))
            << "wanted:\n" << line << "in:\n" << read_log();
    }
    // This test has no fixture, so it clears the launcher itself, leaving none installed for later
    // tests.
    win32::set_launcher(nullptr);
}
