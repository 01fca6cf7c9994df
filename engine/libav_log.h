// Log lines of the libav bridge: a narrow text with numbered placeholders ("{1}", "{2}", ...) filled
// with the arguments, widened and written to the program's log.
#pragma once

#include <initializer_list>
#include <string>

#include "common/conversions.h"
#include "common/logging.h"

inline std::string libav_fill(const std::string& text, std::initializer_list<std::string> args) {
    std::string out;
    out.reserve(text.size() + 64);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}') {
            std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
            if (n < args.size()) {
                out += *(args.begin() + n);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

inline void libav_log(const std::string& text, std::initializer_list<std::string> args = {}) {
    write_log(to_wide(libav_fill(text, args)));
}
