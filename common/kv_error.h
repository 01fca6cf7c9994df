// The program's one exception type. The message and the place of the throw ride on
// boost.exception's error information; kv_error itself holds nothing.
#pragma once

#include <exception>
#include <string>

#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/locale/format.hpp>
#include <boost/locale/message.hpp>

using tag_common = boost::error_info<struct tag_common_, std::wstring>;
using tag_throw_function = boost::error_info<struct tag_throw_function_, const wchar_t*>;
using tag_throw_file = boost::error_info<struct tag_throw_file_, const wchar_t*>;
using tag_throw_line = boost::error_info<struct tag_throw_line_, int>;

// boost.exception prints error information for diagnostics; wide texts need their own printer.
std::string to_string(const tag_common& info);
std::string to_string(const tag_throw_function& info);
std::string to_string(const tag_throw_file& info);

struct kv_error : virtual std::exception, virtual boost::exception {
    virtual std::wstring message() const;
    virtual std::wstring where() const;
    // Handlers that only know std::exception see this text; the message is reached through message().
    const char* what() const noexcept override { return "Unknown exception"; }
};

// What the exception being handled is, readable: a kv_error's message and its location
// (kv_error::where); a standard exception's text, shown with its type's readable name when the
// text is only the base class's default ("std::exception") or a mangled type name; for anything
// else the readable name of its type. `where` is empty but for a kv_error.
struct ExceptionReport {
    std::wstring text;
    std::wstring where;
};
ExceptionReport describe_current_exception();

// Logs one of the program's own errors as every layer logs them: its message, then where it was
// thrown.
void log_error(const kv_error& error);

// For a catch handler of a thread that must not let an exception escape: logs the exception being
// handled (a kv_error's message and then its location; a standard exception's text; else
// unknown_text) and answers the text that describes it.
std::wstring log_current_exception(const wchar_t* unknown_text);

// For the catch handler of an entry point (a window's handler, a timer's procedure, the start):
// logs the exception being handled as "`where` - std::exception( text )" (the text alone when
// `where` is null), with the text that describe_current_exception gives and the line cut to
// `line_limit` characters (a handler whose line has a fixed size), then, for a kv_error, where it
// was thrown. Answers the line.
std::wstring log_current_exception_at(const wchar_t* where, std::size_t line_limit = std::wstring::npos);

namespace kv_detail {
// The signature text of a throwing function, widened once per throw site and kept for the process.
const wchar_t* intern_signature(const char* pretty_function);
}  // namespace kv_detail

// Message texts. kv_text looks a literal up in the global locale's catalogue (the literal itself
// when there is none); kv_format also fills the numbered placeholders ("{1}", "{2}", ...).
inline std::wstring kv_text(const wchar_t* literal) { return boost::locale::translate(literal).str(); }

template <typename... Args>
std::wstring kv_format(const wchar_t* text, const Args&... args) {
    boost::locale::wformat f(boost::locale::translate(text));
    ((f % args), ...);
    return f.str();
}

#define KV_WIDEN_(x) L##x
#define KV_WIDEN(x) KV_WIDEN_(x)

// Throws a kv_error whose message is `text` (a std::wstring or wide literal), with the
// throwing function's signature, the source file's name without folders and `line` as the line
// that the error names: a throw whose logged line is fixed data of its own.
#define KV_THROW_AT(line, text)                                                               \
    throw ::kv_error() << ::tag_common(std::wstring(text))                                    \
                       << ::tag_throw_function(::kv_detail::intern_signature(__PRETTY_FUNCTION__)) \
                       << ::tag_throw_file(KV_WIDEN(__FILE_NAME__)) << ::tag_throw_line(line)

// The same, naming the line of the throw itself.
#define KV_THROW(text) KV_THROW_AT(__LINE__, text)
