// The program's log: one file, configured once, written through write_log only.
#pragma once

#include <string>

void init_logging(const std::wstring& path);

// The program's log file in its data folder (get_data_directory): the one place the program logs
// to, and the file that "Open log file" opens.
inline std::wstring log_file_in(const std::wstring& data_folder) { return data_folder + L"/log.txt"; }

// Turns every entry off: for command-line tools that have no log file.
void disable_logging();

// Writes the text as one INFO entry, or, when it holds line feeds, as a framed block of
// trimmed lines. Never throws.
void write_log(const std::wstring& text, const char* source_file = nullptr, int source_line = -1);
