// Sample conversions shared by the engine and the live capture, on libsox's own macros.
#pragma once

#include <sox.h>

#include <cstdint>

// Rounds half away from zero and saturates to the 32-bit sample range; a saturation counts one clip.
inline sox_sample_t round_saturate(double v, std::uint64_t& clips) {
    return static_cast<sox_sample_t>(SOX_ROUND_CLIP_COUNT(v, clips));
}

inline sox_sample_t round_saturate(double v) {
    std::uint64_t clips = 0;
    return round_saturate(v, clips);
}

// A sample narrowed to 16 bits, rounded to nearest with halves up; clipped tells whether it was
// above the largest 16-bit value.
inline std::int16_t narrow_sample(sox_sample_t s, bool& clipped) {
    SOX_SAMPLE_LOCALS;
    std::uint64_t clips = 0;
    std::int16_t narrowed = SOX_SAMPLE_TO_SIGNED_16BIT(s, clips);
    clipped = clips != 0;
    return narrowed;
}

inline sox_sample_t widen_sample(std::int16_t s) { return SOX_SIGNED_16BIT_TO_SAMPLE(s, ); }
