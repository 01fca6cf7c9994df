// The application object: the program's start-up (data and "config" folders, log, version lines,
// locale, settings, crash handler, main window), its shut-down (settings saved, crash handler
// removed) and its message boxes, which are the program's own (ui/message_box.h) and the system's
// only when those cannot be made.
#pragma once

#include <string>

#include "platform/mfc/afxwin.h"

// The product's version, in the log's version line and in crash dumps.
inline constexpr wchar_t product_version[] = L"1.0.0";
// String resource 129, "Something went wrong!": the message every window shows for a failure.
inline constexpr UINT general_failure_message = 129;

// What a window's handler does with the exception it caught, besides logging it.
enum class FailureNotice {
    logged,  // the log alone: a step the user did not ask for, or one that fails quietly
    shown,   // then "Something went wrong!"
};

// The one way a catch handler of the windows' layer reports: logs the exception being handled as
// "`where` - std::exception( text )" (`where` names the handler; null: the text alone, as the
// program's end logs a failed save, whose message names the file), followed for the program's own
// errors by where they were thrown, and shows the general failure message when asked. Answers the
// logged line.
std::wstring report_current_exception(const wchar_t* where, FailureNotice notice);

// The product's support page, which Help opens: a page of ours that the build puts beside the
// program, under this name.
inline constexpr wchar_t support_page_name[] = L"dorvex-support.html";
// Its address: "file://" and the page's full path beside the running program, percent-encoded.
std::wstring support_page_url();

// The name of the mutex every running program holds: the product word in capitals, a hyphen and
// a GUID of the program's own.
std::wstring instance_mutex_name();

class CAppViewApp : public CWinApp {
public:
    CAppViewApp();

    // Starts the program. Any standard exception on the way is logged, "Something went wrong!"
    // is shown (once: not again when the failing step showed it already), and the program ends
    // through its normal exit path, without a main window.
    BOOL InitInstance() override;
    // Saves the settings (unless their load failed), logs the closing line, removes the crash
    // handler; a save that fails is logged, and the rest is done all the same.
    int ExitInstance() override;
    // The program's own message box; the system's when it cannot be made.
    int DoMessageBox(LPCWSTR prompt, UINT type, UINT prompt_id) override;

protected:
    // The main window's object (the main frame), not yet created as a window; null when there is
    // none, which ends the start-up.
    virtual CFrameWnd* create_main_frame();

private:
    // Message boxes shown so far.
    int boxes_shown_ = 0;
};
