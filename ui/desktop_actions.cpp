#include "ui/desktop_actions.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/conversions.h"
#include "common/logging.h"
#include "platform/win32/launcher.h"
#include "ui/app_view.h"

namespace {

constexpr char file_manager_name[] = "org.freedesktop.FileManager1";
constexpr char file_manager_path[] = "/org/freedesktop/FileManager1";

// The session bus, or null: its address from the environment, else the user's bus socket. Never
// one started for the purpose (GLib would start one on an X display).
GDBusConnection* session_bus() {
    std::string address;
    if (const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS"); given != nullptr && *given != '\0') {
        address = given;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        const std::string socket = std::string(runtime) + "/bus";
        std::error_code ignored;
        if (!std::filesystem::exists(socket, ignored)) return nullptr;
        address = "unix:path=" + socket;
    } else {
        return nullptr;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return bus;
}

// Whether a program on the bus has the name, or the bus can start one that has.
bool bus_offers(GDBusConnection* bus, const char* name) {
    auto ask = [&](const char* method, GVariant* arguments) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    };
    bool offered = false;
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", name))) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        offered = has != FALSE;
        g_variant_unref(owned);
    }
    if (!offered) {
        if (GVariant* names = ask("ListActivatableNames", nullptr)) {
            GVariantIter* iter = nullptr;
            g_variant_get(names, "(as)", &iter);
            const gchar* each = nullptr;
            while (!offered && g_variant_iter_loop(iter, "&s", &each)) offered = g_strcmp0(each, name) == 0;
            g_variant_iter_free(iter);
            g_variant_unref(names);
        }
    }
    return offered;
}

// Asks the file manager to show the file selected; false when the desktop has no such service.
bool select_in_file_manager(const std::string& path) {
    GDBusConnection* bus = session_bus();
    if (bus == nullptr) return false;
    bool asked = false;
    if (bus_offers(bus, file_manager_name)) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri != nullptr) {
            const gchar* uris[] = {uri, nullptr};
            // The file manager may take long to start: the request goes without waiting for an
            // answer.
            GDBusMessage* message = g_dbus_message_new_method_call(file_manager_name, file_manager_path,
                                                                   file_manager_name, "ShowItems");
            g_dbus_message_set_body(message, g_variant_new("(^ass)", uris, ""));
            g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
            asked = g_dbus_connection_send_message(bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr) &&
                    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_object_unref(message);
            g_free(uri);
        }
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return asked;
}

}  // namespace

bool open_sound_settings(SoundDevices devices) {
    if (win32::program_available("pavucontrol")) {
        return win32::launcher()->launch({"pavucontrol", devices == SoundDevices::playback ? "--tab=3" : "--tab=4"});
    }
    if (win32::program_available("gnome-control-center")) {
        return win32::launcher()->launch({"gnome-control-center", "sound"});
    }
    write_log(L"No sound settings to open: neither pavucontrol nor gnome-control-center is installed.");
    return false;
}

bool show_in_file_manager(const std::wstring& path) {
    if (path.empty()) return false;
    const std::string narrow = to_ansi_path(path.c_str());
    if (select_in_file_manager(narrow)) return true;
    const std::size_t slash = path.find_last_of(L'/');
    if (slash == std::wstring::npos) return false;
    return win32::open_with_default_application(slash == 0 ? L"/" : path.substr(0, slash));
}

bool open_support_page() { return win32::open_with_default_application(support_page_url()); }
