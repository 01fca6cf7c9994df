// The program's log: one file, configured once, written through write_log only.
#pragma once

#include <string>

void init_logging(const std::wstring& path);

// Turns every entry off: for command-line tools that have no log file.
void disable_logging();

// Writes the text as one INFO entry, or, when it holds line feeds, as a framed block of
// trimmed lines. Never throws.
void write_log(const std::wstring& text, const char* source_file = nullptr, int source_line = -1);
