// The option parser of play, edit and record commands.
#pragma once

#include <memory>
#include <string>

#include "engine/task_parameters.h"

// Parses a play, edit or record command into its parameters; kv_error for what it refuses.
std::shared_ptr<TaskParameters> parse_command(const std::wstring& command);
