#include "common/kv_error.h"

#include <cwchar>
#include <map>
#include <memory>
#include <mutex>

#include "common/conversions.h"
#include "common/logging.h"
#include "platform/win32/text.h"

std::string to_string(const tag_common& info) { return to_ansi(info.value()); }
std::string to_string(const tag_throw_function& info) { return info.value() ? to_ansi(info.value()) : "N/A"; }
std::string to_string(const tag_throw_file& info) { return info.value() ? to_ansi(info.value()) : "N/A"; }

std::wstring kv_error::message() const {
    if (const std::wstring* text = boost::get_error_info<tag_common>(*this)) return *text;
    return std::wstring();
}

std::wstring kv_error::where() const {
    const wchar_t* function = L"N/A";
    const wchar_t* file = L"N/A";
    int line = -1;
    if (const auto* f = boost::get_error_info<tag_throw_function>(*this)) function = *f;
    if (const auto* f = boost::get_error_info<tag_throw_file>(*this)) file = *f;
    if (const auto* l = boost::get_error_info<tag_throw_line>(*this)) line = *l;
    wchar_t buffer[1024];
    int n = std::swprintf(buffer, 1024, L"Function: %ls\nFile: %ls\nLine: %d", function, file, line);
    if (n < 0) buffer[1023] = L'\0';  // cut at the buffer's end
    return std::wstring(buffer);
}

namespace kv_detail {

const wchar_t* intern_signature(const char* pretty_function) {
    // Keyed by the literal's address: one entry per throw site, never freed.
    static std::mutex lock;
    static std::map<const char*, std::unique_ptr<std::wstring>> texts;
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = texts[pretty_function];
    if (!slot) slot = std::make_unique<std::wstring>(win32::from_utf8(pretty_function));
    return slot->c_str();
}

}  // namespace kv_detail

std::wstring log_current_exception(const wchar_t* unknown_text) {
    try {
        throw;
    } catch (const kv_error& e) {
        write_log(e.message());
        write_log(e.where());
        return e.message();
    } catch (const std::exception& e) {
        std::wstring text = to_wide(e.what());
        write_log(text);
        return text;
    } catch (...) {
        write_log(unknown_text);
        return unknown_text;
    }
}
