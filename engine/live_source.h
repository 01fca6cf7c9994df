// How a record job reaches the live recorder without the engine depending on the capture code:
// a program that records registers the recorder's maker in its main.
#pragma once

#include <functional>
#include <memory>

#include "engine/base_source.h"
#include "engine/task_parameters.h"

// Makes the live recorder for a command whose first input is "win7rec".
using LiveSourceMaker = std::function<std::shared_ptr<BaseSource>(const TaskParameters& parameters)>;

// Replaces the maker; an empty one takes it out. Call it while no record job runs.
void register_live_source(LiveSourceMaker maker);
// The maker registered now, empty when none is.
LiveSourceMaker registered_live_source();
// The live recorder of a record job; kv_error "The live recorder is not available." while no
// maker is registered.
std::shared_ptr<BaseSource> make_live_source(const TaskParameters& parameters);
