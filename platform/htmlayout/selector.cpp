/*
 * Parses CSS selector lists into compounds and conditions, and matches them against page nodes. A
 * single-cursor Parser builds one Complex for each comma-separated alternative, and any syntax it
 * does not accept makes parse return nullopt. Matching starts at an alternative's rightmost
 * compound on the candidate node and moves left through the combinators, searching parents or
 * earlier siblings. A scope node, when given, stands in for the document root in :root. One table
 * maps state pseudo-classes to engine state bits for parsing and for callers, and
 * attributes_in_selectors scans stylesheet text for the attribute names used in rule heads.
 */
#include "platform/htmlayout/selector.h"

#include <algorithm>
#include <cctype>

#include "platform/htmlayout/htmlayout_defs.h"

namespace page_engine {

enum class ConditionKind {
    id,
    class_name,
    attr_exists,
    attr_equals,
    attr_includes,
    attr_dash,
    attr_prefix,
    attr_suffix,
    attr_substring,
    state,
    root,
    first_child,
    last_child,
    only_child,
    empty,
    nth_child,
    nth_last_child,
    negation,
};

// Fields by kind: name holds the attribute for attribute kinds, value holds the id, class or
// attribute text, state holds the bit for state, a and b hold the step and offset for nth kinds,
// and negated holds the :not compound.
struct Condition {
    ConditionKind kind;
    std::string name;
    std::string value;
    std::uint32_t state = 0;
    int a = 0;
    int b = 0;
    std::shared_ptr<SelectorList::Compound> negated;
};

Condition make_condition(ConditionKind kind, std::string name = {}, std::string value = {}) {
    Condition c;
    c.kind = kind;
    c.name = std::move(name);
    c.value = std::move(value);
    return c;
}

struct SelectorList::Compound {
    std::string tag;  // empty: any
    std::vector<Condition> conditions;
};

struct SelectorList::Complex {
    // compounds[0] is the leftmost; combinators[i] joins compounds[i] and compounds[i + 1].
    std::vector<Compound> compounds;
    std::vector<char> combinators;
};

namespace {

const std::vector<std::pair<std::uint32_t, const char*>> state_names = {
    {STATE_LINK, "link"},         {STATE_HOVER, "hover"},         {STATE_ACTIVE, "active"},
    {STATE_FOCUS, "focus"},       {STATE_VISITED, "visited"},     {STATE_CURRENT, "current"},
    {STATE_CHECKED, "checked"},   {STATE_DISABLED, "disabled"},   {STATE_READONLY, "readonly"},
    {STATE_EXPANDED, "expanded"}, {STATE_COLLAPSED, "collapsed"}, {STATE_OWNS_POPUP, "owns-popup"},
    {STATE_POPUP, "popup"},
};

// Bytes of 0x80 and above count, so UTF-8 multibyte names pass as identifiers.
bool is_ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // A trailing comma fails, because parse_complex on empty text finds no compound; "a, " is
    // rejected, and so is empty input.
    bool parse_list(std::vector<std::shared_ptr<SelectorList::Complex>>& out) {
        for (;;) {
            skip_blanks();
            auto complex = std::make_shared<SelectorList::Complex>();
            if (!parse_complex(*complex)) return false;
            out.push_back(complex);
            skip_blanks();
            if (at_end()) return true;
            if (s_[i_] != ',') return false;
            ++i_;
        }
    }

    // Returns false when it consumed nothing, so an empty compound is rejected. After an optional
    // '*' or tag, any number of #id, .class, [attr] and :pseudo parts may follow.
    bool parse_compound(SelectorList::Compound& c) {
        bool any = false;
        if (!at_end() && s_[i_] == '*') {
            ++i_;
            any = true;
        } else if (!at_end() && is_ident_char(s_[i_])) {
            c.tag = lower_ascii(ident());
            any = true;
        }
        while (!at_end()) {
            char ch = s_[i_];
            if (ch == '#') {
                ++i_;
                std::string id = ident();
                if (id.empty()) return false;
                c.conditions.push_back(make_condition(ConditionKind::id, "", id));
            } else if (ch == '.') {
                ++i_;
                std::string name = ident();
                if (name.empty()) return false;
                c.conditions.push_back(make_condition(ConditionKind::class_name, "", name));
            } else if (ch == '[') {
                ++i_;
                if (!parse_attribute(c)) return false;
            } else if (ch == ':') {
                ++i_;
                if (!at_end() && s_[i_] == ':') return false;  // pseudo-elements never match elements
                if (!parse_pseudo(c)) return false;
            } else {
                break;
            }
            any = true;
        }
        return any;
    }

    bool at_end() const { return i_ >= s_.size(); }

private:
    // Whitespace alone acts as the descendant combinator. Text that follows a compound with no
    // blank and no combinator fails, so "a)" is rejected. For "ul > li" the compounds are ul and
    // li and the combinators are ['>'].
    bool parse_complex(SelectorList::Complex& complex) {
        SelectorList::Compound first;
        if (!parse_compound(first)) return false;
        complex.compounds.push_back(std::move(first));
        for (;;) {
            bool blank = skip_blanks();
            // A comma ends this alternative and is left for parse_list to consume.
            if (at_end() || s_[i_] == ',') return true;
            char comb = ' ';
            if (s_[i_] == '>' || s_[i_] == '+' || s_[i_] == '~') {
                comb = s_[i_++];
                skip_blanks();
            } else if (!blank) {
                return false;
            }
            SelectorList::Compound next;
            if (!parse_compound(next)) return false;
            complex.combinators.push_back(comb);
            complex.compounds.push_back(std::move(next));
        }
    }

    bool parse_attribute(SelectorList::Compound& c) {
        skip_blanks();
        // Attribute names are lower-cased; values are kept as written and compared
        // case-sensitively.
        std::string name = lower_ascii(ident());
        if (name.empty()) return false;
        skip_blanks();
        if (at_end()) return false;
        if (s_[i_] == ']') {
            ++i_;
            c.conditions.push_back(make_condition(ConditionKind::attr_exists, name, ""));
            return true;
        }
        ConditionKind kind;
        char op = s_[i_];
        if (op == '=') {
            kind = ConditionKind::attr_equals;
            ++i_;
        } else {
            // The position in ops indexes kinds, so "^=" is found at 2 and gives attr_prefix.
            static const std::string ops = "~|^$*";
            auto pos = ops.find(op);
            if (pos == std::string::npos || i_ + 1 >= s_.size() || s_[i_ + 1] != '=') return false;
            static const ConditionKind kinds[] = {ConditionKind::attr_includes, ConditionKind::attr_dash,
                                                  ConditionKind::attr_prefix, ConditionKind::attr_suffix,
                                                  ConditionKind::attr_substring};
            kind = kinds[pos];
            i_ += 2;
        }
        skip_blanks();
        std::string value;
        // Quoted values take every character up to the matching quote, with no escapes; unquoted
        // values must be an identifier.
        if (!at_end() && (s_[i_] == '"' || s_[i_] == '\'')) {
            char q = s_[i_++];
            while (!at_end() && s_[i_] != q) value += s_[i_++];
            if (at_end()) return false;
            ++i_;
        } else {
            value = ident();
            if (value.empty()) return false;
        }
        skip_blanks();
        if (at_end() || s_[i_] != ']') return false;
        ++i_;
        c.conditions.push_back(make_condition(kind, name, value));
        return true;
    }

    bool parse_pseudo(SelectorList::Compound& c) {
        std::string name = lower_ascii(ident());
        if (name.empty()) return false;
        // State names are checked before the other pseudo-classes, so an entry in the state table
        // wins.
        if (std::uint32_t bit = state_of_pseudo_class(name); bit != 0) {
            Condition cond = make_condition(ConditionKind::state, name);
            cond.state = bit;
            c.conditions.push_back(cond);
            return true;
        }
        static const std::pair<const char*, ConditionKind> plain[] = {
            {"root", ConditionKind::root},         {"first-child", ConditionKind::first_child},
            {"last-child", ConditionKind::last_child}, {"only-child", ConditionKind::only_child},
            {"empty", ConditionKind::empty}};
        for (const auto& [n, kind] : plain) {
            if (name == n) {
                c.conditions.push_back(make_condition(kind, "", ""));
                return true;
            }
        }
        if (at_end() || s_[i_] != '(') return false;
        ++i_;
        // The argument runs to the first ')' after the '('.
        std::size_t close = s_.find(')', i_);
        if (close == std::string_view::npos) return false;
        std::string arg(s_.substr(i_, close - i_));
        i_ = close + 1;
        if (name == "not") {
            Parser inner(arg);
            inner.skip_blanks();
            auto negated = std::make_shared<SelectorList::Compound>();
            // :not takes exactly one compound; combinators or commas inside it leave text over,
            // and the parse fails.
            if (!inner.parse_compound(*negated)) return false;
            inner.skip_blanks();
            if (!inner.at_end()) return false;
            Condition cond = make_condition(ConditionKind::negation);
            cond.negated = negated;
            c.conditions.push_back(cond);
            return true;
        }
        if (name == "nth-child" || name == "nth-last-child") {
            Condition cond = make_condition(name == "nth-child" ? ConditionKind::nth_child : ConditionKind::nth_last_child);
            if (!parse_nth(arg, cond.a, cond.b)) return false;
            c.conditions.push_back(cond);
            return true;
        }
        return false;
    }

    // Blanks are removed and letters lower-cased before parsing. "3" gives a=0, b=3; "2n+1" gives
    // a=2, b=1; "-n+3" gives a=-1, b=3; and "n" gives a=1, b=0. Text that stoi cannot read throws
    // and ends as false.
    static bool parse_nth(std::string text, int& a, int& b) {
        text.erase(std::remove_if(text.begin(), text.end(), [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); }),
                   text.end());
        text = lower_ascii(text);
        if (text == "odd") { a = 2; b = 1; return true; }
        if (text == "even") { a = 2; b = 0; return true; }
        try {
            std::size_t n = text.find('n');
            if (n == std::string::npos) {
                std::size_t used = 0;
                a = 0;
                b = std::stoi(text, &used);
                return used == text.size();
            }
            std::string as = text.substr(0, n);
            a = as.empty() || as == "+" ? 1 : as == "-" ? -1 : std::stoi(as);
            std::string bs = text.substr(n + 1);
            b = 0;
            if (!bs.empty()) {
                std::size_t used = 0;
                b = std::stoi(bs, &used);
                if (used != bs.size()) return false;
            }
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // A backslash takes the next character literally, whatever it is; a trailing lone backslash
    // ends the identifier.
    std::string ident() {
        std::string out;
        while (!at_end()) {
            char ch = s_[i_];
            if (ch == '\\' && i_ + 1 < s_.size()) {
                out += s_[i_ + 1];
                i_ += 2;
            } else if (is_ident_char(ch)) {
                out += ch;
                ++i_;
            } else {
                break;
            }
        }
        return out;
    }

    // Returns whether any blank was consumed, which is how parse_complex tells a descendant
    // combinator from two adjacent tokens.
    bool skip_blanks() {
        bool any = false;
        while (!at_end() && std::isspace(static_cast<unsigned char>(s_[i_]))) {
            ++i_;
            any = true;
        }
        return any;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// Matches only a whole whitespace-separated token. The length check means an empty name never
// matches, so a quoted empty ~= value fails.
bool has_class(const std::string& list, const std::string& name) {
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && std::isspace(static_cast<unsigned char>(list[i]))) ++i;
        std::size_t start = i;
        while (i < list.size() && !std::isspace(static_cast<unsigned char>(list[i]))) ++i;
        if (i > start && list.compare(start, i - start, name) == 0) return true;
    }
    return false;
}

// Position is 1-based and matches when it equals a*k+b for some k of 0 or more. With a=2, b=1,
// position 5 gives diff 4, which divides evenly with quotient 2, so it matches. With a=-1, b=3,
// position 4 gives quotient -1, so it fails.
bool nth_matches(int a, int b, int position) {
    if (a == 0) return position == b;
    int diff = position - b;
    return diff % a == 0 && diff / a >= 0;
}

// Skips non-element siblings such as text. Gives null for the first element or for a node without
// a parent.
const Node* previous_element(const Node* e) {
    const Node* parent = e->parent();
    if (parent == nullptr) return nullptr;
    const Node* prev = nullptr;
    for (const Node* sibling : parent->children()) {
        if (sibling == e) return prev;
        if (sibling->is_element()) prev = sibling;
    }
    return nullptr;
}

bool match_compound(const SelectorList::Compound& c, const Node* e, const Node* scope);

bool match_condition(const Condition& cond, const Node* e, const Node* scope) {
    switch (cond.kind) {
    case ConditionKind::id: {
        const std::string* v = e->attribute("id");
        return v != nullptr && *v == cond.value;
    }
    case ConditionKind::class_name: {
        const std::string* v = e->attribute("class");
        return v != nullptr && has_class(*v, cond.value);
    }
    case ConditionKind::attr_exists: return e->attribute(cond.name) != nullptr;
    case ConditionKind::attr_equals: {
        const std::string* v = e->attribute(cond.name);
        return v != nullptr && *v == cond.value;
    }
    case ConditionKind::attr_includes: {
        const std::string* v = e->attribute(cond.name);
        return v != nullptr && has_class(*v, cond.value);
    }
    case ConditionKind::attr_dash: {
        const std::string* v = e->attribute(cond.name);
        // Matches the exact value or the value followed by '-', so "en" matches "en-US"; rfind at
        // 0 is a starts-with test.
        return v != nullptr && (*v == cond.value || v->rfind(cond.value + "-", 0) == 0);
    }
    case ConditionKind::attr_prefix: {
        const std::string* v = e->attribute(cond.name);
        // An empty value never matches for prefix, suffix or substring.
        return v != nullptr && !cond.value.empty() && v->rfind(cond.value, 0) == 0;
    }
    case ConditionKind::attr_suffix: {
        const std::string* v = e->attribute(cond.name);
        return v != nullptr && !cond.value.empty() && v->size() >= cond.value.size() &&
               v->compare(v->size() - cond.value.size(), cond.value.size(), cond.value) == 0;
    }
    case ConditionKind::attr_substring: {
        const std::string* v = e->attribute(cond.name);
        return v != nullptr && !cond.value.empty() && v->find(cond.value) != std::string::npos;
    }
    case ConditionKind::state: return (e->states() & cond.state) != 0;
    case ConditionKind::root: {
        // With a scope, :root is the scope node itself. Otherwise it is a parentless node or the
        // document's root.
        if (scope != nullptr) return e == scope;
        return e->parent() == nullptr || (e->document() != nullptr && e->document()->root() == e);
    }
    case ConditionKind::first_child: return e->parent() != nullptr && e->element_index() == 0;
    case ConditionKind::last_child: {
        if (e->parent() == nullptr) return false;
        auto siblings = e->parent()->element_children();
        return siblings.back() == e;
    }
    case ConditionKind::only_child:
        return e->parent() != nullptr && e->parent()->element_children().size() == 1;
    case ConditionKind::empty: return e->children().empty();
    case ConditionKind::nth_child: return e->parent() != nullptr && nth_matches(cond.a, cond.b, e->element_index() + 1);
    case ConditionKind::nth_last_child: {
        if (e->parent() == nullptr) return false;
        int count = static_cast<int>(e->parent()->element_children().size());
        // Turns the index into a 1-based position from the end: with 5 elements, index 4 gives
        // position 1.
        return nth_matches(cond.a, cond.b, count - e->element_index());
    }
    case ConditionKind::negation: return !match_compound(*cond.negated, e, scope);
    }
    return false;
}

bool match_compound(const SelectorList::Compound& c, const Node* e, const Node* scope) {
    // Non-element nodes never match any compound.
    if (!e->is_element()) return false;
    if (!c.tag.empty() && c.tag != e->tag()) return false;
    for (const Condition& cond : c.conditions) {
        if (!match_condition(cond, e, scope)) return false;
    }
    return true;
}

// Matches compounds[0..index] with compounds[index] on `e`.
bool match_from(const SelectorList::Complex& s, std::size_t index, const Node* e, const Node* scope) {
    // Right-to-left backtracking: descendant and '~' try every ancestor or earlier sibling until
    // the left part matches. For "div p" the node must be a p, and then any ancestor must be a
    // div.
    if (!match_compound(s.compounds[index], e, scope)) return false;
    if (index == 0) return true;
    char comb = s.combinators[index - 1];
    switch (comb) {
    case '>': return e->parent() != nullptr && match_from(s, index - 1, e->parent(), scope);
    case ' ':
        for (const Node* p = e->parent(); p != nullptr; p = p->parent()) {
            if (match_from(s, index - 1, p, scope)) return true;
        }
        return false;
    case '+': {
        const Node* prev = previous_element(e);
        return prev != nullptr && match_from(s, index - 1, prev, scope);
    }
    case '~':
        for (const Node* prev = previous_element(e); prev != nullptr; prev = previous_element(prev)) {
            if (match_from(s, index - 1, prev, scope)) return true;
        }
        return false;
    }
    return false;
}

}  // namespace

std::uint32_t state_of_pseudo_class(std::string_view name) {
    for (const auto& [bit, n] : state_names) {
        if (name == n) return bit;
    }
    return 0;
}

const std::vector<std::pair<std::uint32_t, const char*>>& state_pseudo_classes() { return state_names; }

std::optional<SelectorList> SelectorList::parse(std::string_view text) {
    SelectorList list;
    Parser parser(text);
    // A failure anywhere discards the alternatives already parsed.
    if (!parser.parse_list(list.alternatives_)) return std::nullopt;
    return list;
}

bool SelectorList::matches(const Node* element, const Node* scope) const {
    if (element == nullptr || !element->is_element()) return false;
    for (const auto& complex : alternatives_) {
        // A successful parse leaves every alternative with at least one compound, so size() - 1 is
        // a valid start. Any one alternative matching is enough.
        if (match_from(*complex, complex->compounds.size() - 1, element, scope)) return true;
    }
    return false;
}

// Only top-level heads are scanned, since depth stays above 0 inside braces; a head containing '@'
// is skipped whole. For "a[href], [data-x] {}" the result is "data-x" and "href", sorted with
// duplicates removed.
std::vector<std::string> attributes_in_selectors(std::string_view css_text) {
    std::vector<std::string> names;
    // Rule heads are the texts before each '{' that follow a '}' , ';' or the start.
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t i = 0; i < css_text.size(); ++i) {
        char c = css_text[i];
        if (c == '{') {
            if (depth == 0) {
                std::string_view head = css_text.substr(start, i - start);
                std::size_t at = head.find('@');
                if (at == std::string_view::npos) {
                    // Each [name...] in the head names an attribute.
                    for (std::size_t b = head.find('['); b != std::string_view::npos; b = head.find('[', b + 1)) {
                        std::size_t k = b + 1;
                        while (k < head.size() && std::isspace(static_cast<unsigned char>(head[k]))) ++k;
                        std::size_t n0 = k;
                        while (k < head.size() && is_ident_char(head[k])) ++k;
                        if (k > n0) names.push_back(lower_ascii(head.substr(n0, k - n0)));
                    }
                }
            }
            ++depth;
            start = i + 1;
        } else if (c == '}') {
            // An unmatched '}' clamps depth at zero instead of going negative.
            depth = std::max(0, depth - 1);
            start = i + 1;
        } else if (c == ';' && depth == 0) {
            // A top-level ';' restarts the head, so a statement such as an @import does not run
            // into the next rule's head.
            start = i + 1;
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace page_engine
