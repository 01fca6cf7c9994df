// The engine's effects: one table (engine_effects) of what the engine adds to libsox's own effects
// and of the effects whose start a job may replace by seeking its source. A new effect is its file
// (`engine/crop_effect.cpp` is the model) and one row in `engine/effect_lookup.cpp`; the lookup, the
// job's seek and the hostile-input sweep (`bench/effect_sweep.cpp`) read the table.
#pragma once

#include <sox.h>

#include <span>
#include <string>
#include <vector>

struct EngineEffect {
    const char* name;
    // The handler (libsox's own for a row that only lends its seek hooks, such as "trim").
    sox_effect_fn_t handler;
    // The interleaved samples that a started effect still skips, and clearing them once the source
    // was sought there instead: both null when the effect cannot hand its start to a seek.
    sox_uint64_t (*start_of)(sox_effect_t* effect);
    void (*clear_start)(sox_effect_t* effect);
};

// Every row, in the table's order.
std::span<const EngineEffect> engine_effects();

// The row of the named effect (case-insensitive), or null.
const EngineEffect* find_engine_effect(const char* name);

// The handler of the named effect (case-insensitive): the table's first, then libsox's; null when
// there is none.
sox_effect_handler_t const* find_effect(const char* name);

// Every effect name a command reaches: libsox's effects that the lookup finds under their own name,
// then the table's rows not among them.
std::vector<std::string> reachable_effects();
