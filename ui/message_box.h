// The program's message box: a 450 × 230 dialog titled "Karvelin Dorvex" whose page
// ("messagebox") shows the title in its caption band, which moves the box, with a close box, a
// warning image, the message, the buttons "OK" and "Cancel" (or one button "Close") and the link
// "More information", which opens the log. Every message box of the
// program comes here through CAppViewApp::DoMessageBox.
#pragma once

#include <string>

#include "ui/layout_view.h"
#include "ui/page_dialog.h"

// The message as the page takes it: UTF-8 with its signature, the characters that mean markup
// escaped, its lines joined by "<br />" (empty lines dropped, so that breaks in a row give one).
std::string message_box_html(const std::wstring& message);

class CMessageBoxView : public CLayoutView<CMessageBoxView> {
public:
    BOOL on_event(HELEMENT he, HELEMENT target, UINT event_type, UINT_PTR reason) override;

    static constexpr const wchar_t* page_resource = L"messagebox";
    static constexpr const wchar_t* page_load_failure = L"CMessageBoxView::OnCreate->LoadHtmlResource(L\"messagebox\")";

    std::wstring message;
    // The box's type; 1 for a question with OK and Cancel.
    int type = 0;

private:
    friend class CLayoutView<CMessageBoxView>;
    // The message, the buttons; -1 when the page lacks an element that they need.
    int on_page_loaded();
};

class CMessageBoxFrame : public CPageDialog<CMessageBoxView> {
public:
    // `type` with the bit MB_OKCANCEL asks for the Cancel button.
    CMessageBoxFrame(const std::wstring& text, UINT type, CWnd* parent);
    // DoModal answers IDOK, IDCANCEL (also for the close box), or -1 when the box could not be
    // made (the page is missing or lacks an element it needs).

protected:
    // With desktop composition the frame reaches into the page.
    void on_view_created() override;
};
