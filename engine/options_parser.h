// Turns a play, edit or record command (keyword, options and file names, then effects) into its
// TaskParameters. What it refuses is thrown as kv_error to the sender, before any job exists.
#pragma once

#include <sox.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/task_parameters.h"

std::shared_ptr<TaskParameters> parse_command(const std::wstring& command);

// The number that the whole word spells (as wcstod reads it: "inf" and "nan" are numbers), or
// nullopt when the word is empty or holds anything more: the one way a command's words are read as
// numbers. "adjust" takes a word that is no number as 0 seconds; "analyze" refuses it.
std::optional<double> command_number(const std::wstring& word);

// What an analyze command asks for.
struct AnalyzeRequest {
    std::wstring path;
    double start = 0;   // seconds
    double length = 0;  // seconds, 0: to the end of the file
    unsigned blocks = 0;
};

// The request that the words after "analyze" spell (path, start, length, block count); kv_error
// naming the word that is refused: a start or length that is not a finite number of 0 or more, a
// block count that is not a whole number of 1 or more.
AnalyzeRequest parse_analyze(const std::vector<std::wstring>& words);

// The steps of parse_command, over libsox's option scanner positioned after the keyword.
void parse_files_options(std::shared_ptr<TaskParameters>& params, lsx_getopt_t& state);
// What ended the options in front of one file: a text that is not an option (or the end), or one
// of the options -d, -n and -p, which stand for a file themselves. The values are the letters.
enum class OptionsEnd : char { text = 0, default_device = 'd', null_file = 'n', pipe = 'p' };
OptionsEnd parse_grouped_option(std::shared_ptr<TaskParameters>& params, FileParameter* file, lsx_getopt_t& state);
void parse_effects_options(std::shared_ptr<TaskParameters>& params, lsx_getopt_t& state);
// The value of the item matching `text` (case-insensitive, exact or an unambiguous prefix);
// option_index names the long option in the refusal text.
int enum_option(const char* text, int option_index, const lsx_enum_item* items);
