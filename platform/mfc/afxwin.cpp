/*
 * Implements the framework classes over Win32 calls: the application object and its loop, windows
 * with message maps, frames, modal dialogs, static controls, the file dialog and message boxes. A
 * process-wide map, guarded by one mutex, ties each window handle to its CWnd. A per-thread
 * creation hook fills that map before a window's first message, and AfxWndProc reads it for every
 * message, keeping a per-thread stack of the messages in hand so Default can forward the innermost
 * one. CWinApp::Run and CDialog::DoModal offer each message to PreTranslateMessage up the parent
 * chain before dispatching it. On WM_NCDESTROY the object is detached, the main window's end posts
 * the quit message, and PostNcDestroy runs last.
 */
#include "platform/mfc/afxwin.h"

#include <cstdarg>
#include <cwchar>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/com.h"
#include "platform/win32/sync.h"

namespace {

// Which object each window belongs to. Windows are used on their own thread, the map from any.
std::mutex& map_lock() {
    // Allocated with new and never deleted, so the lock and map outlive static destructors and
    // stay usable from CWnd destructors that run at exit.
    static std::mutex* m = new std::mutex;
    return *m;
}
std::map<HWND, CWnd*>& permanent() {
    static auto* m = new std::map<HWND, CWnd*>;
    return *m;
}

void attach(HWND hwnd, CWnd* wnd) {
    std::lock_guard<std::mutex> lk(map_lock());
    // A second attach of the same handle overwrites the earlier object.
    permanent()[hwnd] = wnd;
}

void detach(HWND hwnd) {
    std::lock_guard<std::mutex> lk(map_lock());
    permanent().erase(hwnd);
}

// The message that a window object is handling, for Default().
struct CurrentMessage {
    // One entry per message that AfxWndProc is dispatching on this thread.
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
// A stack rather than one slot: a handler that sends another message pushes a new entry, and
// Default always works on the innermost (back) entry.
thread_local std::vector<CurrentMessage> handling;

// Set by the most recently constructed CWinApp and cleared only by that same object's destructor.
CWinApp* the_app = nullptr;

}  // namespace

// The object whose window CreateEx is making: the creation hook attaches it to the window before
// the window's first message, as the framework does.
struct CWndCreation {
    // Set by CreateEx just around CreateWindowExW; the hook claims it for the first window created
    // on this thread after that.
    static thread_local CWnd* creating;
    // Installed once per thread and kept for the thread's life; install does nothing when it is
    // already set.
    static thread_local HHOOK hook;

    static LRESULT on_cbt(int code, WPARAM wparam, LPARAM lparam) {
        // HCBT_CREATEWND arrives before WM_NCCREATE, so the object is attached and subclassed
        // before its window sees any message.
        if (code == HCBT_CREATEWND && creating) {
            HWND hwnd = reinterpret_cast<HWND>(wparam);
            CWnd* wnd = creating;
            // Cleared at once, so windows created while this one is being made are not claimed by
            // the same object.
            creating = nullptr;
            wnd->m_hWnd = hwnd;
            attach(hwnd, wnd);
            // Subclasses the window: the class's procedure is kept in m_pfnSuper, and
            // DefWindowProc and Default forward to it.
            wnd->m_pfnSuper = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::AfxWndProc)));
        }
        // Every hook code, including this one, is passed on to the next hook.
        return CallNextHookEx(hook, code, wparam, lparam);
    }

    static void install() {
        if (!hook) hook = SetWindowsHookExW(WH_CBT, on_cbt, nullptr, GetCurrentThreadId());
    }
};
thread_local CWnd* CWndCreation::creating = nullptr;
thread_local HHOOK CWndCreation::hook = nullptr;

// ---- CString ----

BOOL CString::LoadString(UINT id) {
    // With a buffer size of zero, LoadStringW stores a pointer to the resource text itself and
    // returns its length; the text is not zero-terminated, so it is copied by count.
    LPCWSTR text = nullptr;
    int n = LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n <= 0 || !text) return FALSE;
    s_.assign(text, static_cast<std::size_t>(n));
    return TRUE;
}

void CString::Format(LPCWSTR format, ...) {
    std::wstring f = format ? format : L"";
    // glibc's wide printf takes a narrow string for %s: wide strings are %ls there.
    for (std::size_t i = 0; (i = f.find(L"%s", i)) != std::wstring::npos; i += 3) f.replace(i, 2, L"%ls");
    // vswprintf returns a negative value when the buffer is too small, so the buffer doubles on
    // each failure: 256, 512, and so on.
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list args;
        // The argument list is restarted on each try, because a va_list that vswprintf has used
        // cannot be used again.
        va_start(args, format);
        int n = std::vswprintf(buffer.data(), buffer.size(), f.c_str(), args);
        va_end(args);
        if (n >= 0) {
            s_.assign(buffer.data(), static_cast<std::size_t>(n));
            return;
        }
        // The buffer doubles up to 2,097,152 characters; a format that fails at that size too
        // leaves the string empty.
        if (buffer.size() > (1u << 20)) {
            s_.clear();
            return;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// ---- CWnd ----

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    // An empty map with no base: the end of every chain that WindowProc walks.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}
const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

CWnd::~CWnd() {
    if (m_hWnd && IsWindow(m_hWnd)) {
        // Destroying the window from here must not reach this half-destroyed object.
        HWND h = m_hWnd;
        // Detaching first makes FromHandle return null, so any message still reaching AfxWndProc
        // goes to DefWindowProcW and not to this object.
        detach(h);
        m_hWnd = nullptr;
        // Once the original procedure is restored, AfxWndProc no longer runs for this window, so
        // its WM_NCDESTROY does not call PostNcDestroy on this object.
        if (m_pfnSuper) SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        ::DestroyWindow(h);
    }
}

CWnd* CWnd::FromHandle(HWND hwnd) {
    if (!hwnd) return nullptr;
    std::lock_guard<std::mutex> lk(map_lock());
    auto it = permanent().find(hwnd);
    // Null for a handle that was never attached, or one that has been detached.
    return it == permanent().end() ? nullptr : it->second;
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs) {
    // A window with no class given gets a shared DefWindowProc class with double-clicks and the
    // arrow cursor.
    if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW));
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int cx, int cy,
                    HWND parent, HMENU menu_or_id, LPVOID param) {
    // The fields are in CREATESTRUCT's declared order, which lists the position and size
    // backwards: cy, cx, y, x.
    CREATESTRUCT cs{param, AfxGetInstanceHandle(), menu_or_id, parent, cy, cx, y, x, static_cast<LONG>(style),
                    window_name, class_name, ex_style};
    if (!PreCreateWindow(cs)) {
        // A refused creation still ends as if a window had come and gone; for a CFrameWnd this
        // deletes the object, so the caller must not use it after FALSE.
        PostNcDestroy();
        return FALSE;
    }
    CWndCreation::install();
    // Set after install, so the hook exists when CreateWindowExW fires HCBT_CREATEWND.
    CWndCreation::creating = this;
    HWND h = CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx,
                             cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // Reset even when creation failed and the hook never fired, so the next window on the thread
    // is not attached to this object.
    CWndCreation::creating = nullptr;
    return h != nullptr;
}

BOOL CWnd::Create(LPCWSTR class_name, LPCWSTR window_name, DWORD style, const RECT& r, CWnd* parent, UINT id, void*) {
    // WS_CHILD is always added, and the control id travels in the HMENU argument, as Win32 expects
    // for child windows.
    return CreateEx(0, class_name, window_name, style | WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top,
                    parent ? parent->m_hWnd : nullptr, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    // With no replaced procedure, the message goes to DefWindowProcW.
    return CallWindowProcW(m_pfnSuper ? m_pfnSuper : DefWindowProcW, m_hWnd, message, wparam, lparam);
}

LRESULT CWnd::Default() {
    // Outside AfxWndProc there is no message in hand, and the answer is 0.
    if (handling.empty()) return 0;
    const auto& m = handling.back();
    return DefWindowProc(m.message, m.wparam, m.lparam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    // Walks from the most derived map to its bases; the first entry for the message wins. For
    // CFrameWnd, WM_SIZE matches its own ON_WM_SIZE entry, while WM_PAINT matches nothing, passes
    // through CWnd's empty map, and goes to DefWindowProc.
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr)
        for (const AFX_MSGMAP_ENTRY* e = map->entries; e->handler; ++e)
            if (e->message == message) return e->handler(this, wparam, lparam);
    return DefWindowProc(message, wparam, lparam);
}

BOOL CWnd::OnCmdMsg(UINT, int, void*, void*) { return FALSE; }
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

LRESULT CWnd::AfxWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    CWnd* wnd = FromHandle(hwnd);
    // Messages for a window with no attached object, including any sent after it is detached, get
    // the system default.
    if (!wnd) return DefWindowProcW(hwnd, message, wparam, lparam);
    handling.push_back(CurrentMessage{message, wparam, lparam});
    LRESULT r = 0;
    try {
        r = wnd->WindowProc(message, wparam, lparam);
    } catch (...) {
        handling.pop_back();
        throw;
    }
    handling.pop_back();
    if (message == WM_NCDESTROY) {
        // The window is gone: the object lets go of it, the main window's end ends the loop,
        // and the object may end itself.
        WNDPROC super = wnd->m_pfnSuper;
        // Detaching and restoring the procedure happen after the handler, so OnDestroy and any
        // WM_NCDESTROY handling still see the object attached.
        detach(hwnd);
        wnd->m_hWnd = nullptr;
        wnd->m_pfnSuper = nullptr;
        if (super) SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
        CWinApp* app = AfxGetApp();
        // The main window's end posts WM_QUIT, which ends CWinApp::Run.
        if (app && app->m_pMainWnd == wnd) {
            app->m_pMainWnd = nullptr;
            PostQuitMessage(0);
        }
        // Last step, because PostNcDestroy may delete wnd; only the local r is used after it.
        wnd->PostNcDestroy();
    }
    return r;
}

CWnd* CWnd::GetSafeOwner(CWnd* parent, HWND* top_level) {
    // The order of choice is the given window, then the application's main window, then the
    // thread's active window.
    HWND h = parent ? parent->m_hWnd : nullptr;
    if (!h) {
        CWinApp* app = AfxGetApp();
        h = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : GetActiveWindow();
    }
    // GA_ROOT climbs to the top-level window, so a child control never becomes a box's owner.
    HWND top = h ? GetAncestor(h, GA_ROOT) : nullptr;
    if (top_level) *top_level = top;
    // May be null when the top-level window has no object; callers then use *top_level.
    return FromHandle(top);
}

void CWnd::CenterWindow(CWnd* alternate) {
    RECT me, over;
    ::GetWindowRect(m_hWnd, &me);
    HWND other = alternate ? alternate->m_hWnd : ::GetParent(m_hWnd);
    // A hidden or minimised window is no base to centre on, so the nearest monitor's work area is
    // used instead.
    if (other && ::IsWindowVisible(other) && !::IsIconic(other)) {
        ::GetWindowRect(other, &over);
    } else {
        MONITORINFO mi{sizeof(MONITORINFO), {}, {}, 0};
        GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
        over = mi.rcWork;
    }
    // Example: over (0,0,1920,1040) with a window of 400×300 gives the position (760,370).
    const int w = me.right - me.left, h = me.bottom - me.top;
    ::SetWindowPos(m_hWnd, nullptr, over.left + (over.right - over.left - w) / 2, over.top + (over.bottom - over.top - h) / 2,
                   0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- CFrameWnd ----

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
ON_WM_SIZE()
ON_MESSAGE(WM_HELPPROMPTADDR, OnHelpPromptAddr)
END_MESSAGE_MAP()

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
    if (!cs.lpszClass) {
        // A function-local static, so the class is registered once, on the first frame created.
        static LPCWSTR frame_class = [] {
            WNDCLASSW wc{};
            wc.style = CS_DBLCLKS;
            wc.lpfnWndProc = DefWindowProcW;
            wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            wc.lpszClassName = L"AfxFrameOrView";
            AfxRegisterClass(&wc);
            return wc.lpszClassName;
        }();
        cs.lpszClass = frame_class;
    }
    // Frames are always created without the sunken client edge.
    cs.dwExStyle &= ~WS_EX_CLIENTEDGE;
    return TRUE;
}

BOOL CFrameWnd::LoadFrame(UINT resource_id, DWORD style, CWnd* parent, void*) {
    CString title;
    title.LoadString(resource_id);
    // Only the first line of the string is used. "Editor\nDoc" gives "Editor"; a missing string
    // gives an empty title, because find then returns npos.
    std::wstring t = title.str().substr(0, title.str().find(L'\n'));
    if (!CreateEx(0, nullptr, t.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                  parent ? parent->m_hWnd : nullptr, nullptr))
        return FALSE;
    // The icon shares the frame's resource id and is set for both the big and the small slot.
    if (HICON icon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(resource_id)))) {
        SetIcon(icon, TRUE);
        SetIcon(icon, FALSE);
    }
    return TRUE;
}

BOOL CFrameWnd::OnCmdMsg(UINT id, int code, void* extra, void* handler_info) {
    return CWnd::OnCmdMsg(id, code, extra, handler_info);
}

void CFrameWnd::RecalcLayout() {
    // Only the child whose id is AFX_IDW_PANE_FIRST is laid out; a frame without one is left as it
    // is.
    HWND pane = GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST));
    if (!pane) return;
    RECT c;
    ::GetClientRect(m_hWnd, &c);
    ::SetWindowPos(pane, nullptr, 0, 0, c.right, c.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CFrameWnd::OnSize(UINT type, int, int) {
    // The replaced procedure handles WM_SIZE first; RecalcLayout then sizes the pane to the new
    // client area.
    Default();
    if (type != SIZE_MINIMIZED) RecalcLayout();
}

// ---- CDialog ----

INT_PTR CDialog::DoModal() {
    // Reset on each call, so one object can run as a modal dialog more than once.
    ended_ = false;
    result_ = -1;
    HWND top = nullptr;
    CWnd* owner = m_pParentWnd ? m_pParentWnd : GetSafeOwner(nullptr, &top);
    // When the owner's top-level window has no object, its handle from GetSafeOwner is used.
    HWND owner_hwnd = owner ? owner->m_hWnd : top;
    static LPCWSTR dialog_class = [] {
        WNDCLASSW wc{};
        wc.style = CS_DBLCLKS | CS_SAVEBITS;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"AfxDialog";
        AfxRegisterClass(&wc);
        return wc.lpszClassName;
    }();
    // Only an owner this call disabled is enabled again afterwards, so one that was already
    // disabled, as under a nested dialog, stays disabled.
    const bool disable_owner = owner_hwnd && IsWindowEnabled(owner_hwnd);
    if (disable_owner) ::EnableWindow(owner_hwnd, FALSE);
    CWinApp* app = AfxGetApp();
    // Counts up here and down on every exit path, so nested modal dialogs balance.
    if (app) app->DoEnableModeless(FALSE);
    // The window starts with no size; OnInitDialog is expected to size and place it.
    if (!CreateEx(WS_EX_DLGMODALFRAME, dialog_class, L"", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0, owner_hwnd,
                  nullptr)) {
        if (disable_owner) ::EnableWindow(owner_hwnd, TRUE);
        if (app) app->DoEnableModeless(TRUE);
        return -1;
    }
    RECT before;
    ::GetWindowRect(m_hWnd, &before);
    // SendMessage runs OnInitDialog at once, through CDialog::WindowProc. OnInitDialog may move
    // the window, end the dialog or destroy it, hence the m_hWnd checks after it.
    SendMessage(WM_INITDIALOG, 0, 0);
    RECT after;
    ::GetWindowRect(m_hWnd, &after);
    // A dialog that did not place itself while it started is centred over its owner.
    if (m_hWnd && before.left == after.left && before.top == after.top) CenterWindow(FromHandle(owner_hwnd));
    // A dialog that EndDialog already ended during OnInitDialog is never shown.
    if (m_hWnd && !ended_) {
        ::ShowWindow(m_hWnd, SW_SHOW);
        ::SetActiveWindow(m_hWnd);
        // The keyboard goes to the dialog's first control once it is shown (WM_INITDIALOG's
        // default).
        ::SetFocus(m_hWnd);
    }
    MSG m;
    while (!ended_ && m_hWnd) {
        BOOL got = GetMessageW(&m, nullptr, 0, 0);
        // GetMessageW gives 0 for WM_QUIT and -1 on error; either one ends the loop.
        if (got <= 0) {
            // A quit request ends the dialog as its close box does (-1 is for a dialog that could
            // not be made, whose caller would show another in its place), then the loop around it.
            result_ = IDCANCEL;
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        // Through the application, the message is offered to each window up its parent chain, so
        // this dialog's PreTranslateMessage sees keys meant for its controls.
        if (app ? app->PreTranslateMessage(&m) : PreTranslateMessage(&m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // The owner is enabled again before the dialog is destroyed, so the system can hand activation
    // back to it when the dialog goes.
    if (disable_owner && IsWindow(owner_hwnd)) ::EnableWindow(owner_hwnd, TRUE);
    if (owner_hwnd && IsWindow(owner_hwnd)) ::SetActiveWindow(owner_hwnd);
    if (m_hWnd) DestroyWindow();
    if (app) app->DoEnableModeless(TRUE);
    return result_;
}

void CDialog::EndDialog(int result) {
    result_ = result;
    // The loop checks ended_ only when GetMessageW returns.
    ended_ = true;
    // Wakes the modal loop, which then sees that it has ended.
    if (m_hWnd) ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        // OnInitDialog's BOOL becomes the message's result.
        case WM_INITDIALOG: return OnInitDialog();
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK) {
                OnOK();
                return 0;
            }
            if (LOWORD(wparam) == IDCANCEL) {
                OnCancel();
                return 0;
            }
            // Command ids other than IDOK and IDCANCEL go on through the message map.
            break;
        case WM_CLOSE:
            // The close box of a dialog is its Cancel.
            OnCancel();
            return 0;
        case WM_SETFOCUS:
            // The dialog hands the keyboard to its first control that takes it.
            for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
                // Children are tried in z-order; if none is visible and enabled, the focus stays
                // on the dialog itself.
                if (::IsWindowVisible(child) && ::IsWindowEnabled(child)) {
                    ::SetFocus(child);
                    break;
                }
            }
            return 0;
        default: break;
    }
    return CWnd::WindowProc(message, wparam, lparam);
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    // Only key messages go to the dialog manager; all others are translated and dispatched as
    // usual.
    if (msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST || m_hWnd == nullptr) return FALSE;
    // When IsDialogMessageW returns TRUE it has handled the message itself, and the loops then
    // skip TranslateMessage and dispatch.
    return ::IsDialogMessageW(m_hWnd, msg);
}

// ---- CStatic ----

BOOL CStatic::Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    // AfxRegisterClass registers nothing when a class named "Static" is found already, and that
    // class is then used as it is.
    static LPCWSTR static_class = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"Static";
        AfxRegisterClass(&wc);
        return wc.lpszClassName;
    }();
    return CWnd::Create(static_class, text, style, rect, parent, id);
}

// ---- CFileDialog ----

CFileDialog::CFileDialog(BOOL open, LPCWSTR default_ext, LPCWSTR file_name, DWORD flags, LPCWSTR filter, CWnd* parent,
                         DWORD, BOOL)
    : open_(open != FALSE), buffer_(MAX_PATH, L'\0') {
    if (file_name) buffer_.replace(0, std::min(buffer_.size() - 1, std::wcslen(file_name)), file_name);
    m_ofn.lStructSize = sizeof(OPENFILENAMEW);
    m_ofn.hwndOwner = parent ? parent->m_hWnd : nullptr;
    m_ofn.lpstrFilter = filter;
    m_ofn.nFilterIndex = 1;
    // The dialog reads the starting name from this buffer and writes the chosen path back into it,
    // up to nMaxFile characters.
    m_ofn.lpstrFile = buffer_.data();
    m_ofn.nMaxFile = static_cast<DWORD>(buffer_.size());
    m_ofn.lpstrDefExt = default_ext;
    // OFN_EXPLORER is always added to the caller's flags; nFilterIndex 1 selects the filter's
    // first pair.
    m_ofn.Flags = flags | OFN_EXPLORER;
}

INT_PTR CFileDialog::DoModal() {
    BOOL ok = open_ ? GetOpenFileNameW(&m_ofn) : GetSaveFileNameW(&m_ofn);
    // Any failure of the common dialog comes back as IDCANCEL, just as a cancel does.
    return ok ? IDOK : IDCANCEL;
}

std::wstring CFileDialog::GetPathName() const { return m_ofn.lpstrFile ? std::wstring(m_ofn.lpstrFile) : L""; }

std::wstring CFileDialog::GetFileExt() const {
    std::wstring p = GetPathName();
    // nFileExtension is the offset of the extension within the path, and 0 means there is none.
    // For "C:\a\b.txt" it is 7, which gives "txt".
    if (m_ofn.nFileExtension == 0 || m_ofn.nFileExtension > p.size()) return L"";
    return p.substr(m_ofn.nFileExtension);
}

// ---- CWinApp ----

CWinApp::CWinApp(LPCWSTR app_name) {
    // The name is copied, so m_pszAppName points into storage that this object owns.
    if (app_name) app_name_ = app_name;
    m_pszAppName = app_name ? app_name_.c_str() : nullptr;
    // The most recently constructed application is the one AfxGetApp returns.
    the_app = this;
}

CWinApp::~CWinApp() {
    if (the_app == this) the_app = nullptr;
}

int CWinApp::Run() {
    // With no main window, nothing would post WM_QUIT, so it is posted here and the loop ends on
    // its first message with code 0.
    if (!m_pMainWnd) PostQuitMessage(0);
    MSG m;
    for (;;) {
        BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got <= 0) break;
        if (PreTranslateMessage(&m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // The quit message's wParam is PostQuitMessage's code.
    exit_code_ = static_cast<int>(m.wParam);
    return ExitInstance();
}

BOOL CWinApp::PreTranslateMessage(MSG* msg) {
    // Example: a key on a control without an object skips it, and the key reaches the dialog
    // above, which claims it.
    for (HWND h = msg->hwnd; h; h = ::GetParent(h))
        if (CWnd* w = CWnd::FromHandle(h); w && w->PreTranslateMessage(msg)) return TRUE;
    return FALSE;
}

int CWinApp::DoMessageBox(LPCWSTR prompt, UINT type, UINT) {
    HWND top = nullptr;
    // With a main window, the box is owned by its top-level window; with an active window that has
    // no object, the box is owned by that window's top-level handle.
    CWnd* owner = CWnd::GetSafeOwner(nullptr, &top);
    return MessageBoxW(owner ? owner->m_hWnd : top, prompt, m_pszAppName ? m_pszAppName : L"",
                       AfxMessageBoxDefaultIcon(type));
}

// The count rises for each disable and falls for each enable; nothing else reads it.
void CWinApp::DoEnableModeless(BOOL enable) { modeless_disabled_ += enable ? -1 : 1; }

CWinApp* AfxGetApp() { return the_app; }

HINSTANCE AfxGetInstanceHandle() {
    CWinApp* app = AfxGetApp();
    // Without an application, or before AfxWinMain sets the instance, the executable's own module
    // handle is used.
    return app && app->m_hInstance ? app->m_hInstance : GetModuleHandleW(nullptr);
}

HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPWSTR command_line, int show) {
    CWinApp* app = AfxGetApp();
    // The application object must already exist, as a static object constructed before this entry
    // point runs.
    if (!app) return -1;
    app->m_hInstance = instance ? instance : GetModuleHandleW(nullptr);
    app->command_line_ = command_line ? command_line : L"";
    // Points into command_line_, which this object owns, so the caller's buffer need not outlive
    // the call.
    app->m_lpCmdLine = app->command_line_.data();
    app->m_nCmdShow = show;
    // A name given to the constructor is kept; otherwise the title string is used, and
    // "Application" when there is none.
    if (!app->m_pszAppName) {
        CString title;
        if (!title.LoadString(AFX_IDS_APP_TITLE)) title = CString(L"Application");
        app->app_name_ = title.str();
        app->m_pszAppName = app->app_name_.c_str();
    }
    if (!app->InitInstance()) {
        // A main window left from a failed InitInstance is destroyed, and no message loop runs.
        if (app->m_pMainWnd) app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}

UINT AfxMessageBoxDefaultIcon(UINT type) {
    // A type that already names an icon is returned unchanged.
    if ((type & MB_ICONMASK) != 0) return type;
    // Example: MB_YESNO becomes MB_YESNO | MB_ICONQUESTION; MB_RETRYCANCEL stays as it is.
    switch (type & MB_TYPEMASK) {
        case MB_OK:
        case MB_OKCANCEL: return type | MB_ICONEXCLAMATION;
        case MB_YESNO:
        case MB_YESNOCANCEL: return type | MB_ICONQUESTION;
        default: return type;
    }
}

// SUCCEEDED also accepts S_FALSE, which COM returns when the thread is already initialised in the
// same apartment mode.
BOOL AfxOleInit() { return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) ? TRUE : FALSE; }

int AfxMessageBox(LPCWSTR text, UINT type, UINT help_id) {
    if (CWinApp* app = AfxGetApp()) return app->DoMessageBox(text, type, help_id);
    // Without an application the box gets an empty title, no owner and no default icon.
    return MessageBoxW(nullptr, text, L"", type);
}

int AfxMessageBox(UINT prompt_id, UINT type, UINT help_id) {
    CString text;
    text.LoadString(prompt_id);
    // A text that cannot be loaded leaves an empty prompt, and the box is still shown.
    if (help_id == static_cast<UINT>(-1)) help_id = prompt_id;
    return AfxMessageBox(text, type, help_id);
}

LPCWSTR AfxRegisterWndClass(UINT class_style, HCURSOR cursor, HBRUSH background, HICON icon) {
    static std::mutex lock;
    static std::map<std::wstring, std::wstring>* names = new std::map<std::wstring, std::wstring>;
    wchar_t name[96];
    // The name is made from the four arguments in hex, so equal arguments always give the same
    // name and hit the cache below.
    std::swprintf(name, 96, L"Afx:%x:%lx:%lx:%lx", class_style, static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(cursor)),
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(background)),
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(icon)));
    std::lock_guard<std::mutex> lk(lock);
    auto it = names->find(name);
    // The cached string lives in a map node that is never freed, so the returned pointer stays
    // valid for the process.
    if (it != names->end()) return it->second.c_str();
    WNDCLASSW wc{};
    wc.style = class_style;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.hIcon = icon;
    wc.lpszClassName = name;
    // A failed registration is not cached, so a later call with the same arguments tries again.
    if (!AfxRegisterClass(&wc)) return nullptr;
    // The key and the stored value are the same name; the value's c_str is the one returned.
    return ((*names)[name] = name).c_str();
}

BOOL AfxRegisterClass(WNDCLASSW* wc) {
    WNDCLASSW existing;
    // The lookup uses wc->hInstance; a class found under that name is accepted without comparing
    // its attributes.
    if (GetClassInfoW(wc->hInstance, wc->lpszClassName, &existing)) return TRUE;
    return RegisterClassW(wc) != 0;
}
