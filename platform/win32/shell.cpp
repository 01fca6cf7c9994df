/*
 * Provides the executable's path, path trimming and the local application data folder on a system
 * whose file names are bytes, converting between bytes and wide text at each boundary. Item lists
 * are single CoTaskMemAlloc blocks holding one zero-terminated wide path. They are built by
 * item_list and read back by SHGetPathFromIDListEx. path_from_item_list and read_link retry with
 * larger buffers until the whole text fits.
 */
#include "platform/win32/shell.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <sys/stat.h>

#include "platform/win32/com.h"
#include "platform/win32/text.h"

namespace {

// The file system's names are bytes: their wide form keeps them exact (win32::path_from_bytes).
std::wstring widen(const std::string& s) { return win32::path_from_bytes(s); }

std::string narrow(const wchar_t* w) { return win32::path_to_bytes(w); }

bool is_separator(wchar_t c) { return c == L'/' || c == L'\\'; }

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    if (module != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const std::string raw = win32::read_link("/proc/self/exe");
    if (raw.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::wstring path = widen(raw);
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A path of 10 characters with size 8 copies 7 characters and the zero and answers 8. That
    // answer equals size, which tells the caller the path was cut.
    if (path.size() >= size) {
        path.copy(buffer, size - 1);
        buffer[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    path.copy(buffer, path.size());
    buffer[path.size()] = L'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

BOOL PathRemoveFileSpecW(LPWSTR path) {
    if (path == nullptr) return FALSE;
    std::size_t len = std::wcslen(path);
    std::size_t last = std::wstring::npos;
    for (std::size_t i = 0; i < len; ++i)
        if (is_separator(path[i])) last = i;
    if (last == std::wstring::npos) {
        // A bare name: nothing of a folder is left.
        if (len == 0) return FALSE;
        path[0] = L'\0';
        return TRUE;
    }
    // The root keeps its separator.
    std::size_t cut = last == 0 ? 1 : last;
    // '/usr/bin' becomes '/usr' and '/usr' becomes '/'. '/' alone has nothing to cut and answers
    // FALSE. A trailing separator is itself what gets removed, so 'a/' becomes 'a'.
    if (cut >= len) return FALSE;
    path[cut] = L'\0';
    return TRUE;
}

DWORD GetShortPathNameW(LPCWSTR long_path, LPWSTR, DWORD) {
    if (long_path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    struct stat st;
    // The path only decides the error code; no short name is ever written.
    SetLastError(stat(narrow(long_path).c_str(), &st) == 0 ? ERROR_NOT_SUPPORTED : ERROR_FILE_NOT_FOUND);
    return 0;
}

// Declared with one character, but item_list allocates it to the path's full length plus its zero.
struct ITEMIDLIST {
    wchar_t path[1];  // zero-terminated, allocated to its length
};

namespace {

// A new item list holding `path`; null when no memory is left.
PIDLIST_ABSOLUTE item_list(const std::wstring& path) {
    auto* block = static_cast<ITEMIDLIST*>(CoTaskMemAlloc((path.size() + 1) * sizeof(wchar_t)));
    if (block == nullptr) return nullptr;
    path.copy(block->path, path.size());
    block->path[path.size()] = L'\0';
    return block;
}

}  // namespace

HRESULT SHGetSpecialFolderLocation(HWND, int folder, PIDLIST_ABSOLUTE* list) {
    if (list == nullptr) return E_INVALIDARG;
    *list = nullptr;
    if (folder != CSIDL_LOCAL_APPDATA) return E_INVALIDARG;
    std::string dir;
    // An empty variable counts as unset. Trailing slashes are trimmed afterwards, leaving '/'
    // itself intact.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        dir = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        dir = std::string(home) + "/.local/share";
    } else {
        return E_FAIL;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    *list = item_list(widen(dir));
    return *list != nullptr ? S_OK : E_OUTOFMEMORY;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
    return SHGetPathFromIDListEx(list, path, MAX_PATH, GPFIDL_DEFAULT);
}

BOOL SHGetPathFromIDListEx(PCIDLIST_ABSOLUTE list, PWSTR path, DWORD size, GPFIDL_FLAGS) {
    if (list == nullptr || path == nullptr || size == 0) return FALSE;
    std::size_t len = std::wcslen(list->path);
    // With size 4, a path of 3 characters fits and one of 4 does not.
    if (len >= size) {
        path[0] = L'\0';
        return FALSE;
    }
    std::wmemcpy(path, list->path, len + 1);
    return TRUE;
}

PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path) {
    // An empty path gives no list rather than one holding an empty text.
    if (path == nullptr || *path == L'\0') return nullptr;
    return item_list(path);
}

void ILFree(PIDLIST_RELATIVE list) { CoTaskMemFree(list); }

namespace win32 {

std::string read_link(const char* link) {
    std::string target(256, '\0');
    for (;;) {
        // readlink writes no terminator and fills the whole buffer when the target may have been
        // cut. So only a count below the size is taken as complete; otherwise the buffer doubles
        // from 256 and the call repeats.
        ssize_t n = readlink(link, target.data(), target.size());
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

std::wstring path_from_item_list(PCIDLIST_ABSOLUTE list) {
    if (list == nullptr) return std::wstring();
    // A list's path is shorter than some buffer: the loop ends.
    for (DWORD size = MAX_PATH;; size *= 2) {
        std::wstring path(size, L'\0');
        // The buffer is padded with zeros, so c_str() builds a new string that ends at the path's
        // own terminator. Sizes go 260, 520, 1040 and so on until the path fits.
        if (SHGetPathFromIDListEx(list, path.data(), size, GPFIDL_DEFAULT)) return path.c_str();
    }
}

}  // namespace win32
