// What the shell does on the desktop: a file shown selected by the desktop's file manager service
// over D-Bus, and the "file:" address of a path. GLib speaks both; it stays inside this file.
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/launcher.h"
#include "platform/win32/shell_desktop.h"
#include "platform/win32/text.h"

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

HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT children, PCUITEMID_CHILD_ARRAY, DWORD) {
    if (folder == nullptr) return E_INVALIDARG;
    if (children != 0) return E_NOTIMPL;
    const std::wstring path = win32::path_from_item_list(folder);
    if (path.empty()) return E_INVALIDARG;
    if (select_in_file_manager(win32::path_to_bytes(path))) return S_OK;
    const std::size_t slash = path.find_last_of(L'/');
    if (slash == std::wstring::npos) return E_FAIL;
    return win32::open_with_default_application(slash == 0 ? L"/" : path.substr(0, slash)) ? S_OK : E_FAIL;
}

HRESULT UrlCreateFromPathW(LPCWSTR path, LPWSTR url, DWORD* size, DWORD) {
    if (path == nullptr || size == nullptr) return E_INVALIDARG;
    gchar* uri = g_filename_to_uri(win32::path_to_bytes(path).c_str(), nullptr, nullptr);
    if (uri == nullptr) return E_INVALIDARG;
    // Percent-encoded: nothing but ASCII.
    const std::wstring address = win32::from_utf8(uri);
    g_free(uri);
    if (url == nullptr || address.size() >= *size) {
        *size = static_cast<DWORD>(address.size() + 1);
        return E_POINTER;
    }
    address.copy(url, address.size());
    url[address.size()] = L'\0';
    *size = static_cast<DWORD>(address.size());
    return S_OK;
}
