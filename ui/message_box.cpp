#include "ui/message_box.h"

#include <exception>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"
#include "platform/win32/dwm.h"
#include "platform/win32/launcher.h"
#include "platform/win32/text.h"
#include "ui/app_view.h"

namespace {

constexpr int box_width = 450;
constexpr int box_height = 230;
constexpr UINT ask_for_cancel = MB_OKCANCEL;

// The line with the characters that mean markup written as references.
std::wstring escaped(const std::wstring& line) {
    std::wstring out;
    for (wchar_t c : line) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string message_box_html(const std::wstring& message) {
    std::string html = "\xEF\xBB\xBF";
    bool first = true;
    std::size_t start = 0;
    while (start <= message.size()) {
        std::size_t end = message.find(L'\n', start);
        if (end == std::wstring::npos) end = message.size();
        if (end > start) {
            if (!first) html += "<br />";
            html += win32::to_utf8(escaped(message.substr(start, end - start)));
            first = false;
        }
        start = end + 1;
    }
    return html;
}

bool open_log_file() {
    std::wstring folder;
    try {
        folder = get_data_directory();
    } catch (const kv_error&) {
        // Without a data folder there is no log either.
        report_current_exception(L"open_log_file()", FailureNotice::logged);
        return false;
    }
    return win32::open_with_default_application(folder + L"/log.txt");
}

// ---- CMessageBoxView ----

BEGIN_MESSAGE_MAP(CMessageBoxView, CLayoutView<CMessageBoxView>)
ON_WM_CREATE()
END_MESSAGE_MAP()

int CMessageBoxView::OnCreate(LPCREATESTRUCT cs) {
    if (CWnd::OnCreate(cs) == -1) return -1;
    attach_page_handlers();
    if (!LoadHtmlResource(L"messagebox")) {
        write_log(L"CMessageBoxView::OnCreate->LoadHtmlResource(L\"messagebox\")");
        return -1;
    }
    bool ok = true;
    htmlayout::dom::element root = root_element(ok);
    if (type & MB_ICONINFORMATION) {
        htmlayout::dom::element logo = find_element(L"logo_img", ok, root);
        if (logo.is_valid()) logo.set_style_attribute("background-image", L"url(res-kv:icon_information.png)");
    }
    htmlayout::dom::element text = find_element(L"msg", ok, root);
    if (!text.is_valid()) return -1;
    const std::string html = message_box_html(message);
    HTMLayoutSetElementHtml(text, reinterpret_cast<const BYTE*>(html.data()), static_cast<DWORD>(html.size()),
                            SIH_REPLACE_CONTENT);
    htmlayout::dom::element ok_button = find_element(L"ok-button", ok, root);
    if (!ok_button.is_valid()) return -1;
    ok_button.set_state(STATE_FOCUS, 0);
    if (type != 1) {
        htmlayout::dom::element cancel_button = find_element(L"cancel-button", ok, root);
        if (!cancel_button.is_valid()) return -1;
        cancel_button.set_style_attribute("display", L"none");
        const std::wstring close = L"Close";
        HTMLayoutSetElementInnerText16(ok_button, close.c_str(), static_cast<UINT>(close.size()));
    }
    return 0;
}

BOOL CMessageBoxView::on_event(HELEMENT, HELEMENT target, UINT event_type, UINT_PTR) {
    htmlayout::dom::element source(target);
    if (event_type == BUTTON_CLICK) {
        const wchar_t* id = source.get_attribute("id");
        const std::wstring which = id != nullptr ? id : L"";
        if (which == L"close_box") {
            close_frame();
            return TRUE;
        }
        const int result = which == L"ok-button" ? IDOK : which == L"cancel-button" ? IDCANCEL : 0;
        if (result == 0) return FALSE;
        if (auto* box = dynamic_cast<CDialog*>(GetParent())) box->EndDialog(result);
        return TRUE;
    }
    if (event_type == HYPERLINK_CLICK) {
        const wchar_t* href = source.get_attribute("href");
        if (href == nullptr || std::wstring(href) != L"logfile") return FALSE;
        try {
            open_log_file();
            return TRUE;
        } catch (const std::exception&) {
            report_current_exception(L"CMessageBoxView::on_event()", FailureNotice::logged);
            return FALSE;
        }
    }
    return FALSE;
}

// ---- CMessageBoxFrame ----

BEGIN_MESSAGE_MAP(CMessageBoxFrame, CDialog)
ON_WM_CREATE()
ON_WM_NCHITTEST()
END_MESSAGE_MAP()

CMessageBoxFrame::CMessageBoxFrame(const std::wstring& text, UINT type, CWnd* parent) : CDialog(9, parent) {
    view_.message = text;
    view_.type = (type & ask_for_cancel) != 0 ? 1 : static_cast<int>(type);
}

int CMessageBoxFrame::OnCreate(LPCREATESTRUCT cs) {
    // The dialog keeps this place while it starts, so the framework centres it over its owner.
    SetWindowPos(nullptr, 0, 0, box_width, box_height, SWP_NOZORDER);
    SetWindowText((L"Karvelin " + std::wstring(product_name)).c_str());
    if (CDialog::OnCreate(cs) == -1) return -1;
    CRect client;
    GetClientRect(&client);
    if (!view_.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, client, this, 0)) return -1;
    BOOL composition = FALSE;
    if (SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition) {
        const MARGINS margins{4, 4, 4, 40};
        DwmExtendFrameIntoClientArea(m_hWnd, &margins);
        view_.composited = true;
        HTMLayoutSetMediaType(view_, L"composition-supported");
        HTMLayoutSetOption(view_, HTMLAYOUT_TRANSPARENT_WINDOW, TRUE);
    } else {
        view_.composited = false;
        HTMLayoutSetMediaType(view_, L"screen");
        HTMLayoutSetOption(view_, HTMLAYOUT_TRANSPARENT_WINDOW, FALSE);
    }
    return 0;
}

LRESULT CMessageBoxFrame::OnNcHitTest(CPoint point) { return dialog_hit_test(m_hWnd, point, view_.xp_caption_height); }
