// CSS selectors matched against the page engine's tree: what the program's element searches
// (HTMLayoutSelectElements, HTMLayoutSelectParent) and the pages' small scripts use.
//
//   type, *, #id, .class, [attr], [attr=v], [attr~=v], [attr|=v], [attr^=v], [attr$=v], [attr*=v]
//   descendant (blank), child (>), next sibling (+), later sibling (~), comma lists
//   :hover :active :focus :visited :link :current :checked :disabled :readonly :expanded
//   :collapsed :owns-popup :popup (the element states)
//   :root        the element the search starts from (so ":root > :current" finds the current
//                child of that element), or the page's root element when there is none
//   :first-child :last-child :only-child :empty :nth-child(an+b) :nth-last-child(an+b) :not(...)
//
// Tag and attribute names compare without regard to case, ids, classes and values with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/htmlayout/dom.h"

namespace page_engine {

// The state bit of a state pseudo-class name ("current"), or 0.
std::uint32_t state_of_pseudo_class(std::string_view name);
// The pseudo-class names of the state bits, in bit order.
std::vector<std::pair<std::uint32_t, const char*>> const& state_pseudo_classes();

class SelectorList {
public:
    // nullopt for text that is not a selector list.
    static std::optional<SelectorList> parse(std::string_view text);

    // Whether `element` matches; `scope` is what :root stands for (null: the document's root).
    bool matches(const Node* element, const Node* scope = nullptr) const;

    struct Compound;
    struct Complex;

private:
    std::vector<std::shared_ptr<Complex>> alternatives_;
};

// Every attribute name that the selectors in `css_text`'s rule heads test, lower-case.
std::vector<std::string> attributes_in_selectors(std::string_view css_text);

}  // namespace page_engine
