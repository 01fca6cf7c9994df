// Turns a play, edit or record command (keyword, options and file names, then effects) into its
// TaskParameters. What it refuses is thrown as kv_error to the sender, before any job exists.
#pragma once

#include <sox.h>

#include <memory>
#include <string>

#include "engine/task_parameters.h"

std::shared_ptr<TaskParameters> parse_command(const std::wstring& command);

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
