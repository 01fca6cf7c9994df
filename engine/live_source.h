// How a record job reaches the live recorder without the engine depending on the capture code.
#pragma once

#include <memory>

#include "engine/base_source.h"
#include "engine/task_parameters.h"

// Makes the live recorder for a command whose first input is "win7rec". The capture library fills
// it in; while it is empty a record job fails with the text "The live recorder is not available.".
using LiveSourceMaker = std::shared_ptr<BaseSource> (*)(const TaskParameters& parameters);
extern LiveSourceMaker make_live_source;
