/*
 * Serves the page engine's "res-kv" requests from the program's resources, hit-tests frames whose
 * pages draw their own caption band and borders, and registers renamed copies of window classes.
 * load_resource_data hands any bytes it finds to the engine and answers what find_page_data
 * decided.
 */
#include "ui/layout_view.h"

#include "common/logging.h"
#include "platform/win32/resource.h"
#include "platform/win32/text.h"

namespace {

constexpr std::size_t address_buffer = 260;

}  // namespace

PageData find_page_data(HMODULE module, LPCWSTR address) {
    if (address == nullptr || *address == L'\0') return {LOAD_DISCARD, nullptr, 0};
    std::wstring copy(address);
    if (copy.size() > address_buffer - 1) copy.resize(address_buffer - 1);
    // The marker may sit anywhere in the address; an address without it is left to the engine,
    // answered LOAD_OK with no data.
    if (copy.find(L"res-kv") == std::wstring::npos) return {LOAD_OK, nullptr, 0};
    const std::size_t colon = copy.find(L':');
    std::wstring name = colon == std::wstring::npos ? std::wstring() : copy.substr(colon + 1);
    std::wstring type;
    // The last point splits name from type: "res-kv:meter_front.png" gives the name "meter_front"
    // and the type "png", and with no colon the name is empty.
    if (const std::size_t point = name.rfind(L'.'); point != std::wstring::npos) {
        type = name.substr(point + 1);
        name.resize(point);
    }
    LPCWSTR resource_type = type.empty() || win32::equal_no_case(type, L"HTML") ? RT_HTML : type.c_str();
    HRSRC found = FindResourceW(module, name.c_str(), resource_type);
    if (found == nullptr) return {LOAD_OK, nullptr, 0};
    HGLOBAL loaded = LoadResource(module, found);
    auto* bytes = loaded != nullptr ? static_cast<LPCBYTE>(LockResource(loaded)) : nullptr;
    const DWORD size = SizeofResource(module, found);
    if (bytes == nullptr || size == 0) return {LOAD_DISCARD, nullptr, 0};
    return {LOAD_OK, bytes, size};
}

LRESULT load_resource_data(HWND view, LPCWSTR address) {
    PageData page = find_page_data(AfxGetInstanceHandle(), address);
    if (page.data != nullptr) HTMLayoutDataReady(view, address, page.data, page.size);
    return page.answer;
}

LRESULT frame_hit_test(POINT point, int width, int height, int border, int caption_height) {
    const int x = point.x;
    const int y = point.y;
    // The last `border` columns and rows are the right and bottom borders.
    const bool left = x < border;
    // With width 100 and border 4, x from 96 to 99 is the right border; the corners take
    // precedence over the top, the bottom and the caption.
    const bool right = x >= width - border;
    if (y < border) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (y >= height - border) {
        if (left) return HTBOTTOMLEFT;
        if (right) return HTBOTTOMRIGHT;
        // In a window short enough for the caption band to reach the bottom border, the caption
        // wins there.
        return y < caption_height ? HTCAPTION : HTBOTTOM;
    }
    if (y < caption_height) return HTCAPTION;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    return HTCLIENT;
}

LRESULT dialog_hit_test(HWND dialog, POINT screen, int caption_height) {
    RECT window{};
    GetWindowRect(dialog, &window);
    if (!PtInRect(&window, screen)) return HTNOWHERE;
    const POINT at{screen.x - window.left, screen.y - window.top};
    // With border 0 no side or corner test can match inside the rectangle, so the answer is only
    // the caption or the client.
    return frame_hit_test(at, window.right - window.left, window.bottom - window.top, 0, caption_height);
}

LPCWSTR register_class_copy(LPCWSTR base, LPCWSTR name, HICON icon) {
    WNDCLASSW wc{};
    // Every field of the base class is kept except its name and, when one is given, its icon.
    if (base == nullptr || !GetClassInfoW(AfxGetInstanceHandle(), base, &wc)) return nullptr;
    wc.lpszClassName = name;
    if (icon != nullptr) wc.hIcon = icon;
    return AfxRegisterClass(&wc) ? name : nullptr;
}

namespace layout_view_detail {

void log_missing_element(const std::wstring& page_name, const std::wstring& what) {
    write_log(page_name + L" :: dom ( " + what + L" ) = nullptr");
}

}  // namespace layout_view_detail
