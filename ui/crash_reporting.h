// The running program's crash handler and the start of the crash reporter. A crash writes a dump
// named by a fresh GUID and ".dmp" into the data folder; when it was written, "CrashReporter"
// from the program's folder is started with the dump's full path as its one argument.
#pragma once

#include <string>

#include "platform/breakpad/exception_handler.h"

// Null until install_crash_handler, and again after remove_crash_handler.
extern google_breakpad::ExceptionHandler* crash_handler;

// Installs the handler with `data_folder` as its dump folder and prepares the reporter's
// argument vector, so that the crash itself allocates nothing.
void install_crash_handler(const std::wstring& data_folder);
void remove_crash_handler();

// The handler's callback, inside the crash: only the identifier is used. Answers true: the crash
// is handled and the process ends.
bool on_minidump_written(const wchar_t* dump_path, const wchar_t* minidump_id, void* context,
                         EXCEPTION_POINTERS* exinfo, MDRawAssertionInfo* assertion, bool succeeded);
