// Signal generators of the simulated devices (internal to the simulation).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/coreaudio/sim.h"

namespace coreaudio::sim::detail {

class Generator {
public:
    virtual ~Generator() = default;
    // Interleaved float samples (full scale 1.0) of the frames [frame, frame + count).
    // Any order of calls is allowed; forward calls are the cheap ones.
    virtual void render(std::uint64_t frame, std::uint32_t count, unsigned channels, float* out) = 0;
};

// Throws std::runtime_error when a WAV file cannot be read.
std::unique_ptr<Generator> make_generator(const Signal& signal, unsigned rate);

}  // namespace coreaudio::sim::detail
