// The dialog manager's keys: the thread's key state as it takes its key input; IsDialogMessageW
// turning Escape and Enter that the focused control does not ask for into the dialog's Cancel and
// OK; a modal dialog that gives its first control the keyboard and runs the dialog manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mfc/afxwin.h"
#include "tests/support/message_pump.h"
#include "tests/support/test_window.h"

using testing_support::pump_messages;
using testing_support::Windows;

namespace {

void post_key(UINT key) {
    win32::post_key_input(WM_KEYDOWN, key);
    win32::post_key_input(WM_KEYUP, key);
}

// A dialog with one control; once it runs, it presses the keys it was given, as a user would.
class KeyedDialog : public CDialog {
public:
    explicit KeyedDialog(std::vector<UINT> keys) : keys_(std::move(keys)) {}
    CStatic control;
    HWND control_window = nullptr;
    HWND focus_while_running = nullptr;

    BOOL OnInitDialog() override {
        control.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 50, 20), this, 10);
        control_window = control.m_hWnd;
        PostMessage(press_message);
        return TRUE;
    }

protected:
    static constexpr UINT press_message = WM_USER + 50;
    LRESULT OnPress(WPARAM, LPARAM) {
        focus_while_running = ::GetFocus();
        for (UINT k : keys_) post_key(k);
        return 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    std::vector<UINT> keys_;
};

BEGIN_MESSAGE_MAP(KeyedDialog, CDialog)
ON_MESSAGE(KeyedDialog::press_message, OnPress)
END_MESSAGE_MAP()

}  // namespace

TEST(KeyState, FollowsTheKeysAsTheThreadTakesThem) {
    Windows windows;
    HWND h = windows.create(WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100});
    SetActiveWindow(h);
    SetFocus(h);
    win32::post_key_input(WM_KEYDOWN, VK_SHIFT);
    EXPECT_GE(GetKeyState(static_cast<int>(VK_SHIFT)), 0) << "not before the thread takes it";
    pump_messages();
    EXPECT_LT(GetKeyState(static_cast<int>(VK_SHIFT)), 0);
    EXPECT_GE(GetKeyState(static_cast<int>(VK_CONTROL)), 0);
    win32::post_key_input(WM_KEYUP, VK_SHIFT);
    pump_messages();
    EXPECT_GE(GetKeyState(static_cast<int>(VK_SHIFT)), 0);
    EXPECT_EQ(GetKeyState(-1), 0);
    EXPECT_EQ(GetKeyState(4096), 0);
}

TEST(DialogKeys, EscapeAndEnterAreTheDialogsUnlessTheFocusedControlAsksForThem) {
    struct Case {
        const char* name;
        UINT message;
        UINT key;
        LRESULT control_wants;
        std::vector<WPARAM> commands;  // what the dialog gets
        bool control_gets_key;
    } cases[] = {
        {"Escape", WM_KEYDOWN, VK_ESCAPE, 0, {IDCANCEL}, false},
        {"Enter", WM_KEYDOWN, VK_RETURN, DLGC_WANTARROWS | DLGC_WANTTAB, {IDOK}, false},
        {"Escape asked for", WM_KEYDOWN, VK_ESCAPE, DLGC_WANTMESSAGE, {}, true},
        {"Enter asked for", WM_KEYDOWN, VK_RETURN, DLGC_WANTMESSAGE, {}, true},
        {"another key", WM_KEYDOWN, VK_DOWN, 0, {}, true},
        {"Escape's release", WM_KEYUP, VK_ESCAPE, 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Windows windows;
        windows.handler = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (m == WM_GETDLGCODE) return c.control_wants;
            return std::nullopt;
        };
        HWND dialog = windows.create(WS_POPUP | WS_VISIBLE, RECT{0, 0, 200, 100});
        HWND control = windows.create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 50, 20}, dialog);
        MSG m{control, c.message, c.key, 0, 0, {}, 0};
        EXPECT_TRUE(IsDialogMessageW(dialog, &m));
        std::vector<WPARAM> commands;
        for (const auto& r : windows.log.all) {
            if (r.message == WM_COMMAND && r.hwnd == dialog) commands.push_back(LOWORD(static_cast<DWORD_PTR>(r.wparam)));
        }
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(windows.log.wparams(c.message).size(), c.control_gets_key ? 1u : 0u);
    }
    // Another window's message is not the dialog's.
    Windows windows;
    HWND dialog = windows.create(WS_POPUP | WS_VISIBLE, RECT{0, 0, 200, 100});
    HWND other = windows.create(WS_POPUP | WS_VISIBLE, RECT{300, 0, 400, 100});
    MSG m{other, WM_KEYDOWN, VK_ESCAPE, 0, 0, {}, 0};
    EXPECT_FALSE(IsDialogMessageW(dialog, &m));
    EXPECT_TRUE(windows.log.only({WM_COMMAND, WM_KEYDOWN}).empty());
}

TEST(DialogKeys, AModalDialogGivesItsControlTheKeyboardAndEndsOnEscapeOrEnter) {
    struct Case {
        UINT key;
        INT_PTR answer;
    } cases[] = {{VK_ESCAPE, IDCANCEL}, {VK_RETURN, IDOK}};
    for (const Case& c : cases) {
        KeyedDialog dialog({c.key});
        EXPECT_EQ(dialog.DoModal(), c.answer);
        EXPECT_NE(dialog.focus_while_running, nullptr);
        EXPECT_EQ(dialog.focus_while_running, dialog.control_window) << "the keyboard goes to the first control";
        pump_messages();
        win32::reset_thread_messages();
    }
}
