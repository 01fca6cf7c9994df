#include "engine/effect_arguments.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "engine/crop_effect.h"
#include "engine/task_parameters.h"

namespace {

bool is_separator(char c) {
    return c != '\0' && !std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_';
}

bool ends_a_number(const char* at) {
    if (*at == '\0' || is_separator(*at)) return true;
    // A unit letter: "q" of a Q factor, "k" of kHz, "h" of Hz...
    return std::isalpha(static_cast<unsigned char>(*at)) && (at[1] == '\0' || is_separator(at[1]));
}

[[noreturn]] void refuse(const char* effect, const std::string& why) {
    KV_THROW(kv_format(L"{1}: {2}", to_wide(effect), to_wide(why)));
}

std::string quoted(const char* text) { return std::string("'") + text + "'"; }

std::string seconds_text(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

bool named(const char* name, const char* effect) { return strcasecmp(name, effect) == 0; }

// The number that the whole text spells, with an optional one-letter suffix that is returned.
bool number(const std::string& text, double* value, char* suffix = nullptr) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(*value)) return false;
    if (suffix != nullptr) {
        *suffix = *end;
        if (*end != '\0') ++end;
    }
    return *end == '\0';
}

// A frequency as the effects take it: Hz, or kHz with the suffix "k".
bool frequency(const std::string& text, double* hz) {
    char suffix = 0;
    if (!number(text, hz, &suffix) || (suffix != 0 && suffix != 'k')) return false;
    if (suffix == 'k') *hz *= 1000;
    return true;
}

// The arguments that are no options ("-x"; a lone "-" or a negative number is no option).
std::vector<std::string> positional(int argc, const char* const argv[]) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] == '-' && std::isalpha(static_cast<unsigned char>(a[1]))) continue;
        words.emplace_back(a);
    }
    return words;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// A rate that the engine runs, as the file options allow.
void check_rate(const char* effect, const std::string& what, double rate) {
    if (!(rate >= min_engine_rate && rate <= max_engine_rate)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s gives a rate of %g Hz, outside what the engine can run (1 Hz to 4000000 Hz)",
                      what.c_str(), rate);
        refuse(effect, text);
    }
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

namespace {

// The checks of one effect: its name, its arguments, the arguments that are no options, and the
// signal that enters it (only for the checks that need it).
struct EffectWords {
    const char* name;
    int argc;
    const char* const* argv;
    std::vector<std::string> words;
};

void rate_target(const EffectWords& e) {
    // The target rate is the last word; the values of -b and -p come right after their option.
    if (e.argc == 0) return;
    const char* last = e.argv[e.argc - 1];
    const bool option_value =
        e.argc >= 2 && (std::strcmp(e.argv[e.argc - 2], "-b") == 0 || std::strcmp(e.argv[e.argc - 2], "-p") == 0);
    double hz = 0;
    if (!option_value && frequency(last, &hz)) check_rate(e.name, "the target " + quoted(last), hz);
}

void remix_ranges(const EffectWords& e) {
    // A channel range that ends at channel 0 ("-0", "1-0") reads before the first channel.
    for (const std::string& word : e.words)
        for (std::string item : split(word, ',')) {
            item = item.substr(0, item.find_first_of("vpi"));
            const std::string::size_type dash = item.rfind('-');
            if (dash == std::string::npos || dash + 1 == item.size()) continue;
            if (item.find_first_not_of('0', dash + 1) == std::string::npos)
                refuse(e.name, "the channel range " + quoted(item.c_str()) + " ends before the first channel");
        }
}

void compand_lists(const EffectWords& e) {
    // An empty value in a list ("0.3,", ",1", "1,,2") makes libsox's parser read past the text.
    for (int i = 0; i < e.argc; ++i)
        for (const std::string& token : split(e.argv[i], ' ')) {
            if (token.find_first_of(",:") == std::string::npos) continue;
            for (const std::string& list : split(token, ','))
                for (const std::string& item : split(list, ':'))
                    if (item.empty()) refuse(e.name, "the list " + quoted(e.argv[i]) + " has an empty value");
        }
}

void stretch_factor(const EffectWords& e) {
    double factor = 0;
    if (!e.words.empty() && number(e.words[0], &factor) && !(factor > 0))
        refuse(e.name, "the factor " + quoted(e.words[0].c_str()) + " is not above 0");
}

void tempo_factor(const EffectWords& e) {
    if (e.words.empty()) refuse(e.name, "the tempo factor is missing");
}

void biquad_coefficients(const EffectWords& e) {
    double a0 = 0;
    if (e.words.size() != 6) refuse(e.name, "six coefficients are needed (b0 b1 b2 a0 a1 a2)");
    if (number(e.words[3], &a0) && a0 == 0) refuse(e.name, "the coefficient a0 is 0: every sample would be divided by it");
}

void speed_rate(const EffectWords& e, const sox_signalinfo_t& in) {
    double factor = 0;
    char suffix = 0;
    if (e.words.empty() || !number(e.words[0], &factor, &suffix) || (suffix != 0 && suffix != 'c')) return;
    if (suffix == 'c') factor = std::pow(2.0, factor / 1200);
    check_rate(e.name, "the factor " + quoted(e.words[0].c_str()) + " at " + std::to_string(static_cast<long>(in.rate)) + " Hz",
               in.rate * factor);
}

void phaser_delay(const EffectWords& e, const sox_signalinfo_t& in) {
    double delay = 0;
    // The delay line holds delay x rate samples: none at all leaves the effect dividing by 0.
    if (e.words.size() >= 3 && number(e.words[2], &delay) && !(delay * in.rate / 1000 >= 1))
        refuse(e.name, "the delay " + quoted(e.words[2].c_str()) + " ms is shorter than one sample");
}

void stretch_window(const EffectWords& e, const sox_signalinfo_t& in) {
    double window = 0, shift = 1;
    if (e.words.size() < 2 || !number(e.words[1], &window)) return;
    // A window, or a shift of it, shorter than one sample never moves on.
    if (!(window * in.rate / 1000 >= 1))
        refuse(e.name, "the window " + quoted(e.words[1].c_str()) + " ms is shorter than one sample");
    if (e.words.size() >= 4 && number(e.words[3], &shift) && !(window * shift * in.rate / 1000 >= 1))
        refuse(e.name, "the shift " + quoted(e.words[3].c_str()) + " of the window is shorter than one sample");
}

void mcompand_crossovers(const EffectWords& e, const sox_signalinfo_t& in) {
    // The crossover frequencies stand between the bands' settings.
    for (std::size_t i = 1; i < e.words.size(); i += 2) {
        double hz = 0;
        if (frequency(e.words[i], &hz) && hz > in.rate / 2)
            refuse(e.name, "the crossover frequency " + quoted(e.words[i].c_str()) + " is above half the sample rate");
    }
}

void splice_positions(const EffectWords& e, const sox_signalinfo_t& in) {
    // Each splice fades over its excess before and after its position: the position must leave twice
    // the excess of audio before it.
    const double rate = in.rate;
    const std::uint64_t channels = in.channels ? in.channels : 1;
    const std::uint64_t length = in.length / channels;  // 0: not known
    std::uint64_t previous = 0;
    for (const std::string& word : e.words) {
        std::vector<std::string> parts = split(word, ',');
        std::string position = parts[0];
        const char flag = position.empty() ? 0 : position[0];
        if (flag == '=' || flag == '+' || flag == '-') position.erase(0, 1);
        std::uint64_t at = 0, excess = static_cast<std::uint64_t>(0.005 * rate + 0.5);
        if (!parse_sample_position(rate, position.c_str(), &at)) return;
        if (parts.size() > 1 && !parse_sample_position(rate, parts[1].c_str(), &excess)) return;
        if (flag == '+') at += previous;
        if (flag == '-') {
            if (length == 0) return;
            at = at > length ? 0 : length - at;
        }
        previous = at;
        // A few samples more than twice the excess: libsox's own rounding needs them.
        if (at < 2 * excess + 16)
            refuse(e.name, "the position " + quoted(word.c_str()) + " leaves less than twice the excess (" +
                               seconds_text(2.0 * excess / rate) + ") of audio before it");
    }
}

const struct {
    const char* effect;
    void (*check)(const EffectWords&);
} word_checks[] = {
    {"rate", rate_target},         {"remix", remix_ranges},     {"compand", compand_lists}, {"mcompand", compand_lists},
    {"stretch", stretch_factor},   {"tempo", tempo_factor},     {"biquad", biquad_coefficients},
};

const struct {
    const char* effect;
    void (*check)(const EffectWords&, const sox_signalinfo_t&);
} signal_checks[] = {
    {"speed", speed_rate},         {"phaser", phaser_delay},    {"stretch", stretch_window},
    {"mcompand", mcompand_crossovers}, {"splice", splice_positions},
};

}  // namespace

void check_effect_arguments(const char* name, int argc, const char* const argv[]) {
    for (int i = 0; i < argc; ++i) {
        if (argv[i][0] == '\0') refuse(name, "an argument is empty");
        if (holds_non_finite_number(argv[i])) refuse(name, quoted(argv[i]) + " is not a finite number");
    }
    const EffectWords e{name, argc, argv, positional(argc, argv)};
    for (const auto& rule : word_checks)
        if (named(name, rule.effect)) rule.check(e);
}

void check_effect_on_signal(const char* name, int argc, const char* const argv[], const sox_signalinfo_t& in) {
    if (!(in.rate > 0)) return;
    const EffectWords e{name, argc, argv, positional(argc, argv)};
    for (const auto& rule : signal_checks)
        if (named(name, rule.effect)) rule.check(e, in);
}
