/*
 * Turns HTML text into the engine's Node tree through the gumbo parser, and escapes text for
 * writing markup back out. Before parsing, the text loses a UTF-8 byte order mark and every
 * self-closing tag of a non-void element is rewritten as an open and close pair. The reason is
 * that an HTML parser ignores the slash on non-void elements, so their siblings would become their
 * children. parse_document converts the whole tree. parse_fragment wraps the text in html and body
 * and returns the body's children.
 */
#include "platform/htmlayout/markup.h"

#include <gumbo.h>

#include <cctype>
#include <memory>

namespace page_engine {

namespace {

std::string_view without_bom(std::string_view html) {
    if (html.size() >= 3 && static_cast<unsigned char>(html[0]) == 0xEF &&
        static_cast<unsigned char>(html[1]) == 0xBB && static_cast<unsigned char>(html[2]) == 0xBF) {
        html.remove_prefix(3);
    }
    return html;
}

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':';
}

// Known tags take gumbo's normalized name. For unknown ones the name is read from the source text
// and lowercased, so "<My-Widget x>" gives "my-widget". A tag with no source text starting with
// '<' gives "unknown".
std::string tag_name_of(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    GumboStringPiece piece = element.original_tag;
    if (piece.length == 0 || piece.data[0] != '<') return "unknown";
    gumbo_tag_from_original_text(&piece);
    std::string name;
    for (std::size_t i = 0; i < piece.length && is_name_char(piece.data[i]); ++i) name += piece.data[i];
    return lower_ascii(name);
}

// Recurses depth first. Comments, the document node and other kinds return nullptr, and every
// caller drops them.
Node* convert(const GumboNode* g) {
    switch (g->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = g->v.element;
        Node* node = Node::make_element(tag_name_of(e));
        for (unsigned i = 0; i < e.attributes.length; ++i) {
            auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
            node->set_attribute(a->name, a->value);
        }
        for (unsigned i = 0; i < e.children.length; ++i) {
            Node* child = convert(static_cast<const GumboNode*>(e.children.data[i]));
            if (child != nullptr) node->append_child(child);
        }
        return node;
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE:
        return Node::make_text(g->v.text.text);
    default:
        return nullptr;
    }
}

// Frees the whole parse output with the same default options it was made with, when the owning
// pointer leaves scope.
struct GumboDeleter {
    void operator()(GumboOutput* out) const { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

std::unique_ptr<GumboOutput, GumboDeleter> parse(const std::string& text) {
    return std::unique_ptr<GumboOutput, GumboDeleter>(
        gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size()));
}

// Looks only at direct children and returns the first element with the tag, or nullptr.
const GumboNode* child_element(const GumboNode* parent, GumboTag tag) {
    const GumboVector& children = parent->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        auto* c = static_cast<const GumboNode*>(children.data[i]);
        if (c->type == GUMBO_NODE_ELEMENT && c->v.element.tag == tag) return c;
    }
    return nullptr;
}

// Skips raw text up to the closing tag of `name` (script, style), from `i`.
std::size_t skip_raw_text(std::string_view html, std::size_t i, const std::string& name) {
    // The candidate text is lowercased before comparing, so "</SCRIPT" also ends a script. Without
    // any closing tag, the rest of the text counts as raw.
    std::string close = "</" + name;
    while (i < html.size()) {
        std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) return html.size();
        if (lower_ascii(html.substr(lt, close.size())) == close) return lt;
        i = lt + 1;
    }
    return html.size();
}

}  // namespace

// Only these tags keep their "/>" as written, since the parser already treats them as empty.
bool is_void_element(std::string_view tag) {
    static const char* const voids[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                        "link", "meta", "param", "source", "track", "wbr"};
    for (const char* v : voids) {
        if (tag == v) return true;
    }
    return false;
}

// Comments are copied whole. A '<' not followed by a letter is copied as a plain character, so
// closing tags pass through one character at a time. An unterminated tag copies the rest of the
// text unchanged.
std::string close_empty_elements(std::string_view html) {
    std::string out;
    out.reserve(html.size() + 64);
    std::size_t i = 0;
    while (i < html.size()) {
        char c = html[i];
        if (c != '<') {
            out += c;
            ++i;
            continue;
        }
        if (html.substr(i, 4) == "<!--") {
            std::size_t end = html.find("-->", i + 4);
            end = end == std::string_view::npos ? html.size() : end + 3;
            out.append(html.substr(i, end - i));
            i = end;
            continue;
        }
        std::size_t j = i + 1;
        if (j >= html.size() || !std::isalpha(static_cast<unsigned char>(html[j]))) {
            out += c;
            ++i;
            continue;
        }
        std::size_t name_start = j;
        while (j < html.size() && is_name_char(html[j])) ++j;
        std::string name = lower_ascii(html.substr(name_start, j - name_start));
        // Find the end of the tag, stepping over quoted attribute values.
        char quote = 0;
        while (j < html.size()) {
            char d = html[j];
            if (quote != 0) {
                if (d == quote) quote = 0;
            } else if (d == '"' || d == '\'') {
                quote = d;
            } else if (d == '>') {
                break;
            }
            ++j;
        }
        if (j >= html.size()) {
            out.append(html.substr(i));
            break;
        }
        // Example: for "<p/>", j stops at index 3 and html[2] is '/', so "<p" is copied and then
        // "></p>" is added, giving "<p></p>". "<br/>" is copied as it stands.
        bool self_closing = j > i && html[j - 1] == '/';
        if (self_closing && !is_void_element(name)) {
            out.append(html.substr(i, j - 1 - i));
            out += "></" + name + ">";
        } else {
            out.append(html.substr(i, j + 1 - i));
        }
        i = j + 1;
        // Script and style bodies are copied untouched, so a '<' inside them is never taken for a
        // tag.
        if (!self_closing && (name == "script" || name == "style")) {
            std::size_t end = skip_raw_text(html, i, name);
            out.append(html.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

Node* parse_document(std::string_view html) {
    // gumbo's tree points into the text: it lives as long as the tree.
    std::string text = close_empty_elements(without_bom(html));
    auto output = parse(text);
    return convert(output->root);
}

std::vector<Node*> parse_fragment(std::string_view html) {
    // The prefix makes gumbo put the fragment into body. Its children come back in order, and if
    // no body is found the result is empty.
    std::string text = "<html><body>" + close_empty_elements(without_bom(html));
    auto output = parse(text);
    std::vector<Node*> nodes;
    const GumboNode* body = child_element(output->root, GUMBO_TAG_BODY);
    if (body == nullptr) return nodes;
    const GumboVector& children = body->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        Node* node = convert(static_cast<const GumboNode*>(children.data[i]));
        if (node != nullptr) nodes.push_back(node);
    }
    return nodes;
}

// &, < and > are always escaped. A double quote is escaped only in attribute mode, and a single
// quote never. Example: 'a"<b' as an attribute gives 'a&quot;&lt;b'.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute) {
                out += "&quot;";
            } else {
                out += c;
            }
            break;
        default: out += c;
        }
    }
}

}  // namespace page_engine
