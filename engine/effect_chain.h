// Building libsox effect chains: the pieces that the jobs' chains and the resamplers' chains share.
#pragma once

#include <sox.h>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

// The handler record of one of the program's own effects: no usage text, no options, no kill.
constexpr sox_effect_handler_t own_effect_handler(const char* name, unsigned flags, sox_effect_handler_start start,
                                                  sox_effect_handler_flow flow, sox_effect_handler_drain drain,
                                                  sox_effect_handler_stop stop, std::size_t priv_size) {
    return {name, nullptr, flags, nullptr, start, flow, drain, stop, nullptr, priv_size};
}

// Frees an effect that no chain has taken: its private data, then the record.
void free_effect(sox_effect_t* effect);

// Hands effects their options as libsox's sox_effect_options does, except that the argument vector
// ends in a null pointer (libsox's option scanner reads the entry after the last) and that the
// vectors and their texts live as long as this object: some effects ("remix") read their arguments
// again when they start.
class EffectOptions {
public:
    // The handler's getopts result (SOX_EOF: the effect refuses them).
    int apply(sox_effect_t* effect, int argc, const char* const argv[]);

private:
    std::deque<std::string> texts_;
    std::deque<std::vector<char*>> vectors_;
};

// The named effect (the engine's own "crop" included) with its options, or null: when there is no
// such effect, or when it refuses the options (then `refused` is set and the effect freed).
// The callers throw, so that an error names the place that builds the chain.
sox_effect_t* make_effect(const char* name, int argc, const char* const argv[], EffectOptions& options,
                          bool& refused);

// Adds an effect at the end of the chain. libsox copies the record and takes the private data, so
// the record is freed; when libsox refuses the effect, all of it is freed and the answer is false.
bool add_to_chain(sox_effects_chain_t* chain, sox_effect_t* effect, sox_signalinfo_t* in,
                  const sox_signalinfo_t* out);

// Adds one of the program's own effects, whose private data is one value of type Private.
template <class Private>
bool add_own_effect(sox_effects_chain_t* chain, const sox_effect_handler_t* handler, const Private& value,
                    sox_signalinfo_t* in, const sox_signalinfo_t* out) {
    sox_effect_t* effect = sox_create_effect(handler);
    *static_cast<Private*>(effect->priv) = value;
    return add_to_chain(chain, effect, in, out);
}
