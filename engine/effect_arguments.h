// The checks that an effect's arguments pass before libsox sees them: libsox's effects take
// non-finite numbers, and some degenerate values, without a word and then crash, spin or write
// full-scale noise.
#pragma once

#include <sox.h>

// Throws kv_error naming the effect and the argument when one of them is refused: the checks that
// need nothing but the words (the parser makes them).
void check_effect_arguments(const char* name, int argc, const char* const argv[]);

// The checks that need the signal that enters the effect (its rate, and its length where known):
// the job makes them before it adds the effect to its chain. kv_error as above.
void check_effect_on_signal(const char* name, int argc, const char* const argv[], const sox_signalinfo_t& in);

// Whether the text holds a number that is not finite ("nan", "-inf", "1e999", "300-infk"...):
// a run that strtod reads from the start of the text or after a separator, ending at the text's
// end, at a separator or at a single unit letter ("nanq", "infk"). Words that merely begin with
// those letters ("info.prof", "nanny") are no numbers.
bool holds_non_finite_number(const char* text);
