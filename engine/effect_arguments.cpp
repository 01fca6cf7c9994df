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
    if (!(rate >= 1 && rate <= 4000000)) {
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

void check_effect_arguments(const char* name, int argc, const char* const argv[]) {
    for (int i = 0; i < argc; ++i) {
        if (argv[i][0] == '\0') refuse(name, "an argument is empty");
        if (holds_non_finite_number(argv[i])) refuse(name, quoted(argv[i]) + " is not a finite number");
    }
    const std::vector<std::string> words = positional(argc, argv);
    if (named(name, "rate") && !words.empty()) {
        // The target rate is the last word; the values of -b and -p come right after their option.
        const bool option_value = argc >= 2 && (std::strcmp(argv[argc - 2], "-b") == 0 || std::strcmp(argv[argc - 2], "-p") == 0);
        double hz = 0;
        if (!option_value && frequency(argv[argc - 1], &hz)) check_rate(name, "the target " + quoted(argv[argc - 1]), hz);
    } else if (named(name, "remix")) {
        // A channel range that ends at channel 0 ("-0", "1-0") reads before the first channel.
        for (const std::string& word : words)
            for (std::string item : split(word, ',')) {
                item = item.substr(0, item.find_first_of("vpi"));
                const std::string::size_type dash = item.rfind('-');
                if (dash == std::string::npos || dash + 1 == item.size()) continue;
                const std::string end = item.substr(dash + 1);
                if (end.find_first_not_of('0') == std::string::npos)
                    refuse(name, "the channel range " + quoted(item.c_str()) + " ends before the first channel");
            }
    } else if (named(name, "compand") || named(name, "mcompand")) {
        // An empty value in a list ("0.3,", ",1", "1,,2") makes libsox's parser read past the text.
        for (int i = 0; i < argc; ++i)
            for (const std::string& token : split(argv[i], ' ')) {
                if (token.empty() || token.find_first_of(",:") == std::string::npos) continue;
                for (const std::string& list : split(token, ','))
                    for (const std::string& item : split(list, ':'))
                        if (item.empty()) refuse(name, "the list " + quoted(argv[i]) + " has an empty value");
            }
    } else if (named(name, "stretch") && !words.empty()) {
        double factor = 0;
        if (number(words[0], &factor) && !(factor > 0)) refuse(name, "the factor " + quoted(words[0].c_str()) + " is not above 0");
    } else if (named(name, "tempo") && words.empty()) {
        refuse(name, "the tempo factor is missing");
    } else if (named(name, "biquad")) {
        double a0 = 0;
        if (words.size() != 6) refuse(name, "six coefficients are needed (b0 b1 b2 a0 a1 a2)");
        if (number(words[3], &a0) && a0 == 0) refuse(name, "the coefficient a0 is 0: every sample would be divided by it");
    }
}

void check_effect_on_signal(const char* name, int argc, const char* const argv[], const sox_signalinfo_t& in) {
    const double rate = in.rate;
    if (!(rate > 0)) return;
    const std::vector<std::string> words = positional(argc, argv);
    if (named(name, "speed") && !words.empty()) {
        double factor = 0;
        char suffix = 0;
        if (!number(words[0], &factor, &suffix) || (suffix != 0 && suffix != 'c')) return;
        if (suffix == 'c') factor = std::pow(2.0, factor / 1200);
        check_rate(name, "the factor " + quoted(words[0].c_str()) + " at " + std::to_string(static_cast<long>(rate)) + " Hz",
                   rate * factor);
    } else if (named(name, "phaser") && words.size() >= 3) {
        double delay = 0;
        // The delay line holds delay x rate samples: none at all leaves the effect dividing by 0.
        if (number(words[2], &delay) && !(delay * rate / 1000 >= 1))
            refuse(name, "the delay " + quoted(words[2].c_str()) + " ms is shorter than one sample");
    } else if (named(name, "stretch") && words.size() >= 2) {
        double window = 0, shift = 1;
        const bool have_window = number(words[1], &window);
        if (words.size() >= 4) number(words[3], &shift);
        // A window or a shift shorter than one sample never moves on.
        if (have_window && !(window * rate / 1000 >= 1))
            refuse(name, "the window " + quoted(words[1].c_str()) + " ms is shorter than one sample");
        if (have_window && !(window * shift * rate / 1000 >= 1))
            refuse(name, "the shift " + quoted(words[3].c_str()) + " of the window is shorter than one sample");
    } else if (named(name, "mcompand")) {
        // The crossover frequencies stand between the bands' settings.
        for (std::size_t i = 1; i < words.size(); i += 2) {
            double hz = 0;
            if (frequency(words[i], &hz) && hz > rate / 2)
                refuse(name, "the crossover frequency " + quoted(words[i].c_str()) + " is above half the sample rate");
        }
    } else if (named(name, "splice")) {
        // Each splice fades over its excess before and after its position: the position must leave
        // twice the excess of audio before it.
        const std::uint64_t channels = in.channels ? in.channels : 1;
        const std::uint64_t length = in.length / channels;  // 0: not known
        std::uint64_t previous = 0;
        for (const std::string& word : words) {
            std::vector<std::string> parts = split(word, ',');
            std::string position = parts[0];
            char flag = position.empty() ? 0 : position[0];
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
                refuse(name, "the position " + quoted(word.c_str()) + " leaves less than twice the excess (" +
                                 seconds_text(2.0 * excess / rate) + ") of audio before it");
        }
    }
}
