// What the files of a view share (view.cpp and the parts beside it). Not for other callers.
#pragma once

#include "platform/htmlayout/dom.h"

namespace page_engine {

inline bool inside(const Node* node, const Node* subtree) {
    return node != nullptr && (node == subtree || subtree->is_ancestor_of(node));
}

}  // namespace page_engine
