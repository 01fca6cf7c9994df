/*
 * Builds and runs the program's message box. message_box_html turns the text into escaped UTF-8
 * markup split at line breaks. The frame stores the text and a folded type in its view before the
 * window exists; the page's load then fills in the message, the icon and the buttons, and
 * on_view_created picks the page's media type by desktop composition. Clicks end the modal loop
 * with IDOK or IDCANCEL, the close box closes the frame, and the link "logfile" opens the log.
 */
#include "ui/message_box.h"

#include <exception>

#include "common/conversions.h"
#include "platform/win32/dwm.h"
#include "platform/win32/text.h"
#include "ui/app_view.h"
#include "ui/desktop_actions.h"

namespace {

constexpr int box_width = 450;
constexpr int box_height = 230;
// The bit that makes a box a question. The constructor folds any type that carries it into 1, so a
// question's other type bits, its icon bits included, are not kept.
constexpr UINT ask_for_cancel = MB_OKCANCEL;

// The line with the characters that mean markup written as references.
std::wstring escaped(const std::wstring& line) {
    // Each of the four special characters becomes its reference and anything else is copied, so
    // "a<b" gives "a&lt;b".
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
    // Empty segments are skipped, so "a\n\nb" gives "a<br />b", and a message that is empty or
    // only breaks gives no line at all.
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

// ---- CMessageBoxView ----

int CMessageBoxView::on_page_loaded() {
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
    // Anything but a question keeps one button, renamed "Close", which already has the focus.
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
        // Any other button answers FALSE, so this view does not take the click.
        const int result = which == L"ok-button" ? IDOK : which == L"cancel-button" ? IDCANCEL : 0;
        if (result == 0) return FALSE;
        end_dialog(result);
        return TRUE;
    }
    if (event_type == HYPERLINK_CLICK) {
        const wchar_t* href = source.get_attribute("href");
        // Only a link whose href is exactly "logfile" is taken. A failure to open the log is
        // logged, and the click is then reported as not handled.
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

CMessageBoxFrame::CMessageBoxFrame(const std::wstring& text, UINT type, CWnd* parent)
    : CPageDialog(box_width, box_height, L"Karvelin " + std::wstring(product_name), parent) {
    view().message = text;
    view().type = (type & ask_for_cancel) != 0 ? 1 : static_cast<int>(type);
}

void CMessageBoxFrame::on_view_created() {
    CMessageBoxView& page = view();
    BOOL composition = FALSE;
    if (SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition) {
        // The glass reaches 4 pixels in from the left, right and top, and 40 from the bottom.
        const MARGINS margins{4, 4, 4, 40};
        DwmExtendFrameIntoClientArea(m_hWnd, &margins);
        page.composited = true;
        // The media type lets the page's styles tell a composited, transparent window from a plain
        // one; composited records the same choice for the view.
        HTMLayoutSetMediaType(page, L"composition-supported");
        HTMLayoutSetOption(page, HTMLAYOUT_TRANSPARENT_WINDOW, TRUE);
    } else {
        page.composited = false;
        HTMLayoutSetMediaType(page, L"screen");
        HTMLayoutSetOption(page, HTMLAYOUT_TRANSPARENT_WINDOW, FALSE);
    }
}
