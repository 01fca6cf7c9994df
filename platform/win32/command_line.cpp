#include "platform/win32/command_line.h"

namespace {

template <typename Char>
std::vector<std::basic_string<Char>> split(const std::basic_string<Char>& line) {
    std::vector<std::basic_string<Char>> words;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto blank = [](Char c) { return c == Char(' ') || c == Char('\t') || c == Char('\n') || c == Char('\r'); };
    while (true) {
        while (i < n && blank(line[i])) ++i;
        if (i >= n) break;
        std::basic_string<Char> word;
        bool quoted = false;
        while (i < n && (quoted || !blank(line[i]))) {
            Char c = line[i];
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
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace

std::vector<std::wstring> split_winmain(const std::wstring& command_line) { return split(command_line); }
std::vector<std::string> split_winmain(const std::string& command_line) { return split(command_line); }

namespace {

std::string quote_word(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\n\r\"") == std::string::npos) return word;
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes count only before a quote: there they are doubled, and the quote escaped.
        out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        out.push_back(c);
    }
    // Before the closing quote, too.
    out.append(2 * slashes, '\\');
    return out + "\"";
}

}  // namespace

std::string join_winmain(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + quote_word(word);
    return line;
}
