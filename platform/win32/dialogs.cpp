/*
 * Routes MessageBoxW and the file dialogs to one process-wide DialogService, held in a shared
 * pointer under a mutex. Each call copies that pointer first, so a service replaced by
 * set_dialog_service while a dialog is open stays alive until the call returns. choose checks the
 * caller's buffer, asks the service, then writes the path, its terminator, the filter index and
 * the name and extension offsets back into the OPENFILENAMEW. ScriptedDialogs records every
 * request before popping its oldest scripted answer.
 */
#include "platform/win32/dialogs.h"

#include <algorithm>
#include <mutex>

namespace win32 {
namespace {
struct Current {
    std::mutex lock;
    std::shared_ptr<DialogService> service;
};
// Allocated once and never deleted, so the holder still exists during static destruction.
Current& current() {
    static Current* c = new Current;
    return *c;
}
std::shared_ptr<DialogService> service() {
    std::lock_guard<std::mutex> lk(current().lock);
    return current().service;
}

// A path needs size + 1 characters of room. For example L"C:\\docs\\a.txt" has 13 characters, so
// nMaxFile must be at least 14; the last slash is at 7, so nFileOffset is 8, and the last dot is
// at 9, so nFileExtension is 10. A dot that comes before the name, as in a folder name, gives 0.
BOOL choose(bool save, LPOPENFILENAMEW ofn) {
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
    auto s = service();
    if (!s) return FALSE;
    auto choice = s->choose_file(save, *ofn);
    if (!choice || choice->path.size() + 1 > ofn->nMaxFile) return FALSE;
    std::copy(choice->path.begin(), choice->path.end(), ofn->lpstrFile);
    ofn->lpstrFile[choice->path.size()] = 0;
    ofn->nFilterIndex = choice->filter_index;
    const auto slash = choice->path.find_last_of(L"/\\");
    const std::size_t name = slash == std::wstring::npos ? 0 : slash + 1;
    const auto dot = choice->path.find_last_of(L'.');
    ofn->nFileOffset = static_cast<WORD>(name);
    ofn->nFileExtension = static_cast<WORD>(dot == std::wstring::npos || dot < name ? 0 : dot + 1);
    return TRUE;
}
}  // namespace

// The request is recorded even when no answer is scripted, so tests can check boxes that answered
// 0.
int ScriptedDialogs::message_box(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    boxes.push_back(Box{owner, text, caption, type});
    if (box_answers.empty()) return 0;
    int a = box_answers.front();
    box_answers.pop_front();
    return a;
}

// The filter is read as zero-terminated strings until an empty one, and a null initial folder is
// stored as an empty string.
std::optional<FileChoice> ScriptedDialogs::choose_file(bool save, const OPENFILENAMEW& ofn) {
    FileRequest r{save, ofn.Flags, ofn.nFilterIndex, ofn.lpstrInitialDir ? ofn.lpstrInitialDir : L"", {}};
    for (LPCWSTR p = ofn.lpstrFilter; p && *p; p += wcslen(p) + 1) r.filter.emplace_back(p);
    file_requests.push_back(std::move(r));
    if (file_answers.empty()) return std::nullopt;
    auto a = file_answers.front();
    file_answers.pop_front();
    return a;
}

void set_dialog_service(std::shared_ptr<DialogService> s) {
    std::lock_guard<std::mutex> lk(current().lock);
    current().service = std::move(s);
}

}  // namespace win32

// Null text becomes empty and a null caption becomes "Error" before the service is called.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    auto s = win32::service();
    if (!s) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    return s->message_box(owner, text ? text : L"", caption ? caption : L"Error", type);
}

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) { return win32::choose(false, ofn); }
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) { return win32::choose(true, ofn); }
