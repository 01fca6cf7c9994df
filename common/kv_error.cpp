#include "common/kv_error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <typeinfo>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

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

namespace {

// A mangled type name as its source spells it ("boost::wrapexcept<...>"); none for text that is
// words or does not demangle.
std::optional<std::wstring> demangled(const char* mangled) {
    if (mangled[0] == '\0' || std::strchr(mangled, ' ') != nullptr) return std::nullopt;
    int status = -1;
    char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::optional<std::wstring> text;
    if (status == 0 && name != nullptr) text = win32::from_utf8(name);
    std::free(name);
    return text;
}

// A type's name as its source spells it, else as the compiler gives it.
std::wstring readable_name(const char* mangled) {
    std::optional<std::wstring> name = demangled(mangled);
    return name ? *name : win32::from_utf8(mangled);
}

}  // namespace

ExceptionReport describe_current_exception() {
    try {
        throw;
    } catch (const kv_error& e) {
        return {e.message(), e.where()};
    } catch (const std::exception& e) {
        const char* what = e.what();
        if (std::optional<std::wstring> name = demangled(what)) return {*name, {}};
        // The base class's own text names no fault: the type does.
        if (std::strcmp(what, "std::exception") == 0 || what[0] == '\0')
            return {readable_name(typeid(e).name()), {}};
        return {to_wide(what), {}};
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return {type != nullptr ? readable_name(type->name()) : L"an exception of no known type", {}};
    }
}

void log_error(const kv_error& error) {
    write_log(error.message());
    write_log(error.where());
}

std::wstring log_current_exception(const wchar_t* unknown_text) {
    try {
        throw;
    } catch (const kv_error& e) {
        log_error(e);
        return e.message();
    } catch (const std::exception&) {
        std::wstring text = describe_current_exception().text;
        write_log(text);
        return text;
    } catch (...) {
        write_log(unknown_text);
        return unknown_text;
    }
}

std::wstring log_current_exception_at(const wchar_t* where, std::size_t line_limit) {
    const ExceptionReport report = describe_current_exception();
    std::wstring line = where != nullptr ? std::wstring(where) + L" - std::exception( " + report.text + L" )" : report.text;
    if (line.size() > line_limit) line.resize(line_limit);
    write_log(line);
    if (!report.where.empty()) write_log(report.where);
    return line;
}
