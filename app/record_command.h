// The engine command that starts a recording: format options chosen by the target's extension
// from the settings, and the target quoted so that the engine's splitting gives it back exactly.
#pragma once

#include <string>

class main_settings;

// The file name's text from its last dot on; empty without a dot and for "." and "..".
std::wstring path_extension(const std::wstring& path);

// Upper case by the global locale's rules (boost.locale); plain ASCII upper case when the global
// locale was not made by boost.locale, or when the text holds a code that is no character (a
// name that is not UTF-8 keeps its bytes as such codes), which boost.locale refuses.
std::wstring upper_case(const std::wstring& text);

// "-r RATE -c CHANNELS" for ".WAV", with "-C COMPRESSION" for ".OGG" and ".MP3"; empty for any
// other extension (the recorder's own rate and channels then stay). `extension` is upper case.
std::wstring record_options(const std::wstring& extension, const main_settings& settings);

// The word in double quotes such that splitting by the Windows command-line rules gives it back
// unchanged: backslashes before a quote (or before the closing quote) are doubled, quotes escaped.
std::wstring quote_argument(const std::wstring& word);

// "record OPTIONS "PATH"": with no options two blanks stand before the path. A relative path that
// begins with '-' gets "./" in front, so that the engine cannot take it for an option.
std::wstring record_command(const std::wstring& options, const std::wstring& path);
