#include "platform/htmlayout/style_sheet.h"

#include <algorithm>
#include <cctype>

#include "platform/htmlayout/dom.h"

namespace page_engine {

namespace {

constexpr int max_import_depth = 8;

std::string trim(std::string_view s) {
    std::size_t a = 0;
    std::size_t b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

bool has_scheme(std::string_view url) {
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (std::size_t i = 1; i < url.size(); ++i) {
        char c = url[i];
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

std::string remove_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote != 0) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            out += c;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            std::size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 1;
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The index of the first of `stops` outside strings and parentheses, from `i`; npos if none.
std::size_t find_outside(std::string_view text, std::size_t i, std::string_view stops) {
    char quote = 0;
    int parens = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (quote != 0) {
            if (c == '\\') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++parens;
        } else if (c == ')') {
            parens = std::max(0, parens - 1);
        } else if (parens == 0 && stops.find(c) != std::string_view::npos) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The index just past the block that opens at `open` (a '{'), or the end of the text.
std::size_t block_end(std::string_view text, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < text.size();) {
        std::size_t next = find_outside(text, i, "{}");
        if (next == std::string_view::npos) return text.size();
        depth += text[next] == '{' ? 1 : -1;
        if (depth == 0) return next + 1;
        i = next + 1;
    }
    return text.size();
}

std::string unquote(std::string_view s) {
    std::string t = trim(s);
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) {
        return t.substr(1, t.size() - 2);
    }
    return t;
}

// "url(x) media" or "'x' media" of an @import: the address and the media list.
std::pair<std::string, std::string> import_target(std::string_view prelude) {
    std::string p = trim(prelude);
    if (p.size() > 4 && lower_ascii(p.substr(0, 4)) == "url(") {
        std::size_t close = find_outside(p, 4, ")");
        if (close == std::string::npos) close = p.find(')');
        if (close == std::string::npos) return {"", ""};
        return {unquote(p.substr(4, close - 4)), trim(p.substr(close + 1))};
    }
    if (!p.empty() && (p[0] == '"' || p[0] == '\'')) {
        std::size_t close = p.find(p[0], 1);
        if (close == std::string::npos) return {"", ""};
        return {p.substr(1, close - 1), trim(p.substr(close + 1))};
    }
    return {"", ""};
}

// Declarations' url() made absolute against `base`.
std::string absolute_urls(std::string_view block, std::string_view base) {
    std::string out;
    std::size_t i = 0;
    for (;;) {
        std::size_t at = std::string_view::npos;
        for (std::size_t k = i; k + 4 <= block.size(); ++k) {
            if ((block[k] == 'u' || block[k] == 'U') && lower_ascii(block.substr(k, 4)) == "url(") {
                at = k;
                break;
            }
        }
        if (at == std::string_view::npos) break;
        std::size_t close = block.find(')', at + 4);
        if (close == std::string_view::npos) break;
        out.append(block.substr(i, at - i));
        std::string url = unquote(block.substr(at + 4, close - at - 4));
        out += "url(\"" + resolve_url(base, url) + "\")";
        i = close + 1;
    }
    out.append(block.substr(i));
    return out;
}

struct Flattener {
    std::string_view media_type;
    const StyleFetch& fetch;
    std::vector<std::string> importing;

    void flatten(std::string_view raw, std::string_view base, std::string& out) {
        std::string text = remove_comments(raw);
        std::string_view t = text;
        std::size_t i = 0;
        while (i < t.size()) {
            while (i < t.size() && (std::isspace(static_cast<unsigned char>(t[i])) || t[i] == ';')) ++i;
            if (i >= t.size()) break;
            std::size_t stop = find_outside(t, i, t[i] == '@' ? "{;" : "{");
            if (stop == std::string_view::npos) break;  // an unfinished rule at the end is dropped
            std::string_view prelude = t.substr(i, stop - i);
            std::size_t end = t[stop] == '{' ? block_end(t, stop) : stop + 1;
            std::string_view block;
            if (t[stop] == '{') block = t.substr(stop + 1, end - stop - 1 - (t[end - 1] == '}' ? 1 : 0));
            if (t[i] == '@') {
                at_rule(prelude, block, base, out);
            } else {
                out += trim(prelude);
                out += '{';
                out += absolute_urls(block, base);
                out += "}\n";
            }
            i = end;
        }
    }

    void at_rule(std::string_view prelude, std::string_view block, std::string_view base, std::string& out) {
        std::size_t name_end = 1;
        while (name_end < prelude.size() &&
               (std::isalnum(static_cast<unsigned char>(prelude[name_end])) || prelude[name_end] == '-')) {
            ++name_end;
        }
        std::string name = lower_ascii(prelude.substr(1, name_end - 1));
        std::string rest = trim(prelude.substr(name_end));
        if (name == "import") {
            auto [url, media] = import_target(rest);
            if (url.empty() || !media_list_applies(media, media_type)) return;
            std::string absolute = resolve_url(base, url);
            if (importing.size() >= max_import_depth ||
                std::find(importing.begin(), importing.end(), absolute) != importing.end()) {
                return;
            }
            std::optional<std::string> imported = fetch ? fetch(absolute) : std::nullopt;
            if (!imported) return;
            importing.push_back(absolute);
            flatten(*imported, absolute, out);
            importing.pop_back();
        } else if (name == "media") {
            if (media_list_applies(rest, media_type)) flatten(block, base, out);
        }
        // @charset, @font-face, @page, @keyframes and the rest carry nothing the engine uses.
    }
};

bool is_length_property(std::string_view p) {
    static const char* const exact[] = {"width", "height", "min-width", "min-height", "max-width", "max-height",
                                        "left", "top", "right", "bottom", "font-size", "text-indent",
                                        "letter-spacing", "word-spacing", "border-width", "border-spacing",
                                        "foreground-position-left", "foreground-position-top",
                                        "background-position-x", "background-position-y"};
    for (const char* e : exact) {
        if (p == e) return true;
    }
    static const char* const prefixes[] = {"margin", "padding", "border-top-width", "border-left-width",
                                           "border-right-width", "border-bottom-width", "border-radius",
                                           "border-top-left-radius", "border-top-right-radius",
                                           "border-bottom-left-radius", "border-bottom-right-radius"};
    for (const char* pre : prefixes) {
        if (p.rfind(pre, 0) == 0) return true;
    }
    return false;
}

bool is_plain_number(std::string_view v) {
    if (v.empty()) return false;
    std::size_t i = (v[0] == '-' || v[0] == '+') ? 1 : 0;
    bool digits = false;
    bool dot = false;
    for (; i < v.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(v[i]))) {
            digits = true;
        } else if (v[i] == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    return digits;
}

}  // namespace

std::string resolve_url(std::string_view base, std::string_view url) {
    std::string u = trim(url);
    if (u.empty() || has_scheme(u) || base.empty()) return u;
    std::string b(base);
    std::size_t cut = b.find_first_of("?#");
    if (cut != std::string::npos) b.erase(cut);
    std::size_t colon = has_scheme(b) ? b.find(':') : std::string::npos;
    std::string scheme = colon == std::string::npos ? "" : b.substr(0, colon + 1);
    if (u.rfind("//", 0) == 0) return scheme + u;
    if (u[0] == '/') {
        std::size_t authority = b.find("//", scheme.size());
        if (authority == scheme.size()) {
            std::size_t path = b.find('/', authority + 2);
            return (path == std::string::npos ? b : b.substr(0, path)) + u;
        }
        return scheme + u;
    }
    std::size_t slash = b.rfind('/');
    std::string dir = slash == std::string::npos || slash < scheme.size() ? scheme : b.substr(0, slash + 1);
    // Fold "./" and "../" of the relative part into the folder.
    std::string rest = u;
    for (;;) {
        if (rest.rfind("./", 0) == 0) {
            rest.erase(0, 2);
        } else if (rest.rfind("../", 0) == 0) {
            rest.erase(0, 3);
            if (dir.size() > scheme.size() + 1) {
                std::size_t up = dir.rfind('/', dir.size() - 2);
                if (up != std::string::npos && up >= scheme.size()) dir.erase(up + 1);
            }
        } else {
            break;
        }
    }
    return dir + rest;
}

bool media_list_applies(std::string_view list, std::string_view media_type) {
    std::string all = trim(list);
    if (all.empty()) return true;
    std::string wanted = lower_ascii(media_type);
    std::size_t i = 0;
    while (i <= all.size()) {
        std::size_t comma = all.find(',', i);
        if (comma == std::string::npos) comma = all.size();
        std::string query = lower_ascii(trim(std::string_view(all).substr(i, comma - i)));
        bool negate = false;
        std::string type = "all";
        std::size_t k = 0;
        bool have_type = false;
        while (k < query.size() && !have_type) {
            while (k < query.size() && std::isspace(static_cast<unsigned char>(query[k]))) ++k;
            if (k >= query.size() || query[k] == '(') break;
            std::size_t e = k;
            while (e < query.size() && !std::isspace(static_cast<unsigned char>(query[e])) && query[e] != '(') ++e;
            std::string word = query.substr(k, e - k);
            k = e;
            if (word == "not") {
                negate = true;
            } else if (word != "only") {
                type = word;
                have_type = true;
            }
        }
        bool match = type == "all" || type == wanted;
        if (match != negate) return true;
        i = comma + 1;
    }
    return false;
}

std::string flatten_style_sheet(std::string_view text, std::string_view base_url, std::string_view media_type,
                                const StyleFetch& fetch) {
    Flattener f{media_type, fetch, {}};
    if (!base_url.empty()) f.importing.emplace_back(base_url);
    std::string out;
    f.flatten(text, base_url, out);
    return out;
}

Declarations parse_declarations(std::string_view text) {
    Declarations out;
    std::string clean = remove_comments(text);
    std::string_view t = clean;
    std::size_t i = 0;
    while (i < t.size()) {
        std::size_t end = find_outside(t, i, ";");
        if (end == std::string_view::npos) end = t.size();
        std::string_view decl = t.substr(i, end - i);
        std::size_t colon = decl.find(':');
        if (colon != std::string_view::npos) {
            std::string name = lower_ascii(trim(decl.substr(0, colon)));
            std::string value = trim(decl.substr(colon + 1));
            if (!name.empty() && !value.empty()) out.emplace_back(std::move(name), std::move(value));
        }
        i = end + 1;
    }
    return out;
}

std::string normalize_style_value(std::string_view property, std::string_view value) {
    std::string v = trim(value);
    if (is_length_property(property) && is_plain_number(v) && v != "0") return v + "px";
    return v;
}

std::string join_declarations(const Declarations& declarations) {
    std::string out;
    for (const auto& [name, value] : declarations) {
        out += name;
        out += ':';
        out += value;
        out += ';';
    }
    return out;
}

}  // namespace page_engine
