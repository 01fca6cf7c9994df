// The application framework's classes that the program builds on: the application object and
// its loop, windows with message maps, frame windows, modal dialogs, static controls, message
// boxes and the file dialog. Each class keeps the framework's names and sequences as the program
// relies on them; what it does not use is left out.
//
// A CWnd is attached to its window from the window's first message on (through the thread's
// creation hook), handles messages through its message map (derived class first, then its
// bases) and passes the rest to the window procedure it replaced (Default). A CFrameWnd deletes
// itself after its window is gone; the main window's end posts the quit message.
#pragma once

#include <string>

#include "platform/win32/dialogs.h"
#include "platform/win32/drop.h"
#include "platform/win32/resource.h"
#include "platform/win32/window.h"

class CWnd;
class CWinApp;

// ---- Small value types ----

struct CPoint : POINT {
    CPoint() : POINT{0, 0} {}
    CPoint(int x, int y) : POINT{x, y} {}
    CPoint(POINT p) : POINT(p) {}
};

struct CSize : SIZE {
    CSize() : SIZE{0, 0} {}
    CSize(int cx, int cy) : SIZE{cx, cy} {}
};

struct CRect : RECT {
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CPoint TopLeft() const { return CPoint(left, top); }
    BOOL PtInRect(POINT p) const { return ::PtInRect(this, p); }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

// The wide string of the framework, with the operations the program uses.
class CString {
public:
    CString() = default;
    CString(LPCWSTR s) : s_(s ? s : L"") {}
    CString(const std::wstring& s) : s_(s) {}
    operator LPCWSTR() const { return s_.c_str(); }
    LPCWSTR GetString() const { return s_.c_str(); }
    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    CString& operator+=(const CString& o) {
        s_ += o.s_;
        return *this;
    }
    friend CString operator+(CString a, const CString& b) { return a += b; }
    bool operator==(const CString& o) const { return s_ == o.s_; }
    BOOL LoadString(UINT id);
    // printf-style, wide: "%s" takes a wide string here, as the callers' format texts expect.
    void Format(LPCWSTR format, ...);
    const std::wstring& str() const { return s_; }

private:
    std::wstring s_;
};

// ---- Message maps ----

struct AFX_MSGMAP_ENTRY {
    UINT message;
    LRESULT (*handler)(CWnd* window, WPARAM wparam, LPARAM lparam);
};
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*base)();
    const AFX_MSGMAP_ENTRY* entries;
};

#define DECLARE_MESSAGE_MAP()                        \
protected:                                           \
    static const AFX_MSGMAP* GetThisMessageMap();    \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                               \
        using ThisClass = theClass;                                                 \
        using TheBaseClass = baseClass;                                             \
        static const AFX_MSGMAP_ENTRY entries[] = {
// The map of a class template: BEGIN_TEMPLATE_MESSAGE_MAP(CView, T, CWnd) for template <class T> CView.
#define BEGIN_TEMPLATE_MESSAGE_MAP(theClass, type_name, baseClass)                                     \
    template <typename type_name>                                                                     \
    const AFX_MSGMAP* theClass<type_name>::GetMessageMap() const {                                    \
        return GetThisMessageMap();                                                                   \
    }                                                                                                 \
    template <typename type_name>                                                                     \
    const AFX_MSGMAP* theClass<type_name>::GetThisMessageMap() {                                      \
        using ThisClass = theClass<type_name>;                                                        \
        using TheBaseClass = baseClass;                                                               \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                  \
    { 0, nullptr }                                                         \
    }                                                                      \
    ;                                                                      \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                           \
    }

#define DORVEX_MSG_ENTRY(msg, body) \
    {msg, [](CWnd* w_, WPARAM wParam, LPARAM lParam) -> LRESULT { \
         auto* self = static_cast<ThisClass*>(w_);                \
         (void)wParam;                                            \
         (void)lParam;                                            \
         body                                                     \
     }},

#define ON_MESSAGE(msg, fn) DORVEX_MSG_ENTRY(msg, return self->fn(wParam, lParam);)
#define ON_WM_CREATE() DORVEX_MSG_ENTRY(WM_CREATE, return self->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));)
#define ON_WM_DESTROY() DORVEX_MSG_ENTRY(WM_DESTROY, self->OnDestroy(); return 0;)
#define ON_WM_CLOSE() DORVEX_MSG_ENTRY(WM_CLOSE, self->OnClose(); return 0;)
#define ON_WM_SETFOCUS() \
    DORVEX_MSG_ENTRY(WM_SETFOCUS, self->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); return 0;)
#define ON_WM_ERASEBKGND() DORVEX_MSG_ENTRY(WM_ERASEBKGND, return self->OnEraseBkgnd(reinterpret_cast<HDC>(wParam));)
#define ON_WM_PAINT() DORVEX_MSG_ENTRY(WM_PAINT, self->OnPaint(); return 0;)
#define ON_WM_SIZE() \
    DORVEX_MSG_ENTRY(WM_SIZE, self->OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;)
#define ON_WM_GETMINMAXINFO() \
    DORVEX_MSG_ENTRY(WM_GETMINMAXINFO, self->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam)); return 0;)
#define ON_WM_NCHITTEST() \
    DORVEX_MSG_ENTRY(WM_NCHITTEST, return self->OnNcHitTest(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));)
#define ON_WM_NCLBUTTONDOWN()                                                                                \
    DORVEX_MSG_ENTRY(WM_NCLBUTTONDOWN,                                                                       \
                     self->OnNcLButtonDown(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))); \
                     return 0;)
#define ON_WM_SETCURSOR()                                                                                  \
    DORVEX_MSG_ENTRY(WM_SETCURSOR, return self->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), \
                                                            LOWORD(lParam), HIWORD(lParam));)
#define ON_WM_NCCALCSIZE()                                                                                   \
    DORVEX_MSG_ENTRY(WM_NCCALCSIZE,                                                                          \
                     self->OnNcCalcSize(static_cast<BOOL>(wParam), reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)); \
                     return 0;)
#define ON_WM_NCPAINT() DORVEX_MSG_ENTRY(WM_NCPAINT, self->OnNcPaint(); return 0;)
#define ON_WM_NCACTIVATE() DORVEX_MSG_ENTRY(WM_NCACTIVATE, return self->OnNcActivate(static_cast<BOOL>(wParam));)
#define ON_WM_DROPFILES() DORVEX_MSG_ENTRY(WM_DROPFILES, self->OnDropFiles(reinterpret_cast<HDROP>(wParam)); return 0;)
#define ON_WM_TIMER() DORVEX_MSG_ENTRY(WM_TIMER, self->OnTimer(static_cast<UINT_PTR>(wParam)); return 0;)

// The framework's first pane: the child that a frame lays over its whole client area.
inline constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
// The framework's application-title string.
inline constexpr UINT AFX_IDS_APP_TITLE = 0xE000;
inline constexpr UINT WM_HELPPROMPTADDR = 0x0376;

// ---- Windows ----

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    // The object attached to a window, or null for a window without one.
    static CWnd* FromHandle(HWND hwnd);
    HWND GetSafeHwnd() const { return this ? m_hWnd : nullptr; }
    operator HWND() const { return m_hWnd; }

    virtual BOOL CreateEx(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int cx,
                          int cy, HWND parent, HMENU menu_or_id, LPVOID param = nullptr);
    virtual BOOL Create(LPCWSTR class_name, LPCWSTR window_name, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                        void* context = nullptr);
    virtual BOOL DestroyWindow();
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
    virtual BOOL OnCmdMsg(UINT id, int code, void* extra, void* handler_info);
    virtual BOOL PreTranslateMessage(MSG* msg);
    // After WM_NCDESTROY, with the window gone.
    virtual void PostNcDestroy() {}

    // The window procedure that this object's windows run.
    static LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    // The owner a modal box should have: the given window's top-level window, else the main
    // window; *top_level gets that top-level window.
    static CWnd* GetSafeOwner(CWnd* parent = nullptr, HWND* top_level = nullptr);

    // Win32 calls on this window.
    BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
        return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
    }
    void MoveWindow(const RECT& r, BOOL repaint = TRUE) {
        ::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, repaint);
    }
    void GetWindowRect(LPRECT r) const { ::GetWindowRect(m_hWnd, r); }
    void GetClientRect(LPRECT r) const { ::GetClientRect(m_hWnd, r); }
    void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
    void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    BOOL IsZoomed() const { return ::IsZoomed(m_hWnd); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    LRESULT SendMessage(UINT m, WPARAM w = 0, LPARAM l = 0) { return ::SendMessageW(m_hWnd, m, w, l); }
    BOOL PostMessage(UINT m, WPARAM w = 0, LPARAM l = 0) { return ::PostMessageW(m_hWnd, m, w, l); }
    void SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }
    void DragAcceptFiles(BOOL accept = TRUE) { ::DragAcceptFiles(m_hWnd, accept); }
    HICON SetIcon(HICON icon, BOOL big) {
        return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
    }
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) { return ::SetTimer(m_hWnd, id, elapse, proc); }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    // Centres the window over another (the owner by default, else the work area).
    void CenterWindow(CWnd* alternate = nullptr);

protected:
    // Hands the message being handled to the window procedure this object replaced.
    LRESULT Default();
    virtual LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam);
    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_MSGMAP* GetThisMessageMap();

    // Handlers of the message-map entries; each does the default handling.
    int OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
    void OnDestroy() { Default(); }
    void OnClose() { Default(); }
    void OnSetFocus(CWnd*) { Default(); }
    BOOL OnEraseBkgnd(HDC) { return static_cast<BOOL>(Default()); }
    void OnPaint() { Default(); }
    void OnSize(UINT, int, int) { Default(); }
    void OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
    LRESULT OnNcHitTest(CPoint) { return Default(); }
    void OnNcLButtonDown(UINT, CPoint) { Default(); }
    BOOL OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
    void OnNcCalcSize(BOOL, NCCALCSIZE_PARAMS*) { Default(); }
    void OnNcPaint() { Default(); }
    BOOL OnNcActivate(BOOL) { return static_cast<BOOL>(Default()); }
    void OnDropFiles(HDROP) { Default(); }
    void OnTimer(UINT_PTR) { Default(); }

private:
    friend struct CWndCreation;
    WNDPROC m_pfnSuper = nullptr;
};

class CFrameWnd : public CWnd {
public:
    // Loads the title (string `resource_id` up to its first line break) and the icon of that id,
    // and creates the frame window.
    virtual BOOL LoadFrame(UINT resource_id, DWORD style = WS_OVERLAPPEDWINDOW, CWnd* parent = nullptr,
                           void* context = nullptr);
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    BOOL OnCmdMsg(UINT id, int code, void* extra, void* handler_info) override;
    void PostNcDestroy() override { delete this; }
    // Lays the first pane over the whole client area.
    virtual void RecalcLayout();
    DWORD m_dwPromptContext = 0;

protected:
    void OnSize(UINT type, int cx, int cy);
    LRESULT OnHelpPromptAddr(WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(&m_dwPromptContext); }
    DECLARE_MESSAGE_MAP()
};

class CDialog : public CWnd {
public:
    explicit CDialog(UINT template_id = 0, CWnd* parent = nullptr) : m_nIDHelp(template_id), m_pParentWnd(parent) {}
    // Creates the dialog owned by its parent (else the main window), disables the owner, and
    // runs a message loop until EndDialog. -1 when the window could not be made. A WM_QUIT that
    // arrives meanwhile ends the dialog with IDCANCEL and is posted again for the outer loop.
    virtual INT_PTR DoModal();
    void EndDialog(int result);
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
    // The dialog manager's keys (IsDialogMessageW) for key messages of the dialog's windows.
    BOOL PreTranslateMessage(MSG* msg) override;

protected:
    UINT m_nIDHelp;
    CWnd* m_pParentWnd;

private:
    bool ended_ = false;
    INT_PTR result_ = -1;
};

class CStatic : public CWnd {
public:
    BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
};

// The file dialog of the framework over GetOpenFileNameW / GetSaveFileNameW.
class CFileDialog {
public:
    CFileDialog(BOOL open, LPCWSTR default_ext = nullptr, LPCWSTR file_name = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR filter = nullptr, CWnd* parent = nullptr,
                DWORD size = 0, BOOL vista_style = TRUE);
    virtual ~CFileDialog() = default;
    virtual INT_PTR DoModal();  // IDOK or IDCANCEL
    std::wstring GetPathName() const;
    std::wstring GetFileExt() const;  // without the point; empty when the name has none
    OPENFILENAMEW m_ofn{};

private:
    bool open_;
    std::wstring buffer_;
};

// ---- The application ----

class CWinApp {
public:
    explicit CWinApp(LPCWSTR app_name = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance() { return TRUE; }
    // The exit code of the program: the quit message's.
    virtual int ExitInstance() { return exit_code_; }
    // The message loop; quits at once when there is no main window.
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Every AfxMessageBox comes here: the system's message box, titled with the application's name.
    virtual int DoMessageBox(LPCWSTR prompt, UINT type, UINT prompt_id);
    virtual void DoEnableModeless(BOOL enable);

    void SetAppID(LPCWSTR id) { app_id_ = id ? id : L""; }
    const std::wstring& GetAppID() const { return app_id_; }
    // Taskbar grouping and the registry have no counterpart here: both are recorded only.
    void EnableTaskbarInteraction(BOOL enable = TRUE) { taskbar_interaction_ = enable != FALSE; }
    void SetRegistryKey(LPCWSTR key) { registry_key_ = key ? key : L""; }

    CWnd* m_pMainWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;
    LPWSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
    LPCWSTR m_pszAppName = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;
    DWORD m_dwPromptContext = 0;

private:
    friend int AfxWinMain(HINSTANCE, HINSTANCE, LPWSTR, int);
    std::wstring app_name_;
    std::wstring app_id_;
    std::wstring registry_key_;
    std::wstring command_line_;
    bool taskbar_interaction_ = true;
    int modeless_disabled_ = 0;
    int exit_code_ = 0;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// Sets the application up from the program's entry (instance, command line), runs InitInstance,
// Run and ExitInstance; answers the exit code.
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show);
BOOL AfxOleInit();
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT help_id = 0);
// The type with the icon a box of its kind gets when it names none: the exclamation mark for OK and
// OK/Cancel, the question mark for Yes/No and Yes/No/Cancel.
UINT AfxMessageBoxDefaultIcon(UINT type);
// The text is string `prompt_id`; the help id defaults to the string's id.
int AfxMessageBox(UINT prompt_id, UINT type = MB_OK, UINT help_id = static_cast<UINT>(-1));
// A class with DefWindowProc for the given styles, cursor, brush and icon, registered once under
// a name made from them; answers the name (valid for the process).
LPCWSTR AfxRegisterWndClass(UINT class_style, HCURSOR cursor = nullptr, HBRUSH background = nullptr, HICON icon = nullptr);
// Registers the class unless a class of that name exists already (then TRUE as well).
BOOL AfxRegisterClass(WNDCLASSW* wc);
