#include "engine/chain_effects.h"

const sox_effect_handler_t* find_effect(const char* name) { return name ? sox_find_effect(name) : nullptr; }

std::uint64_t crop_get_start(sox_effect_t*) { return 0; }
void crop_clear_start(sox_effect_t*) {}
