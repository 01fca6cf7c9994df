// The engine's built-in controls: what their values are, the built-in behaviors (button,
// hyperlink, popup-menu, menu, dropdown-select, radio, checkbox) and the pages' style scripts.
#pragma once

#include <string>
#include <vector>

#include "platform/htmlayout/dom.h"

namespace page_engine {

class View;

struct ControlValue {
    enum class Type { undefined, boolean, integer, text };
    Type type = Type::undefined;
    int number = 0;
    std::string text;
};

// A select's chosen option value (integer when it reads as a decimal integer), a radio's or
// checkbox's checked state, a text input's "value", any other element's text.
ControlValue control_value(const Node* element);
void set_control_value(View& view, Node* element, const ControlValue& value);

// The -on-change and -on-check actions of a control that got a value-changed notice.
void run_style_scripts(View& view, Node* control);

// A drop-down's options, in document order.
std::vector<Node*> options_of(const Node* select);
// A drop-down's list closed: the chosen option is its current one again.
void drop_list_closed(View& view, Node* select);

}  // namespace page_engine
