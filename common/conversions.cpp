#include "common/conversions.h"

#include <stdexcept>
#include <vector>

#include "common/kv_error.h"
#include "platform/win32/com.h"
#include "platform/win32/shell.h"
#include "platform/win32/text.h"

namespace {

[[noreturn]] void conversion_failed(const char* what) {
    throw std::runtime_error(std::string(what) + " failed with system error " + std::to_string(GetLastError()));
}

// Converts a whole zero-terminated path in CP_ACP without best fit; tells whether a default
// character had to stand in for one.
std::string path_bytes(const wchar_t* path, BOOL* used_default) {
    int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::vector<char> buffer(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, buffer.data(), size, nullptr, used_default);
    return std::string(buffer.data());
}

// The one way from narrow text to wide text: the text up to its first zero, in the given code page.
std::wstring widen(UINT code_page, const std::string& text) {
    std::string::size_type end = text.find('\0');
    std::string source = end == std::string::npos ? text : text.substr(0, end);
    if (source.empty()) return std::wstring();
    int src_len = static_cast<int>(source.size());
    std::vector<wchar_t> buffer(source.size() + 1);
    int n = MultiByteToWideChar(code_page, 0, source.data(), src_len, buffer.data(), static_cast<int>(buffer.size()));
    if (n == 0) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) conversion_failed("MultiByteToWideChar");
        n = MultiByteToWideChar(code_page, 0, source.data(), src_len, nullptr, 0);
        buffer.resize(static_cast<std::size_t>(n));
        n = MultiByteToWideChar(code_page, 0, source.data(), src_len, buffer.data(), n);
        if (n == 0) conversion_failed("MultiByteToWideChar");
    }
    std::wstring result(buffer.data(), static_cast<std::size_t>(n));
    return result.substr(0, result.find(L'\0'));
}

}  // namespace

std::wstring to_wide(const std::string& text) { return widen(CP_ACP, text); }

std::string to_ansi(const std::wstring& text) {
    std::wstring::size_type end = text.find(L'\0');
    std::wstring source = end == std::wstring::npos ? text : text.substr(0, end);
    if (source.empty()) return std::string();
    int src_len = static_cast<int>(source.size());
    std::vector<char> buffer(source.size() * 2 + 1);
    int n = WideCharToMultiByte(CP_ACP, 0, source.data(), src_len, buffer.data(), static_cast<int>(buffer.size()),
                                nullptr, nullptr);
    if (n == 0) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) conversion_failed("WideCharToMultiByte");
        n = WideCharToMultiByte(CP_ACP, 0, source.data(), src_len, nullptr, 0, nullptr, nullptr);
        buffer.resize(static_cast<std::size_t>(n));
        n = WideCharToMultiByte(CP_ACP, 0, source.data(), src_len, buffer.data(), n, nullptr, nullptr);
        if (n == 0) conversion_failed("WideCharToMultiByte");
    }
    std::string result(buffer.data(), static_cast<std::size_t>(n));
    return result.substr(0, result.find('\0'));
}

std::string to_ansi_path(const wchar_t* path) {
    if (path == nullptr) return std::string();
    // In a UTF-8 code page every name has its exact form: its own bytes, those of a name that is
    // not UTF-8 included (the wide form that the folder functions give keeps them).
    if (GetACP() == CP_UTF8) return win32::path_to_bytes(path);
    BOOL used_default = FALSE;
    std::string exact = path_bytes(path, &used_default);
    if (!used_default) return exact;
    DWORD length = GetShortPathNameW(path, nullptr, 0);
    if (length == 0) return exact;
    std::vector<wchar_t> short_path(length);
    if (GetShortPathNameW(path, short_path.data(), length) == 0) return exact;
    return path_bytes(short_path.data(), &used_default);
}

std::wstring get_module_directory() {
    // No limit of MAX_PATH: a cut path would name an ancestor folder, and the program would load
    // its libraries and start its reporter from there.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) KV_THROW(kv_text(L"The program's own folder cannot be found."));
        if (n < buffer.size()) break;
        buffer.resize(buffer.size() * 2);
    }
    PathRemoveFileSpecW(buffer.data());
    return buffer.data();
}

std::wstring get_data_directory() {
    PIDLIST_ABSOLUTE list = nullptr;
    HRESULT hr = SHGetSpecialFolderLocation(nullptr, CSIDL_LOCAL_APPDATA, &list);
    std::wstring folder;
    // As long as the path is: a data folder is never replaced by another one.
    if (SUCCEEDED(hr)) folder = win32::path_from_item_list(list);
    if (list != nullptr) CoTaskMemFree(list);
    if (folder.empty())
        KV_THROW(kv_text(L"The folder for the program's data cannot be found: neither XDG_DATA_HOME nor HOME is set."));
    return folder + L"/" + product_name;
}
