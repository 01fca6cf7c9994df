// How a job finds the effects of its chain by name, and reads the start of a leading cut.
#pragma once

#include <sox.h>

#include <cstdint>

// The handler of an effect name, or null when there is none.
const sox_effect_handler_t* find_effect(const char* name);

// The samples (all channels counted) that a started "crop" effect skips before it passes samples
// on, and the way to make it pass everything from the current position.
std::uint64_t crop_get_start(sox_effect_t* effect);
void crop_clear_start(sox_effect_t* effect);
