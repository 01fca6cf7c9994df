// Text in the ANSI code page and the program's folders.
#pragma once

#include <string>

std::wstring to_wide(const std::string& text);
std::string to_ansi(const std::wstring& text);
// A narrow path that the narrow file functions can open: the exact ANSI form, else the short form
// of an existing path, else the lossy conversion.
std::string to_ansi_path(const wchar_t* path);

std::wstring get_module_directory();
std::wstring get_data_directory();

// The product name, part of the data folder's name. A constant, so that it is there before any
// global object's constructor reads it.
inline constexpr wchar_t product_name[] = L"Dorvex";
