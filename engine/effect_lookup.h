// Looking effects up by name. libsox's effect table is fixed, so the engine's own effects
// ("crop") are found here first; every other name goes to sox_find_effect.
#pragma once

#include <sox.h>

// The handler of the named effect (case-insensitive), or null when there is none.
sox_effect_handler_t const* find_effect(const char* name);
