#include "platform/win32/text.h"

#include <atomic>
#include <cwctype>
#include <string>

namespace {

thread_local DWORD last_error = ERROR_SUCCESS;
std::atomic<UINT> ansi_code_page{CP_UTF8};

UINT resolve(UINT code_page) { return code_page == CP_ACP ? ansi_code_page.load() : code_page; }

// The buffer checks of both conversions: false (with the error set) when they refuse the call.
bool buffers_ok(const void* src, int src_len, const void* dst, int dst_len) {
    if (src == nullptr || src_len == 0 || src_len < -1 || dst_len < 0 || (dst_len > 0 && dst == nullptr)) {
        last_error = ERROR_INVALID_PARAMETER;
        return false;
    }
    return true;
}

// The code page a conversion works in; 0 (with the error set) for one it does not know.
UINT supported_code_page(UINT code_page) {
    UINT cp = resolve(code_page);
    if (cp != CP_UTF8 && cp != CP_US_ASCII) {
        last_error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    return cp;
}

// A malformed byte's code in a file name's wide form.
constexpr char32_t escaped_byte_base = 0xDC00;

// Decodes UTF-8; malformed sequences become U+FFFD, one per offending byte, or with `escape_bytes`
// each offending byte's own escape code.
std::u32string decode_utf8(const unsigned char* s, std::size_t n, bool escape_bytes = false) {
    std::u32string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
        else { out.push_back(escape_bytes ? escaped_byte_base + c : 0xFFFD); ++i; continue; }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(escape_bytes ? escaped_byte_base + c : 0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

void encode_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The best-fit mapping that ASCII applies without WC_NO_BEST_FIT_CHARS: Latin-1 letters
// with diacritics lose them. 0 means no best fit.
char best_fit_ascii(char32_t cp) {
    static const char latin1[] =
        "AAAAAAACEEEEIIII" "DNOOOOOxOUUUUYTs"   // U+00C0..U+00DF
        "aaaaaaaceeeeiiii" "dnooooo/ouuuuyty";  // U+00E0..U+00FF
    if (cp >= 0xC0 && cp <= 0xFF) return latin1[cp - 0xC0];
    return 0;
}

template <typename Char>
int deliver(const std::basic_string<Char>& text, Char* dst, int dst_len) {
    if (dst_len == 0) return static_cast<int>(text.size());
    if (text.size() > static_cast<std::size_t>(dst_len)) {
        last_error = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    text.copy(dst, text.size());
    return static_cast<int>(text.size());
}

}  // namespace

DWORD GetLastError() { return last_error; }
void SetLastError(DWORD code) { last_error = code; }

UINT GetACP() { return ansi_code_page.load(); }
void SetACPForTesting(UINT code_page) { ansi_code_page = code_page; }

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int src_len, LPWSTR dst, int dst_len) {
    if (!buffers_ok(src, src_len, dst, dst_len)) return 0;
    if (flags != 0) {
        last_error = ERROR_INVALID_FLAGS;
        return 0;
    }
    UINT cp = supported_code_page(code_page);
    if (cp == 0) return 0;
    std::size_t n = src_len == -1 ? std::char_traits<char>::length(src) + 1 : static_cast<std::size_t>(src_len);
    const auto* bytes = reinterpret_cast<const unsigned char*>(src);
    std::wstring out;
    if (cp == CP_UTF8) {
        for (char32_t c : decode_utf8(bytes, n)) out.push_back(static_cast<wchar_t>(c));
    } else {
        for (std::size_t i = 0; i < n; ++i) out.push_back(bytes[i] < 0x80 ? bytes[i] : 0xFFFD);
    }
    return deliver(out, dst, dst_len);
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int src_len, LPSTR dst, int dst_len,
                        LPCSTR default_char, LPBOOL used_default) {
    if (!buffers_ok(src, src_len, dst, dst_len)) return 0;
    if ((flags & ~WC_NO_BEST_FIT_CHARS) != 0) {
        last_error = ERROR_INVALID_FLAGS;
        return 0;
    }
    UINT cp = supported_code_page(code_page);
    if (cp == 0) return 0;
    std::size_t n = src_len == -1 ? std::char_traits<wchar_t>::length(src) + 1 : static_cast<std::size_t>(src_len);
    std::string fallback = default_char ? std::string(default_char) : std::string("?");
    bool defaulted = false;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<char32_t>(src[i]);
        bool valid = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (cp == CP_UTF8) {
            if (valid) {
                encode_utf8(c, out);
            } else {
                out += fallback;
                defaulted = true;
            }
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (char fit = (flags & WC_NO_BEST_FIT_CHARS) ? 0 : best_fit_ascii(c); fit != 0) {
            out.push_back(fit);
        } else {
            out += fallback;
            defaulted = true;
        }
    }
    if (used_default) *used_default = defaulted ? TRUE : FALSE;
    return deliver(out, dst, dst_len);
}

namespace win32 {

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring from_utf8(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::wstring path_from_bytes(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    std::wstring out;
    for (char32_t c : decode_utf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true))
        out.push_back(static_cast<wchar_t>(c));
    return out;
}

std::string path_to_bytes(std::wstring_view path) {
    path = path.substr(0, path.find(L'\0'));
    std::string out;
    for (wchar_t w : path) {
        auto c = static_cast<char32_t>(w);
        if (c >= escaped_byte_base + 0x80 && c <= escaped_byte_base + 0xFF)
            out.push_back(static_cast<char>(c - escaped_byte_base));
        else if (c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF))
            encode_utf8(c, out);
        else
            out.push_back('?');
    }
    return out;
}

std::wstring upper_case(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return out;
}

bool equal_no_case(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && upper_case(a) == upper_case(b);
}

}  // namespace win32
