// The system's message box and file dialogs, behind a service: the window driver shows real
// dialogs, tests script the answers. Without a service (no display) a message box fails (0) and
// a file dialog is cancelled.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/window.h"

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;

struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;  // pairs of description and pattern, each ended by a zero, then a zero
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;   // 1 for the first pair
    LPWSTR lpstrFile;     // in: the initial name; out: the chosen path
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
};
using LPOPENFILENAMEW = OPENFILENAMEW*;

// Shows a message box; answers IDOK, IDCANCEL, IDYES ... or 0 when it could not be shown.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// TRUE with the chosen path in lpstrFile (and the filter index), FALSE when cancelled. A path
// longer than nMaxFile - 1 characters is refused (FALSE): it is never cut short.
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn);

namespace win32 {

struct FileChoice {
    std::wstring path;
    DWORD filter_index;
};

class DialogService {
public:
    virtual ~DialogService() = default;
    virtual int message_box(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) = 0;
    // Nothing: cancelled.
    virtual std::optional<FileChoice> choose_file(bool save, const OPENFILENAMEW& ofn) = 0;
};

// Answers from scripts, oldest first, and records what was asked. An empty script answers 0
// (message box) or cancels (file dialog).
class ScriptedDialogs final : public DialogService {
public:
    struct Box {
        HWND owner;
        std::wstring text;
        std::wstring caption;
        UINT type;
    };
    struct FileRequest {
        bool save;
        DWORD flags;
        DWORD filter_index;
        std::wstring initial_dir;
        std::vector<std::wstring> filter;  // the description and pattern texts in order
    };
    std::deque<int> box_answers;
    std::deque<std::optional<FileChoice>> file_answers;
    std::vector<Box> boxes;
    std::vector<FileRequest> file_requests;

    int message_box(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override;
    std::optional<FileChoice> choose_file(bool save, const OPENFILENAMEW& ofn) override;
};

// The process's dialogs (null: none, as without a display).
void set_dialog_service(std::shared_ptr<DialogService> service);

}  // namespace win32
