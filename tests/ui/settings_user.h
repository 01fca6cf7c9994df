// A user of the settings dialog: what the user does is posted ahead and taken by the modal loop of
// the settings dialog that runs next, which it works with the mouse (each press handled before the
// next step) and by giving controls values as the page's own controls do. When the posted step
// comes before the dialog is there, it is tried again every 50 ms for five seconds. A dialog that
// the user's steps leave open is closed (as its Cancel) and noted, so that a test fails instead of
// waiting.
//
// Header only: include it from this folder's tests.
#pragma once

#include <functional>
#include <string>

#include "platform/htmlayout/htmlayout.h"
#include "platform/mfc/afxwin.h"
#include "tests/support/shell_fixtures.h"
#include "ui/setting_box.h"

namespace testing_support {

class SettingsUser {
public:
    bool found = false;      // a settings dialog ran and the user acted on it
    bool left_open = false;  // the steps did not end it

    // `act` gets the dialog's page view.
    explicit SettingsUser(std::function<void(HWND view)> act) : act_(std::move(act)) {
        helper_ = helper_window<&SettingsUser::procedure>(L"DorvexSettingsUser", this);
        PostMessageW(helper_, act_message, 0, 0);
    }
    ~SettingsUser() { DestroyWindow(helper_); }
    SettingsUser(const SettingsUser&) = delete;
    SettingsUser& operator=(const SettingsUser&) = delete;

    // Runs the settings dialog over `settings` (with the user posted ahead); DoModal's answer.
    static INT_PTR run(main_settings& settings) {
        CSettingBoxFrame dialog(settings);
        return dialog.DoModal();
    }

    static HELEMENT element(HWND view, const std::string& id) {
        return MessageBoxUser::select(view, ("#" + id).c_str());
    }
    // The main button pressed and released over the middle of the element, handled at once.
    static void click(HWND view, HELEMENT he) {
        RECT r{};
        HTMLayoutGetElementLocation(he, &r, VIEW_RELATIVE | BORDER_BOX);
        const LPARAM at =
            MAKELPARAM(static_cast<WORD>((r.left + r.right) / 2), static_cast<WORD>((r.top + r.bottom) / 2));
        for (UINT message : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP})
            SendMessageW(view, message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, at);
    }

private:
    static constexpr UINT act_message = WM_USER + 310;
    static constexpr UINT check_message = WM_USER + 311;
    static constexpr UINT_PTR retry_timer = 1;
    static constexpr int most_tries = 100;

    static LRESULT procedure(HWND h, UINT m, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<SettingsUser*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self != nullptr && (m == act_message || (m == WM_TIMER && w == retry_timer))) self->act();
        if (self != nullptr && m == check_message && IsWindow(reinterpret_cast<HWND>(w))) {
            self->left_open = true;
            SendMessageW(reinterpret_cast<HWND>(w), WM_CLOSE, 0, 0);
        }
        return DefWindowProcW(h, m, w, l);
    }

    void act() {
        KillTimer(helper_, retry_timer);
        HWND dialog = GetActiveWindow();
        if (dynamic_cast<CSettingBoxFrame*>(CWnd::FromHandle(dialog)) == nullptr) {
            if (++tries_ < most_tries) SetTimer(helper_, retry_timer, 50, nullptr);
            return;
        }
        found = true;
        act_(GetWindow(dialog, GW_CHILD));
        PostMessageW(helper_, check_message, reinterpret_cast<WPARAM>(dialog), 0);
    }

    std::function<void(HWND)> act_;
    HWND helper_;
    int tries_ = 0;
};

}  // namespace testing_support
