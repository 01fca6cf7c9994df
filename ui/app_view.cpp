#include "ui/app_view.h"

#include <cstdio>
#include <filesystem>
#include <locale>
#include <stdexcept>

#include "app/settings_manager.h"
#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "common/process_locale.h"
#include "platform/win32/shell_desktop.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "platform/win32/version.h"
#include "ui/crash_reporting.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"

namespace {

// The framework's value for "register the process to be restarted".
constexpr DWORD restart_manager_support_restart = 0x1;
constexpr UINT main_frame_resource = 128;

void log_versions() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(&version)) return;
    CString line;
    line.Format(L"%s Version: %d.%d.%d %s ", win32::system_name().c_str(), static_cast<int>(version.dwMajorVersion),
                static_cast<int>(version.dwMinorVersion), static_cast<int>(version.dwBuildNumber),
                version.szCSDVersion);
    write_log(line.str());
    line.Format(L"Karvelin %s Version: %s ", product_name, product_version);
    write_log(line.str());
}

}  // namespace

std::wstring report_current_exception(const wchar_t* where, FailureNotice notice) {
    const std::wstring line = log_current_exception_at(where);
    if (notice == FailureNotice::shown) AfxMessageBox(general_failure_message);
    return line;
}

std::wstring support_page_url() {
    const std::wstring path = get_module_directory() + L"/" + support_page_name;
    DWORD size = 0;
    if (UrlCreateFromPathW(path.c_str(), nullptr, &size, 0) != E_POINTER) return std::wstring();
    std::wstring url(size, L'\0');
    if (FAILED(UrlCreateFromPathW(path.c_str(), url.data(), &size, 0))) return std::wstring();
    url.resize(size);
    return url;
}

std::wstring instance_mutex_name() {
    return win32::upper_case(product_name) + L"-5E0C7A92-3B1D-4F6A-9C28-71D4E0B5A3F6";
}

CAppViewApp::CAppViewApp() : CWinApp(nullptr) {
    m_dwRestartManagerSupportFlags = restart_manager_support_restart;
    SetAppID((L"Karvelin." + std::wstring(product_name) + L".0").c_str());
}

CFrameWnd* CAppViewApp::create_main_frame() { return new CMainFrame; }

BOOL CAppViewApp::InitInstance() {
    AfxOleInit();
    const int boxes_before = boxes_shown_;
    bool logging = false;
    try {
        // Held until the process ends; a second program starts and runs all the same.
        CreateMutexW(nullptr, FALSE, instance_mutex_name().c_str());
        const std::wstring data_folder = get_data_directory();
        install_crash_handler(data_folder);
        // The path's bytes as they are: the locale that would convert it comes later.
        const std::filesystem::path folder(to_ansi_path(data_folder.c_str()));
        std::error_code unknown;
        if (std::filesystem::exists(folder, unknown) && !std::filesystem::is_directory(folder, unknown))
            KV_THROW(kv_format(L"The data folder {1} is not a folder.", data_folder));
        const std::filesystem::path config = folder / "config";
        if (!std::filesystem::exists(config)) std::filesystem::create_directories(config);
        init_logging(log_file_in(data_folder));
        logging = true;
        log_versions();
        install_process_locale("zh_CN.UTF-8", get_module_directory());
        main_settings::instance().load(data_folder.c_str(), m_lpCmdLine);
        CWinApp::InitInstance();
        EnableTaskbarInteraction(FALSE);
        SetRegistryKey(product_name);

        CFrameWnd* frame = create_main_frame();
        if (frame == nullptr) return FALSE;
        // The main window only once its window exists: the end of a main window asks the loop to
        // quit, which would also end the message box that reports the failure.
        if (!frame->LoadFrame(main_frame_resource, WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, nullptr,
                              nullptr))
            // The framework has destroyed the frame with its window: nothing of it may be used.
            throw std::runtime_error("the main window could not be created");
        m_pMainWnd = frame;
        frame->ShowWindow(SW_SHOW);
        frame->UpdateWindow();
        return TRUE;
    } catch (const std::exception&) {
        // Before the log exists (a data folder that cannot be used) nothing is logged to nowhere:
        // the reason goes to the terminal instead.
        if (!logging) disable_logging();
        // The reason and, for the program's own errors, where it arose: the log that the message
        // box's link opens says why the start failed.
        const std::wstring line = report_current_exception(L"Main::InitInstance()", FailureNotice::logged);
        if (!logging) std::fprintf(stderr, "%s: %s\n", to_ansi(product_name).c_str(), to_ansi(line).c_str());
        if (CWnd* main = m_pMainWnd) {
            // No longer the main window first, so that its end does not end the loop to come.
            m_pMainWnd = nullptr;
            main->DestroyWindow();
        }
        // A step that failed in front of the user (the main view's binding) has said so already.
        if (boxes_shown_ == boxes_before) AfxMessageBox(general_failure_message);
        return TRUE;
    }
}

int CAppViewApp::ExitInstance() {
    // Settings that cannot be written (a full disk, a folder gone) are logged; the program still
    // ends as it should, with its closing line and without its crash handler.
    try {
        // A quit request that did not come from the main window's end (a stop signal) closes it
        // here, as its close box would: its place is kept and a recording ends with its whole file.
        if (CWnd* main = m_pMainWnd) main->DestroyWindow();
        main_settings::instance().save();
    } catch (const std::exception&) {
        // The file that could not be written, and where.
        report_current_exception(nullptr, FailureNotice::logged);
    }
    try {
        std::locale::global(std::locale::classic());
        write_log(L"Karvelin " + std::wstring(product_name) + L": Closed. ");
    } catch (const std::exception&) {
        report_current_exception(nullptr, FailureNotice::logged);
    }
    remove_crash_handler();
    return CWinApp::ExitInstance();
}

int CAppViewApp::DoMessageBox(LPCWSTR prompt, UINT type, UINT prompt_id) {
    DoEnableModeless(FALSE);
    HWND top = nullptr;
    CWnd* owner = CWnd::GetSafeOwner(nullptr, &top);
    HWND owner_window = owner != nullptr ? owner->m_hWnd : top;
    if (owner_window != nullptr && owner_window != top) ::EnableWindow(owner_window, TRUE);

    // The help context of the box: the owner's (every window that exists here is this
    // process's own), else the application's.
    DWORD* context = nullptr;
    if (owner_window != nullptr && GetWindowThreadProcessId(owner_window, nullptr) != 0)
        context = reinterpret_cast<DWORD*>(::SendMessageW(owner_window, WM_HELPPROMPTADDR, 0, 0));
    if (context == nullptr) context = &m_dwPromptContext;
    const DWORD saved_context = *context;
    if (prompt_id != 0) *context = 0x30000 + prompt_id;

    type = AfxMessageBoxDefaultIcon(type);
    const wchar_t* text = prompt != nullptr ? prompt : L"";
    int result;
    ++boxes_shown_;
    {
        CMessageBoxFrame box(text, type, owner);
        result = static_cast<int>(box.DoModal());
    }
    if (result == -1) {
        CString caption;
        caption.LoadString(AFX_IDS_APP_TITLE);
        result = MessageBoxW(owner_window, text, caption, type);
    }

    *context = saved_context;
    if (top != nullptr) ::EnableWindow(top, TRUE);
    DoEnableModeless(TRUE);
    return result;
}
