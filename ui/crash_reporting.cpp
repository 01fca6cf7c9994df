/*
 * Installs a Breakpad exception handler that writes minidumps into the data folder. Its callback
 * then starts the CrashReporter beside the program with the dump's path. It builds that path from
 * static buffers filled at installation. Installing first removes any earlier handler.
 */
#include "ui/crash_reporting.h"

#include <limits.h>

#include <cstring>

#include "common/conversions.h"
#include "platform/win32/launcher.h"
#include "ui/app_view.h"

// The one installed handler; null when none is installed.
google_breakpad::ExceptionHandler* crash_handler = nullptr;

namespace {

// Prepared at installation; the callback only fills in the dump's name.
char reporter[PATH_MAX];
char dump_folder[PATH_MAX];
char dump_file[PATH_MAX + 64];

// Copies the text with its terminator, or answers false and leaves `to` untouched when it does not
// fit; ten characters need a size of 11.
bool copy_text(char* to, std::size_t size, const std::string& text) {
    if (text.size() + 1 > size) return false;
    std::memcpy(to, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void install_crash_handler(const std::wstring& data_folder) {
    remove_crash_handler();
    // A path too long for the buffers leaves the reporter unprepared: dumps are still written.
    if (!copy_text(reporter, sizeof(reporter), to_ansi_path((get_module_directory() + L"/CrashReporter").c_str())) ||
        !copy_text(dump_folder, sizeof(dump_folder), to_ansi_path(data_folder.c_str())))
        reporter[0] = '\0';
    crash_handler = new google_breakpad::ExceptionHandler(
        data_folder, nullptr, on_minidump_written, nullptr, google_breakpad::ExceptionHandler::HANDLER_ALL,
        MiniDumpNormal, nullptr, nullptr);
    crash_handler->set_program_version(product_version);
}

void remove_crash_handler() {
    delete crash_handler;
    crash_handler = nullptr;
}

bool on_minidump_written(const wchar_t*, const wchar_t* minidump_id, void*, EXCEPTION_POINTERS*, MDRawAssertionInfo*,
                         bool succeeded) {
    // No reporter starts for a failed dump, an unprepared reporter or a missing identifier.
    if (!succeeded || reporter[0] == '\0' || minidump_id == nullptr) return true;
    // The identifier is a GUID: plain ASCII.
    std::size_t at = std::strlen(dump_folder);
    const std::size_t id_length = std::wcslen(minidump_id);
    // One byte for the slash, five for ".dmp" and its terminator: a 20-byte folder and a
    // 36-character identifier need 62.
    if (at + 1 + id_length + 5 > sizeof(dump_file)) return true;
    std::memcpy(dump_file, dump_folder, at);
    dump_file[at++] = '/';
    for (std::size_t i = 0; i < id_length; ++i) dump_file[at++] = static_cast<char>(minidump_id[i]);
    std::memcpy(dump_file + at, ".dmp", 5);
    // The arguments point only into the buffers filled before the crash.
    const char* const argv[] = {reporter, dump_file, nullptr};
    win32::spawn_from_signal_handler(argv);
    return true;
}
