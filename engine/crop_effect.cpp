#include "engine/crop_effect.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr std::uint64_t all_bits = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t largest_signed = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

const char crop_usage[] =
    "[-]before [[+|-]from]\n  n\tposition relative to start\n  -n\tposition relative to end\n  +n\tposition "
    "relative to previous";

// 2^64 as a double: anything at or above it does not fit.
constexpr double two_to_64 = 18446744073709551616.0;

std::uint64_t saturate(double value) {
    if (!(value > 0)) return 0;
    if (value >= two_to_64) return all_bits;
    return static_cast<std::uint64_t>(value);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? all_bits : r;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? all_bits : r;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of digits as a double (exact up to 2^53, large enough for any time field).
const char* read_digits(const char* s, double* value) {
    *value = 0;
    const char* start = s;
    while (is_digit(*s)) *value = *value * 10 + (*s++ - '0');
    return s == start ? nullptr : s;
}

crop_priv* priv_of(sox_effect_t* effp) { return static_cast<crop_priv*>(effp->priv); }

void free_texts(crop_priv* p) {
    for (crop_position& pos : p->pos) {
        std::free(pos.argstr);
        pos.argstr = nullptr;
    }
}

void fail(sox_effect_t* effp, const char* text) {
    sox_get_globals()->subsystem = effp->handler.name;
    lsx_fail_impl("%s", text);
}

// Reads the positions, the last first. With argv the texts are copied first; without, the texts
// kept from the options are read again (at the real rate).
int crop_parse(sox_effect_t* effp, char** argv, double rate) {
    crop_priv* p = priv_of(effp);
    bool ok = p->argc <= 2;
    for (int i = p->argc - 1; ok && i >= 0; --i) {
        crop_position& pos = p->pos[i];
        if (argv != nullptr) {
            std::free(pos.argstr);
            pos.argstr = strdup(argv[i]);
        }
        const char* text = pos.argstr;
        if (text == nullptr) {
            ok = false;
            break;
        }
        if (*text == '-' || (i == 1 && *text == '+')) pos.flag = *text++;
        std::uint64_t at = 0;
        ok = parse_sample_position(rate, text, &at);
        if (ok) pos.at = at;
    }
    if (ok) return SOX_SUCCESS;
    sox_get_globals()->subsystem = effp->handler.name;
    lsx_fail_impl("usage: %s", effp->handler.usage);
    return SOX_EOF;
}

int crop_getopts(sox_effect_t* effp, int argc, char** argv) {
    crop_priv* p = priv_of(effp);
    p->argc = argc > 0 ? argc - 1 : 0;
    // The real rate is not known yet: this pass keeps and checks the texts; start reads them again.
    if (crop_parse(effp, argc > 0 ? argv + 1 : argv, 100000.0) == SOX_SUCCESS) return SOX_SUCCESS;
    // Callers free a refused effect without its kill: the copies would be lost.
    free_texts(p);
    return SOX_EOF;
}

int crop_start_checked(sox_effect_t* effp) {
    crop_priv* p = priv_of(effp);
    std::uint64_t channels = effp->in_signal.channels ? effp->in_signal.channels : 1;
    std::uint64_t length = effp->in_signal.length;
    if (length == SOX_UNKNOWN_LEN) length = 0;  // the chain's "unknown"; formats use 0

    p->pos[1].at = largest_signed / channels;
    crop_parse(effp, nullptr, effp->in_signal.rate);

    for (crop_position& pos : p->pos) {
        pos.at = saturating_mul(pos.at, channels);
        if (pos.flag == '-') {
            if (length == 0) {
                fail(effp, "cannot crop from end: audio length is not known");
                return SOX_EOF;
            }
            if (pos.at > length) {
                fail(effp, "cannot crop that much from end: audio is too short");
                return SOX_EOF;
            }
            pos.at = length - pos.at;
        }
    }
    if (p->pos[1].flag != '+') {
        if (p->pos[1].at < p->pos[0].at) {
            fail(effp, "start position must be less than stop position");
            return SOX_EOF;
        }
        p->pos[1].at -= p->pos[0].at;
        if (p->pos[1].at == 0) p->pos[0].at = 0;
    }
    if (length == 0) {
        effp->out_signal.length = SOX_UNKNOWN_LEN;
        return SOX_SUCCESS;
    }
    if (p->pos[0].at == 0 && p->pos[1].at == length) return SOX_EFF_NULL;
    if (p->pos[0].at > length || (p->argc == 2 && saturating_add(p->pos[0].at, p->pos[1].at) > length)) {
        fail(effp, "audio is too short");
        return SOX_EOF;
    }
    effp->out_signal.length = p->argc == 2 ? p->pos[1].at : length - p->pos[0].at;
    return SOX_SUCCESS;
}

int crop_start(sox_effect_t* effp) {
    int result = crop_start_checked(effp);
    // libsox drops the private data of an effect it leaves out of the chain, and callers drop a
    // refused one, without calling kill: the copied texts go now.
    if (result != SOX_SUCCESS) free_texts(priv_of(effp));
    return result;
}

int crop_flow(sox_effect_t* effp, const sox_sample_t* ibuf, sox_sample_t* obuf, size_t* isamp, size_t* osamp) {
    crop_priv* p = priv_of(effp);
    std::uint64_t skip = *isamp < p->pos[0].at ? *isamp : p->pos[0].at;
    p->pos[0].at -= skip;
    std::uint64_t n = 0;
    if (p->pos[0].at == 0) {
        n = *isamp - skip;
        if (*osamp < n) n = *osamp;
        if (p->pos[1].at < n) n = p->pos[1].at;
    }
    if (n) std::memcpy(obuf, ibuf + skip, n * sizeof *obuf);
    *osamp = n;
    *isamp = skip + n;
    p->pos[1].at -= n;
    return p->pos[1].at == 0 ? SOX_EOF : SOX_SUCCESS;
}

int crop_stop(sox_effect_t* effp) {
    crop_priv* p = priv_of(effp);
    if (p->pos[0].at != 0 || (p->argc == 2 && p->pos[1].at != 0)) {
        sox_get_globals()->subsystem = effp->handler.name;
        lsx_warn_impl("input audio was too short to crop as requested");
    }
    return SOX_SUCCESS;
}

int crop_kill(sox_effect_t* effp) {
    free_texts(priv_of(effp));
    return SOX_SUCCESS;
}

}  // namespace

bool parse_sample_position(double rate, const char* text, std::uint64_t* samples) {
    if (text == nullptr || *text == '\0') return false;
    double value;
    const char* s = text;
    const char* end = read_digits(s, &value);
    if (end != nullptr && *end == 's' && end[1] == '\0') {  // a sample count
        *samples = saturate(value);
        return true;
    }
    // A time: up to three whole fields joined by ':', then an optional fraction. Each field is
    // added at the rate and the sum truncated, as trim counts, so both cut at the same sample.
    double total = 0;
    int fields = 0;
    while (is_digit(*s)) {
        s = read_digits(s, &value);
        total = static_cast<double>(saturate(total + rate * value));
        ++fields;
        if (*s != ':') break;
        if (fields == 3) return false;
        ++s;
        if (!is_digit(*s)) return false;
        total *= 60;
    }
    if (*s == '.') {
        const char* frac_start = s++;
        if (!is_digit(*s)) return false;
        while (is_digit(*s)) ++s;
        // from_chars rounds as strtod does but ignores the C locale's decimal point.
        std::string digits = "0" + std::string(frac_start, s);
        double fraction = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), fraction);
        total = total + rate * fraction + .5;
    } else if (fields == 0) {
        return false;
    }
    if (*s != '\0') return false;
    *samples = saturate(total);
    return true;
}

sox_effect_handler_t const* crop_effect_fn() {
    // SOX_EFF_LENGTH: the effect changes the length, and libsox keeps the output length that start
    // computes only when the flag is set.
    static const sox_effect_handler_t handler = {
        "crop",       crop_usage,   SOX_EFF_MCHAN | SOX_EFF_LENGTH | SOX_EFF_MODIFY | SOX_EFF_ALPHA,
        crop_getopts, crop_start,   crop_flow,
        nullptr,      crop_stop,    crop_kill,
        sizeof(crop_priv)};
    return &handler;
}

std::uint64_t crop_get_start(sox_effect_t* effp) { return priv_of(effp)->pos[0].at; }

void crop_clear_start(sox_effect_t* effp) { priv_of(effp)->pos[0].at = 0; }
