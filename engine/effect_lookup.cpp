/*
 * Resolves effect names through the engine's own table before libsox's, and lists every name a
 * command can reach.
 */
#include "engine/effect_lookup.h"

#include <strings.h>

#include <algorithm>
#include <iterator>

#include "engine/crop_effect.h"

namespace {

// Looks libsox's trim up at each call, so the row can hold it as an effect function like the
// others.
sox_effect_handler_t const* libsox_trim() { return sox_find_effect("trim"); }

// One row per effect. libsox's effect table is fixed, so ours are found here before its own.
constexpr EngineEffect effects[] = {
    {"crop", crop_effect_fn, crop_get_start, crop_clear_start},
    {"trim", libsox_trim, sox_trim_get_start, sox_trim_clear_start},
};

}  // namespace

std::span<const EngineEffect> engine_effects() { return effects; }

const EngineEffect* find_engine_effect(const char* name) {
    if (name == nullptr) return nullptr;
    auto row = std::find_if(std::begin(effects), std::end(effects),
                            [name](const EngineEffect& e) { return strcasecmp(name, e.name) == 0; });
    return row == std::end(effects) ? nullptr : row;
}

sox_effect_handler_t const* find_effect(const char* name) {
    if (name == nullptr) return nullptr;
    // A row wins over a libsox effect of the same name; the "trim" row still yields libsox's own
    // handler.
    if (const EngineEffect* row = find_engine_effect(name)) return row->handler();
    return sox_find_effect(name);
}

std::vector<std::string> reachable_effects() {
    std::vector<std::string> names;
    for (const sox_effect_fn_t* fn = sox_get_effect_fns(); *fn; ++fn) {
        const sox_effect_handler_t* handler = (*fn)();
        if (handler == nullptr || handler->name == nullptr) continue;
        // Keeps a libsox handler only when a lookup of its own name returns it, so one shadowed by
        // a row with another handler is left out.
        if (find_effect(handler->name) == handler) names.push_back(handler->name);
    }
    for (const EngineEffect& row : effects)
        if (std::find(names.begin(), names.end(), row.name) == names.end()) names.push_back(row.name);
    return names;
}
