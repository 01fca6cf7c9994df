// "crop": keeps one stretch of the audio. Positions count from the start, from the end ("-n")
// or, for the second one, from the first ("+n"); each is a time [[hh:]mm:]ss[.frac] or a count
// of samples per channel with the suffix "s".
#pragma once

#include <sox.h>

#include <cstdint>

struct crop_position {
    int flag;      // '-', '+' or 0: the sign the position was typed with
    char* argstr;  // the position as typed (heap copy, freed by the effect's kill)
    // After parsing: samples per channel. After start: pos[0] the interleaved samples still to
    // skip, pos[1] the interleaved samples still to pass.
    std::uint64_t at;
};

struct crop_priv {
    int argc;  // positions given: 0, 1 or 2
    crop_position pos[2];
};

sox_effect_handler_t const* crop_effect_fn();

// The interleaved samples that a started crop effect still skips, and clearing them once the
// source was sought there instead.
std::uint64_t crop_get_start(sox_effect_t* effp);
void crop_clear_start(sox_effect_t* effp);

// Reads a position: a time [[hh:]mm:]ss[.frac] at `rate`, or a whole number of samples followed by
// "s". The whole text must be used. Results too large for 64 bits saturate.
bool parse_sample_position(double rate, const char* text, std::uint64_t* samples);
