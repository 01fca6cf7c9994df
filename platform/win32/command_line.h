// Splitting a command line into words by the Windows rules (those of the C runtime):
// white space separates words outside quotes; 2n backslashes before a quote give n backslashes
// and the quote opens or closes a quoted stretch; 2n+1 backslashes before a quote give n
// backslashes and a literal quote; other backslashes are literal; inside a quoted stretch a doubled
// quote gives one literal quote; an empty quoted stretch is an empty word.
#pragma once

#include <string>
#include <vector>

std::vector<std::wstring> split_winmain(const std::wstring& command_line);
std::vector<std::string> split_winmain(const std::string& command_line);
// The command line that split_winmain splits into `words` again: words with blanks or quotes
// (and empty ones) quoted, with the backslashes before a quote doubled.
std::wstring join_winmain(const std::vector<std::wstring>& words);
std::string join_winmain(const std::vector<std::string>& words);
