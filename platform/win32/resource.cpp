/*
 * Keeps a list of resource tables under one mutex and hands out module handles that are a fixed
 * base plus the table's index, with index 0 for the executable. FindResourceW walks a table
 * linearly and returns the matching entry's own address as the HRSRC. LoadResource, LockResource
 * and SizeofResource read the data pointer and size back from that entry. LoadStringW and
 * LoadIconW use the same tables. Until set_executable_resources runs, the executable's slot is
 * null and every lookup on it fails.
 */
#include "platform/win32/resource.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/text.h"

namespace {

struct Modules {
    std::mutex lock;
    std::vector<const win32::ResourceTable*> tables{nullptr};  // index 0: the executable's
};

Modules& modules() {
    static Modules* m = new Modules;
    return *m;
}

const std::uintptr_t kModuleBase = 0x50000;
HMODULE executable_module() { return reinterpret_cast<HMODULE>(kModuleBase); }

const win32::ResourceTable* table_of(HMODULE module) {
    if (!module) module = executable_module();
    // A handle below the base wraps to a huge unsigned index and fails the size check. The first
    // make_resource_module call makes the list size 2 and answers base + 1, which maps back to
    // index 1.
    auto index = reinterpret_cast<std::uintptr_t>(module) - kModuleBase;
    std::lock_guard<std::mutex> lk(modules().lock);
    if (index >= modules().tables.size()) return nullptr;
    return modules().tables[index];
}

// A name as a number (an id, or "#123"), if it is one.
bool as_id(LPCWSTR name, WORD& id) {
    if (IS_INTRESOURCE(name)) {
        id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        return true;
    }
    // A text name counts as an id only as '#' followed by digits alone. '#123' gives 123, while
    // '#', '#12a' and '#70000' (past 0xFFFF) stay names.
    if (name[0] != L'#' || !name[1]) return false;
    unsigned long v = 0;
    for (LPCWSTR p = name + 1; *p; ++p) {
        if (*p < L'0' || *p > L'9') return false;
        v = v * 10 + static_cast<unsigned long>(*p - L'0');
        if (v > 0xFFFF) return false;
    }
    id = static_cast<WORD>(v);
    return true;
}

bool same_name(LPCWSTR a, LPCWSTR b) {
    if (!a || !b) return false;
    WORD ia, ib;
    const bool na = as_id(a, ia), nb = as_id(b, ib);
    // If either side is an id, both must be ids and be equal. So '#128' matches
    // MAKEINTRESOURCEW(128), but an id never matches a text name.
    if (na || nb) return na && nb && ia == ib;
    return win32::equal_no_case(a, b);
}

}  // namespace

namespace win32 {

void set_executable_resources(const ResourceTable& table) {
    std::lock_guard<std::mutex> lk(modules().lock);
    modules().tables[0] = &table;
}

HMODULE make_resource_module(const ResourceTable& table) {
    std::lock_guard<std::mutex> lk(modules().lock);
    modules().tables.push_back(&table);
    return reinterpret_cast<HMODULE>(kModuleBase + modules().tables.size() - 1);
}

}  // namespace win32

HMODULE GetModuleHandleW(LPCWSTR name) {
    if (name) {
        SetLastError(126);  // ERROR_MOD_NOT_FOUND
        return nullptr;
    }
    return executable_module();
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    const auto* t = table_of(module);
    if (t && name && type) {
        for (std::size_t i = 0; i < t->resource_count; ++i) {
            const auto& r = t->resources[i];
            if (same_name(r.name, name) && same_name(r.type, type)) return reinterpret_cast<HRSRC>(const_cast<win32::EmbeddedResource*>(&r));
        }
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    if (!resource) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Embedded data is always loaded: the handle is the data itself.
    return const_cast<unsigned char*>(reinterpret_cast<const win32::EmbeddedResource*>(resource)->data);
}

LPVOID LockResource(HGLOBAL loaded) { return loaded; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
    if (!resource) return 0;
    return static_cast<DWORD>(reinterpret_cast<const win32::EmbeddedResource*>(resource)->size);
}

BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
    const auto* t = table_of(instance);
    if (!buffer) return 0;
    if (t) {
        for (std::size_t i = 0; i < t->string_count; ++i) {
            if (t->strings[i].id != id) continue;
            const std::wstring_view text(t->strings[i].text);
            if (size == 0) {
                *reinterpret_cast<LPCWSTR*>(buffer) = t->strings[i].text;
                return static_cast<int>(text.size());
            }
            // With size 5 and a text of 8 characters, 4 characters and a terminator are copied and
            // 4 is answered.
            const int n = std::min<int>(static_cast<int>(text.size()), size - 1);
            std::copy_n(text.data(), n, buffer);
            buffer[n] = 0;
            return n;
        }
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    if (size > 0) buffer[0] = 0;
    return 0;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    HRSRC r = FindResourceW(instance, name, RT_GROUP_ICON);
    // A missing group icon falls back to a PNG resource of the same name. The result is null if
    // neither exists.
    if (!r) r = FindResourceW(instance, name, L"PNG");
    // The icon is the resource itself: the window driver reads its bytes.
    return reinterpret_cast<HICON>(r);
}
