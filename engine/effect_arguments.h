// The checks that an effect's arguments pass before libsox sees them: libsox's effects take
// non-finite numbers, and some degenerate values, without a word and then crash, spin or write
// full-scale noise.
#pragma once

// Throws kv_error naming the effect and the argument when one of them is refused.
void check_effect_arguments(const char* name, int argc, const char* const argv[]);

// Whether the text holds a number that is not finite ("nan", "-inf", "1e999", "300-infk"...):
// a run that strtod reads from the start of the text or after a separator, ending at the text's
// end, at a separator or at a single unit letter ("nanq", "infk"). Words that merely begin with
// those letters ("info.prof", "nanny") are no numbers.
bool holds_non_finite_number(const char* text);
