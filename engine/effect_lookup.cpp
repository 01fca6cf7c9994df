#include "engine/effect_lookup.h"

#include <strings.h>

#include "engine/crop_effect.h"

sox_effect_handler_t const* find_effect(const char* name) {
    if (name == nullptr) return nullptr;
    if (strcasecmp(name, "crop") == 0) return crop_effect_fn();
    return sox_find_effect(name);
}
