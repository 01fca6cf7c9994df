/*
 * Creates libsox effects by name, gives them options whose storage outlives the call, and adds
 * them to chains, freeing whatever no chain ends up holding.
 */
#include "engine/effect_chain.h"

#include <cstdlib>

#include "engine/effect_lookup.h"

void free_effect(sox_effect_t* effect) {
    if (effect == nullptr) return;
    std::free(effect->priv);
    std::free(effect);
}

int EffectOptions::apply(sox_effect_t* effect, int argc, const char* const argv[]) {
    // Deques keep earlier vectors and texts in place as more are added, so pointers an effect kept
    // from an earlier call stay valid.
    std::vector<char*>& vector = vectors_.emplace_back();
    vector.push_back(const_cast<char*>(effect->handler.name));
    for (int i = 0; i < argc; ++i) vector.push_back(texts_.emplace_back(argv[i]).data());
    vector.push_back(nullptr);
    // The count includes the handler name in slot zero but not the null: for "gain -3" the vector
    // is gain, -3, null and getopts gets 2.
    return effect->handler.getopts(effect, argc + 1, vector.data());
}

sox_effect_t* make_effect(const char* name, int argc, const char* const argv[], EffectOptions& options,
                          bool& refused) {
    refused = false;
    const sox_effect_handler_t* handler = find_effect(name);
    sox_effect_t* effect = handler ? sox_create_effect(handler) : nullptr;
    if (effect != nullptr && options.apply(effect, argc, argv) == SOX_EOF) {
        free_effect(effect);
        refused = true;
        return nullptr;
    }
    return effect;
}

bool add_to_chain(sox_effects_chain_t* chain, sox_effect_t* effect, sox_signalinfo_t* in,
                  const sox_signalinfo_t* out) {
    if (sox_add_effect(chain, effect, in, out) != SOX_SUCCESS) {
        free_effect(effect);
        return false;
    }
    std::free(effect);
    return true;
}
