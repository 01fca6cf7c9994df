// A page parsed with gumbo, as the page engine parses it, and the reads the page tests need:
// elements by id, tag or class, attributes, and their text as a reader sees it.
//
// Header only: include it from this folder's tests.
#pragma once

#include <gumbo.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace markup {

using Element = const GumboNode*;

inline std::string tag(Element e) {
    if (e->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e->v.element.tag);
    // An unknown tag (widget, popup): its name as written in the source.
    GumboStringPiece name = e->v.element.original_tag;
    gumbo_tag_from_original_text(&name);
    std::string text(name.data, name.length);
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

inline std::optional<std::string> attribute(Element e, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&e->v.element.attributes, name);
    if (!a) return std::nullopt;
    return std::string(a->value);
}

inline bool has_class(Element e, const std::string& name) {
    std::istringstream classes(attribute(e, "class").value_or(""));
    std::string word;
    while (classes >> word)
        if (word == name) return true;
    return false;
}

// The element's text with runs of white space folded into one blank and the ends trimmed.
inline std::string text(Element e) {
    std::string raw;
    std::function<void(const GumboNode*)> collect = [&](const GumboNode* n) {
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) {
            raw += n->v.text.text;
        } else if (n->type == GUMBO_NODE_ELEMENT) {
            const GumboVector& children = n->v.element.children;
            for (unsigned i = 0; i < children.length; ++i) collect(static_cast<const GumboNode*>(children.data[i]));
        }
    };
    collect(e);
    std::string folded;
    for (char c : raw) {
        bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (blank) {
            if (!folded.empty() && folded.back() != ' ') folded += ' ';
        } else {
            folded += c;
        }
    }
    if (!folded.empty() && folded.back() == ' ') folded.pop_back();
    return folded;
}

inline std::vector<Element> element_children(Element e) {
    std::vector<Element> children;
    const GumboVector& nodes = e->v.element.children;
    for (unsigned i = 0; i < nodes.length; ++i) {
        auto n = static_cast<const GumboNode*>(nodes.data[i]);
        if (n->type == GUMBO_NODE_ELEMENT) children.push_back(n);
    }
    return children;
}

// `e` and every element under it, in document order.
inline std::vector<Element> descendants(Element e) {
    std::vector<Element> all{e};
    for (Element child : element_children(e))
        for (Element d : descendants(child)) all.push_back(d);
    return all;
}

inline bool is_inside(Element e, Element ancestor) {
    for (const GumboNode* n = e->parent; n; n = n->parent)
        if (n == ancestor) return true;
    return false;
}

class Page {
public:
    explicit Page(std::string html) : html_(std::move(html)), output_(gumbo_parse(html_.c_str())) {}
    ~Page() { gumbo_destroy_output(&kGumboDefaultOptions, output_); }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // What the parser had to repair: stray or unclosed tags, a missing document type.
    unsigned parse_errors() const { return output_->errors.length; }

    Element root() const { return output_->root; }

    std::vector<Element> all() const { return descendants(root()); }

    Element by_id(const std::string& id) const {
        for (Element e : all())
            if (attribute(e, "id") == id) return e;
        return nullptr;
    }

    std::vector<Element> by_tag(const std::string& name) const {
        std::vector<Element> found;
        for (Element e : all())
            if (tag(e) == name) found.push_back(e);
        return found;
    }

    std::vector<Element> by_class(const std::string& name) const {
        std::vector<Element> found;
        for (Element e : all())
            if (has_class(e, name)) found.push_back(e);
        return found;
    }

    // The text of the page's style elements, in document order.
    std::string style_text() const {
        std::string css;
        for (Element e : by_tag("style")) css += text(e) + "\n";
        return css;
    }

private:
    std::string html_;
    GumboOutput* output_;
};

}  // namespace markup
