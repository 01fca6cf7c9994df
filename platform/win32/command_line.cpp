/*
 * Splits a command line into words and joins words back into a line, by one template for each,
 * serving both narrow and wide strings. join quotes and escapes each word so that split gives the
 * same words back.
 */
#include "platform/win32/command_line.h"

namespace {

template <typename Char>
std::vector<std::basic_string<Char>> split(const std::basic_string<Char>& line) {
    std::vector<std::basic_string<Char>> words;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto blank = [](Char c) { return c == Char(' ') || c == Char('\t') || c == Char('\n') || c == Char('\r'); };
    // Each round skips blanks and then reads one word; a blank inside a quoted stretch stays part
    // of the word.
    while (true) {
        while (i < n && blank(line[i])) ++i;
        if (i >= n) break;
        std::basic_string<Char> word;
        bool quoted = false;
        while (i < n && (quoted || !blank(line[i]))) {
            Char c = line[i];
            // The whole backslash run is counted first, because its meaning depends on what
            // follows. Three backslashes then a quote give one backslash and a literal quote; two
            // then a quote give one backslash, and the quote then toggles quoting.
            if (c == Char('\\')) {
                std::size_t slashes = 0;
                while (i < n && line[i] == Char('\\')) {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == Char('"')) {
                    word.append(slashes / 2, Char('\\'));
                    if (slashes % 2 == 1) {
                        word.push_back(Char('"'));
                        ++i;
                    }
                    // An even count leaves the quote to the next round, where it opens or closes.
                } else {
                    word.append(slashes, Char('\\'));
                }
            } else if (c == Char('"')) {
                // Inside quotes a doubled quote adds one quote and quoting goes on. Anywhere else
                // a quote only toggles quoting and adds nothing.
                if (quoted && i + 1 < n && line[i + 1] == Char('"')) {
                    word.push_back(Char('"'));
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                word.push_back(c);
                ++i;
            }
        }
        // The word is pushed even when empty, so a bare pair of quotes yields one empty word.
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace

std::vector<std::wstring> split_winmain(const std::wstring& command_line) { return split(command_line); }
std::vector<std::string> split_winmain(const std::string& command_line) { return split(command_line); }

namespace {

template <typename Char>
std::basic_string<Char> join(const std::vector<std::basic_string<Char>>& words) {
    std::basic_string<Char> line;
    for (const auto& word : words) {
        if (!line.empty()) line += Char(' ');
        // A word with no blank and no quote goes in bare. An empty word falls through and becomes
        // a pair of quotes, so split still sees it.
        if (!word.empty() && word.find_first_of(std::basic_string<Char>{Char(' '), Char('\t'), Char('\n'), Char('\r'),
                                                                         Char('"')}) == std::basic_string<Char>::npos) {
            line += word;
            continue;
        }
        line += Char('"');
        std::size_t slashes = 0;
        for (Char c : word) {
            // Backslashes are held back and counted, because their doubling depends on the
            // character after them.
            if (c == Char('\\')) {
                ++slashes;
                continue;
            }
            // Backslashes before a quote are doubled and the quote escaped; others stay as they are.
            line.append(c == Char('"') ? 2 * slashes + 1 : slashes, Char('\\'));
            slashes = 0;
            line += c;
        }
        // Trailing backslashes are doubled so that the closing quote stays a quote. The word "a
        // b\" becomes "a b\\" in quotes, and split gives back the single backslash.
        line.append(2 * slashes, Char('\\'));  // before the closing quote
        line += Char('"');
    }
    return line;
}

}  // namespace

std::wstring join_winmain(const std::vector<std::wstring>& words) { return join(words); }
std::string join_winmain(const std::vector<std::string>& words) { return join(words); }
