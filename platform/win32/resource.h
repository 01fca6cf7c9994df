// Resources of a module: data found by name and type (FindResourceW and the calls after it), the
// string table (LoadStringW) and icons. The program's own resources are the files of resources/,
// embedded at build time (cmake/resources.cmake): a file's name without its ending is the
// resource's name, a name of digits alone a numeric id; ".html" files are RT_HTML, every other
// ending is a type of that name in capitals (".png": "PNG"). Names and types compare without
// regard to case, and "#128" names the id 128. ".ico" files are icons (RT_GROUP_ICON).
#pragma once

#include <cstddef>

#include "platform/win32/window.h"

inline LPCWSTR const RT_ICON = MAKEINTRESOURCEW(3);
inline LPCWSTR const RT_DIALOG = MAKEINTRESOURCEW(5);
inline LPCWSTR const RT_STRING = MAKEINTRESOURCEW(6);
inline LPCWSTR const RT_RCDATA = MAKEINTRESOURCEW(10);
inline LPCWSTR const RT_GROUP_ICON = MAKEINTRESOURCEW(14);
inline LPCWSTR const RT_HTML = MAKEINTRESOURCEW(23);

inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// A null module is the executable's. Null (ERROR_RESOURCE_NAME_NOT_FOUND) when there is no such
// resource.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL loaded);
// Copies string `id` (at most size - 1 characters and a terminator) and answers its length; with
// size 0 stores a read-only pointer to the whole string in *buffer instead. 0 when there is none.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);
// An icon resource (RT_GROUP_ICON, or a PNG image of the same name); null when there is none.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
// Null name: the executable's module.
HMODULE GetModuleHandleW(LPCWSTR name);

namespace win32 {

struct EmbeddedResource {
    LPCWSTR name;  // a name, or MAKEINTRESOURCEW(id)
    LPCWSTR type;  // a type name, or MAKEINTRESOURCEW(id)
    const unsigned char* data;
    std::size_t size;
};

struct EmbeddedString {
    UINT id;
    LPCWSTR text;
};

struct ResourceTable {
    const EmbeddedResource* resources;
    std::size_t resource_count;
    const EmbeddedString* strings;
    std::size_t string_count;
};

// Makes the table the executable's resources (those of GetModuleHandleW(nullptr)).
void set_executable_resources(const ResourceTable& table);
// A module of its own over a table (kept by reference: it must outlive the module).
HMODULE make_resource_module(const ResourceTable& table);

}  // namespace win32

// The files of resources/ and the program's string table, generated at build time into the
// library dorvex_resources; main hands them to win32::set_executable_resources.
const win32::ResourceTable& dorvex_embedded_resources();
