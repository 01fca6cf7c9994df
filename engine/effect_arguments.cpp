#include "engine/effect_arguments.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/conversions.h"
#include "common/kv_error.h"

namespace {

bool is_separator(char c) {
    return c != '\0' && !std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_';
}

bool ends_a_number(const char* at) {
    if (*at == '\0' || is_separator(*at)) return true;
    // A unit letter: "q" of a Q factor, "k" of kHz, "h" of Hz...
    return std::isalpha(static_cast<unsigned char>(*at)) && (at[1] == '\0' || is_separator(at[1]));
}

[[noreturn]] void refuse(const char* effect, const char* argument, const wchar_t* why) {
    KV_THROW(kv_format(L"{1}: '{2}' {3}", to_wide(effect), to_wide(argument), why));
}

}  // namespace

bool holds_non_finite_number(const char* text) {
    for (const char* at = text; *at != '\0'; ++at) {
        if (at != text && !is_separator(at[-1])) continue;
        char* end = nullptr;
        double value = std::strtod(at, &end);
        if (end != at && !std::isfinite(value) && ends_a_number(end)) return true;
    }
    return false;
}

void check_effect_arguments(const char* name, int argc, const char* const argv[]) {
    for (int i = 0; i < argc; ++i)
        if (holds_non_finite_number(argv[i])) refuse(name, argv[i], L"is not a finite number");
}
