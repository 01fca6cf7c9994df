#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/mfc/afxwin.h"
#include "tests/support/message_pump.h"

namespace {

std::vector<std::string> events;

const win32::EmbeddedString texts[] = {
    {128, L"Karvelin Dorvex\nDocument"}, {129, L"Something went wrong!"}, {57344, L"Karvelin Dorvex"}};
const win32::ResourceTable strings_only{nullptr, 0, texts, 3};

struct DialogsGuard {
    std::shared_ptr<win32::ScriptedDialogs> dialogs = std::make_shared<win32::ScriptedDialogs>();
    DialogsGuard() {
        win32::set_executable_resources(strings_only);
        win32::set_dialog_service(dialogs);
    }
    ~DialogsGuard() {
        win32::set_dialog_service(nullptr);
        win32::set_executable_resources(dorvex_embedded_resources());
        win32::reset_thread_messages();
    }
};

constexpr UINT kOpenInner = WM_USER + 40;

// A dialog that, once running, opens another one from a posted message, and ends with what that
// one answered plus three.
class Inner : public CDialog {
public:
    BOOL OnInitDialog() override {
        events.push_back("inner init");
        owner_enabled_during = IsWindowEnabled(::GetParent(m_hWnd)) != FALSE;
        PostMessage(kEnd);
        return TRUE;
    }
    bool owner_enabled_during = true;
    static constexpr UINT kEnd = WM_USER + 41;

protected:
    LRESULT OnEnd(WPARAM, LPARAM) {
        events.push_back("inner end");
        EndDialog(7);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Inner, CDialog)
ON_MESSAGE(Inner::kEnd, OnEnd)
END_MESSAGE_MAP()

class Outer : public CDialog {
public:
    BOOL OnInitDialog() override {
        events.push_back("outer init");
        PostMessage(kOpenInner);
        return TRUE;
    }
    INT_PTR inner_result = 0;
    bool inner_owner_enabled = true;

protected:
    LRESULT OnOpenInner(WPARAM, LPARAM) {
        Inner inner;
        inner_result = inner.DoModal();
        inner_owner_enabled = inner.owner_enabled_during;
        events.push_back("inner returned");
        EndDialog(static_cast<int>(inner_result) + 3);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Outer, CDialog)
ON_MESSAGE(kOpenInner, OnOpenInner)
END_MESSAGE_MAP()

// A frame that records its messages; the view child is its first pane.
class Frame : public CFrameWnd {
public:
    CStatic pane;

protected:
    int OnCreate(LPCREATESTRUCT cs) {
        events.push_back("frame create");
        if (CFrameWnd::OnCreate(cs) == -1) return -1;
        return pane.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, AFX_IDW_PANE_FIRST) ? 0 : -1;
    }
    void OnDestroy() {
        events.push_back("frame destroy");
        CFrameWnd::OnDestroy();
    }
    LRESULT OnNcHitTest(CPoint) { return HTCAPTION; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Frame, CFrameWnd)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_NCHITTEST()
END_MESSAGE_MAP()

Frame* frame_made = nullptr;

class App : public CWinApp {
public:
    bool make_frame = true;
    BOOL InitInstance() override {
        events.push_back("init instance");
        if (!make_frame) return TRUE;
        auto* f = new Frame;
        frame_made = f;
        m_pMainWnd = f;
        f->LoadFrame(128, WS_OVERLAPPEDWINDOW);
        f->ShowWindow(SW_SHOW);
        f->SetWindowPos(nullptr, 10, 10, 300, 200, SWP_NOZORDER);
        f->PostMessage(WM_CLOSE);
        return TRUE;
    }
    int ExitInstance() override {
        events.push_back("exit instance");
        return CWinApp::ExitInstance() + 40;
    }
};

}  // namespace

TEST(Mfc, ANestedModalLoopAnswersItsEndDialogValueAndTheOuterLoopGoesOn) {
    DialogsGuard guard;
    events.clear();
    Outer outer;
    EXPECT_EQ(outer.DoModal(), 10);
    EXPECT_EQ(outer.inner_result, 7);
    EXPECT_FALSE(outer.inner_owner_enabled);  // the outer dialog owned the inner one
    EXPECT_EQ(events, (std::vector<std::string>{"outer init", "inner init", "inner end", "inner returned"}));
    EXPECT_EQ(outer.m_hWnd, nullptr);  // the window is gone after the modal run
}

TEST(Mfc, AModalDialogDisablesItsOwnerAndEndsWithCancelOnItsCloseBox) {
    DialogsGuard guard;
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, nullptr, L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr));
    struct Closing : CDialog {
        using CDialog::CDialog;
        bool owner_enabled = true;
        BOOL OnInitDialog() override {
            owner_enabled = IsWindowEnabled(::GetParent(m_hWnd)) != FALSE;
            SetWindowPos(nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER);
            PostMessage(WM_CLOSE);
            return TRUE;
        }
    };
    Closing dialog(9, &owner);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_FALSE(dialog.owner_enabled);
    EXPECT_TRUE(IsWindowEnabled(owner.m_hWnd));
}

TEST(Mfc, TheApplicationRunsItsFrameUntilTheMainWindowIsClosed) {
    DialogsGuard guard;
    events.clear();
    {
        App app;
        EXPECT_EQ(AfxWinMain(nullptr, nullptr, const_cast<LPWSTR>(L"--profile \"my songs\""), SW_SHOW), 40);
        EXPECT_EQ(std::wstring(app.m_lpCmdLine), L"--profile \"my songs\"");
        EXPECT_EQ(std::wstring(app.m_pszAppName), L"Karvelin Dorvex");
        EXPECT_EQ(app.m_pMainWnd, nullptr);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"init instance", "frame create", "frame destroy", "exit instance"}));
}

TEST(Mfc, TheFrameTakesItsTitleAndLaysItsPaneOverItsClientArea) {
    DialogsGuard guard;
    auto* f = new Frame;
    ASSERT_TRUE(f->LoadFrame(128));
    HWND h = f->m_hWnd;
    wchar_t title[64];
    GetWindowTextW(h, title, 64);
    EXPECT_EQ(std::wstring(title), L"Karvelin Dorvex");
    f->SetWindowPos(nullptr, 0, 0, 482, 333, SWP_NOZORDER | SWP_NOMOVE);
    RECT pane;
    GetWindowRect(f->pane.m_hWnd, &pane);
    RECT frame;
    GetWindowRect(h, &frame);
    EXPECT_TRUE(EqualRect(&pane, &frame));
    // The frame's own message map answers the hit test.
    EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, 0), HTCAPTION);
    DestroyWindow(h);  // the frame object deletes itself
    EXPECT_EQ(CWnd::FromHandle(h), nullptr);
}

// A quit request (a stop signal) ends a modal dialog as its close box does, and the loop around
// it then ends on the same request.
TEST(Mfc, AQuitRequestEndsAModalDialogWithCancelAndStaysForTheLoopAround) {
    DialogsGuard guard;
    struct Quitting : CDialog {
        using CDialog::CDialog;
        BOOL OnInitDialog() override {
            PostQuitMessage(6);
            return TRUE;
        }
    };
    Quitting dialog(9);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    MSG m{};
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.wParam, 6u);
}

TEST(Mfc, WithoutAMainWindowTheLoopQuitsAtOnceAndExitInstanceStillRuns) {
    DialogsGuard guard;
    events.clear();
    App app;
    app.make_frame = false;
    EXPECT_EQ(AfxWinMain(nullptr, nullptr, nullptr, SW_SHOW), 40);
    EXPECT_EQ(events, (std::vector<std::string>{"init instance", "exit instance"}));
}

struct BoxCase {
    UINT type;
    UINT shown_type;
};

TEST(Mfc, AfxMessageBoxShowsTheStringWithTheApplicationsNameAndAnIconByKind) {
    DialogsGuard guard;
    App app;
    app.m_pszAppName = L"Karvelin Dorvex";
    const BoxCase cases[] = {
        {MB_OK, MB_OK | MB_ICONEXCLAMATION},
        {MB_OKCANCEL, MB_OKCANCEL | MB_ICONEXCLAMATION},
        {MB_YESNO, MB_YESNO | MB_ICONQUESTION},
        {MB_OK | MB_ICONINFORMATION, MB_OK | MB_ICONINFORMATION},
        {MB_RETRYCANCEL, MB_RETRYCANCEL},
    };
    for (const auto& c : cases) {
        guard.dialogs->box_answers.push_back(IDOK);
        EXPECT_EQ(AfxMessageBox(129, c.type), IDOK);
        ASSERT_FALSE(guard.dialogs->boxes.empty());
        const auto& shown = guard.dialogs->boxes.back();
        EXPECT_EQ(shown.text, L"Something went wrong!");
        EXPECT_EQ(shown.caption, L"Karvelin Dorvex");
        EXPECT_EQ(shown.type, c.shown_type);
    }
    // No answer (no display): the box fails and answers 0, never OK.
    EXPECT_EQ(AfxMessageBox(L"Are you sure?", MB_OKCANCEL), 0);
}

TEST(Mfc, TheFileDialogAnswersTheScriptedChoiceWithItsFilterIndex) {
    DialogsGuard guard;
    const wchar_t filter[] = L"MP3 Files\0*.mp3\0OGG Files\0*.ogg\0WAV Files\0*.wav\0";
    {
        CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
        wchar_t file[262] = {};
        dialog.m_ofn.lpstrFilter = filter;
        dialog.m_ofn.lpstrFile = file;
        dialog.m_ofn.nMaxFile = 262;
        dialog.m_ofn.Flags &= ~OFN_OVERWRITEPROMPT;
        dialog.m_ofn.nFilterIndex = 2;
        dialog.m_ofn.lpstrInitialDir = L"/home/a b/music";
        guard.dialogs->file_answers.push_back(win32::FileChoice{L"/home/a b/music/take", 2});
        ASSERT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(std::wstring(file), L"/home/a b/music/take");
        EXPECT_EQ(dialog.GetFileExt(), L"");
        EXPECT_EQ(dialog.m_ofn.nFilterIndex, 2u);
        const auto& asked = guard.dialogs->file_requests.back();
        EXPECT_FALSE(asked.save);
        EXPECT_EQ(asked.flags & (OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT), OFN_HIDEREADONLY);
        EXPECT_EQ(asked.initial_dir, L"/home/a b/music");
        EXPECT_EQ(asked.filter, (std::vector<std::wstring>{L"MP3 Files", L"*.mp3", L"OGG Files", L"*.ogg", L"WAV Files", L"*.wav"}));
    }
    {
        CFileDialog dialog(TRUE);
        guard.dialogs->file_answers.push_back(win32::FileChoice{L"/x/take.wav", 2});
        ASSERT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.GetFileExt(), L"wav");
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);  // nothing scripted: cancelled
    }
}

TEST(Mfc, ClassesRegisteredTwiceAreFoundAgain) {
    LPCWSTR a = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, LoadCursorW(nullptr, IDC_ARROW));
    LPCWSTR b = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, LoadCursorW(nullptr, IDC_ARROW));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::wstring(a), std::wstring(b));
    WNDCLASSW wc{};
    ASSERT_TRUE(GetClassInfoW(nullptr, a, &wc));
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW));
    wc.lpszClassName = L"Karvelin UI View";
    EXPECT_TRUE(AfxRegisterClass(&wc));
    EXPECT_TRUE(AfxRegisterClass(&wc));  // already there: still fine
}
