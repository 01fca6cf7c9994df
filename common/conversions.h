// Text in the ANSI code page and the program's folders.
#pragma once

#include <string>

std::wstring to_wide(const std::string& text);
std::string to_ansi(const std::wstring& text);
// A narrow path that the narrow file functions can open: the exact ANSI form, else the short form
// of an existing path, else the lossy conversion. In the UTF-8 code page it is always exact: the
// name's own bytes, also for a name that is not UTF-8 (win32::path_to_bytes).
std::string to_ansi_path(const wchar_t* path);

// The program's own folder, whatever its length. kv_error when the system cannot tell it.
std::wstring get_module_directory();
// The per-user data folder ($XDG_DATA_HOME/Dorvex, else $HOME/.local/share/Dorvex), whatever its
// length and whether or not its name is UTF-8 (see to_ansi_path). kv_error naming what is missing
// when neither variable is set: no other folder ever stands in for it.
std::wstring get_data_directory();

// The product name, part of the data folder's name. A constant, so that it is there before any
// global object's constructor reads it.
inline constexpr wchar_t product_name[] = L"Dorvex";
