// The crash handler: while an ExceptionHandler exists, a crash of the process (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT; an abort, an uncaught exception and a pure virtual call all end in
// SIGABRT) writes a dump into the dump folder and calls the program's callback, then the process
// ends by the signal's default action.
//
// The dump is a text file named by a fresh GUID and ".dmp" ("3f2c...-....dmp") holding what a
// developer needs to find the fault: the program and its version, the signal with its code and
// the faulting address (for a signal that another process or the program itself sent, "sent by:"
// with the sender's process and user instead), the crashing thread's registers, the return
// addresses found on its stack, and the loaded modules with their base addresses (from
// /proc/self/maps).
//
// The handler runs on the crashing thread, on an alternate signal stack for the thread that made
// the handler (so that a stack overflow there is caught too; other threads use their own stacks).
// It uses only async-signal-safe calls and memory prepared in advance, and so must the callbacks:
// another thread may hold any lock when the crash comes. Handlers nest: the newest one serves, and
// destroying it (the newest first) puts back what was there before it.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <string>

// The crash as the callbacks see it: the signal's record and the crashing thread's context.
struct EXCEPTION_POINTERS {
    siginfo_t* ExceptionRecord;
    ucontext_t* ContextRecord;
};

// The record of a failed run-time check; no crash here carries one (the callbacks get null).
struct MDRawAssertionInfo;

enum MINIDUMP_TYPE { MiniDumpNormal = 0 };

namespace google_breakpad {

struct CustomClientInfo;

class ExceptionHandler {
public:
    // Which faults are handled: HANDLER_EXCEPTION installs the signal handlers. The run-time
    // library's invalid-parameter and pure-call faults end in SIGABRT here, so the other two
    // bits add nothing of their own.
    enum HandlerType {
        HANDLER_NONE = 0,
        HANDLER_EXCEPTION = 1,
        HANDLER_INVALID_PARAMETER = 2,
        HANDLER_PURECALL = 4,
        HANDLER_ALL = 7,
    };

    // Before the dump: false leaves the crash to the handlers that were there before this one.
    using FilterCallback = bool (*)(void* context, EXCEPTION_POINTERS* exinfo, MDRawAssertionInfo* assertion);
    // After the dump: the dump folder, the dump's identifier (its file name without ".dmp"),
    // whether it was written. True: handled, the process ends by the default action; false: the
    // handlers from before this one get the crash.
    using MinidumpCallback = bool (*)(const wchar_t* dump_path, const wchar_t* minidump_id, void* context,
                                      EXCEPTION_POINTERS* exinfo, MDRawAssertionInfo* assertion, bool succeeded);

    // `dump_type` has one form here; dumps are always written in process (`pipe_name` and
    // `custom_info` must be null).
    ExceptionHandler(const std::wstring& dump_path, FilterCallback filter, MinidumpCallback callback,
                     void* callback_context, int handler_types, MINIDUMP_TYPE dump_type, const wchar_t* pipe_name,
                     const CustomClientInfo* custom_info);
    ~ExceptionHandler();
    ExceptionHandler(const ExceptionHandler&) = delete;
    ExceptionHandler& operator=(const ExceptionHandler&) = delete;

    // The program's version, written into every dump.
    void set_program_version(const std::wstring& version);

private:
    struct Prepared;
    static void on_signal(int signal, siginfo_t* info, void* context);
    void handle(int signal, siginfo_t* info, ucontext_t* context);
    void restore_previous_actions();

    std::wstring dump_path_;
    FilterCallback filter_;
    MinidumpCallback callback_;
    void* callback_context_;
    bool installed_ = false;
    ExceptionHandler* previous_handler_ = nullptr;
    Prepared* prepared_;
};

}  // namespace google_breakpad
