// HTML text into the page engine's tree, through gumbo.
//
// Unknown tags (widget, popup, menu, ...) stay elements with their own names. An element written
// `<name ... />` is empty whatever its name, as pages written for HTMLayout expect (plain HTML
// would make the following siblings its children). A UTF-8 byte-order mark is skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/htmlayout/dom.h"

namespace page_engine {

// The <html> element of the page (with its head and body), not yet counted.
Node* parse_document(std::string_view html);

// The nodes that `html` makes as the content of an element, not yet counted, in order.
std::vector<Node*> parse_fragment(std::string_view html);

// Exposed for tests: the text that gumbo gets.
std::string close_empty_elements(std::string_view html);

bool is_void_element(std::string_view tag);

// Text escaped for HTML content, or for an attribute value in double quotes.
void append_escaped(std::string& out, std::string_view text, bool attribute);

}  // namespace page_engine
