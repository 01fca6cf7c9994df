// Window classes: registration, and the class behind a name or an atom. See platform/win32/window.h.
#include "platform/win32/text.h"
#include "platform/win32/window_internal.h"

namespace {

// Null folds as an empty string, and registration and lookup both fold names here, so a class is
// found under any spelling that win32::upper_case maps to the same key.
std::wstring fold(LPCWSTR s) { return win32::upper_case(s ? s : L""); }

}  // namespace

using namespace win32::detail;

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Atom-style names are keyed as "#" plus their number, so 5 gives "#5". Lookups by atom go
    // through t.atoms, so the class is found later by the atom returned below, not by the number
    // 5.
    std::wstring key = IS_INTRESOURCE(wc->lpszClassName) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(wc->lpszClassName))
                                                          : fold(wc->lpszClassName);
    std::lock_guard<std::mutex> lk(table_lock());
    auto& t = table();
    // A second registration under the same key fails and leaves the first class untouched.
    if (t.classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto e = std::make_unique<ClassEntry>();
    e->wc = *wc;
    // The entry keeps its own copy of the name, and wc.lpszClassName is pointed at it so it does
    // not depend on the caller's buffer. The entry sits behind a unique_ptr, so the string does
    // not move when the map rebalances.
    e->name = IS_INTRESOURCE(wc->lpszClassName) ? key : std::wstring(wc->lpszClassName);
    e->wc.lpszClassName = e->name.c_str();
    // The menu name string is not copied, so the stored class reports none.
    e->wc.lpszMenuName = nullptr;
    // Atoms are handed out upward from 0xC000, one per successful registration. An unregistered
    // atom is not handed out again.
    ATOM atom = t.next_atom++;
    t.atoms[atom] = key;
    t.classes[key] = std::move(e);
    return atom;
}

namespace win32::detail {
// The class behind a name (or an atom written as a name).
ClassEntry* find_class_locked(LPCWSTR name) {
    // The caller holds table_lock(). An atom unknown to t.atoms gives null before any class
    // lookup.
    auto& t = table();
    std::wstring key;
    if (IS_INTRESOURCE(name)) {
        auto it = t.atoms.find(static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name)));
        if (it == t.atoms.end()) return nullptr;
        key = it->second;
    } else {
        key = fold(name);
    }
    auto it = t.classes.find(key);
    return it == t.classes.end() ? nullptr : it->second.get();
}
}  // namespace win32::detail

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
    std::lock_guard<std::mutex> lk(table_lock());
    auto* e = find_class_locked(class_name);
    if (!e) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // While any window in the table still has this class, the class stays registered.
    for (auto& [h, w] : table().windows)
        if (fold(w->class_name.c_str()) == fold(e->name.c_str())) {
            SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
            return FALSE;
        }
    // The key is computed before the erase below, because e->name is destroyed with the entry.
    // Every atom mapping to the key is dropped too.
    std::wstring key = fold(e->name.c_str());
    for (auto it = table().atoms.begin(); it != table().atoms.end();)
        it = it->second == key ? table().atoms.erase(it) : std::next(it);
    table().classes.erase(key);
    return TRUE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR class_name, LPWNDCLASSW out) {
    if (!out || !class_name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lk(table_lock());
    auto* e = find_class_locked(class_name);
    if (!e) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *out = e->wc;
    // The copy's lpszClassName points into the entry, so it stays valid only until the class is
    // unregistered.
    return TRUE;
}
