// The page engine's document tree: the one source of truth for a page.
//
// Elements and text nodes carry their tag, ordered attributes and text; elements also carry the
// engine's state bits, the program's runtime style overrides, the event handlers attached to them
// and the link to their box in the layout mirror (platform/htmlayout/mirror.h).
//
// Nodes are counted: the tree holds one count for each child, the program one for each handle it
// keeps (HTMLayout_UseElement). A node removed from the tree lives on, detached, as long as a
// count is left; a detached node answers attribute and text reads but has no box and gets no
// events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace litehtml {
class element;
}

namespace page_engine {

class Document;
class Node;

enum class NodeKind { element, text };

// One event handler attached to an element: the procedure, its tag and the groups it wants.
struct HandlerRecord {
    using Proc = int (*)(void* tag, Node* element, unsigned group, void* params);
    Proc proc = nullptr;
    void* tag = nullptr;
    unsigned mask = 0;
    // The behavior name it was attached for ("" for a handler the program attached itself).
    std::string behavior;
};

using Attributes = std::vector<std::pair<std::string, std::string>>;

class Node {
public:
    static Node* make_element(std::string tag);
    static Node* make_text(std::string text);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    void retain() { ++count_; }
    // Deletes the node (and releases its children) when the last count goes.
    void release();

    NodeKind kind() const { return kind_; }
    bool is_element() const { return kind_ == NodeKind::element; }
    // Lower-case tag name; empty for text.
    const std::string& tag() const { return tag_; }
    std::uint64_t id() const { return id_; }

    // Attributes, in document order. Names are lower-case.
    const Attributes& attributes() const { return attributes_; }
    const std::string* attribute(std::string_view name) const;
    void set_attribute(std::string_view name, std::string value);
    bool remove_attribute(std::string_view name);

    // Text of a text node (UTF-8).
    const std::string& text() const { return text_; }
    void set_text(std::string text) { text_ = std::move(text); }

    Node* parent() const { return parent_; }
    const std::vector<Node*>& children() const { return children_; }
    Document* document() const { return document_; }
    // The element children only, the view the program's tree functions have.
    std::vector<Node*> element_children() const;
    // Position among the parent's element children; -1 without a parent.
    int element_index() const;
    bool is_ancestor_of(const Node* other) const;

    // Takes a count on the child; the child must not have a parent.
    void insert_child(std::size_t at, Node* child);
    void append_child(Node* child) { insert_child(children_.size(), child); }
    // Removes the child from this node and gives its tree count back.
    void remove_child(Node* child);
    void remove_all_children();

    // Rendered text of the element: its text nodes with white space collapsed, <br> as a line
    // break, trimmed.
    std::string inner_text() const;

    std::uint32_t states() const { return states_; }
    void set_states(std::uint32_t states) { states_ = states; }

    // The program's runtime style overrides (lower-case names), in the order they were set.
    const Attributes& overrides() const { return overrides_; }
    void set_override(std::string_view name, std::string value);
    bool remove_override(std::string_view name);

    std::vector<HandlerRecord>& handlers() { return handlers_; }
    const std::vector<HandlerRecord>& handlers() const { return handlers_; }

    // The element's box in the current layout mirror, or null.
    litehtml::element* box() const { return box_; }
    void set_box(litehtml::element* box) { box_ = box; }

    // Stable storage for the wide texts the program's read functions hand out: valid until the
    // same name is asked again after a change, or the node goes.
    const wchar_t* keep_wide(const std::string& key, std::wstring text);

    // Where an element shown as a popup stands (view coordinates).
    bool popup_shown() const { return popup_shown_; }
    int popup_x() const { return popup_x_; }
    int popup_y() const { return popup_y_; }
    void show_popup_at(int x, int y) { popup_shown_ = true; popup_x_ = x; popup_y_ = y; }
    // Where the box that a shown popup is placed in stands in the view: its left and top are
    // given in view coordinates and written relative to that box.
    std::pair<int, int>& popup_origin() { return popup_origin_; }
    std::pair<int, int> popup_origin() const { return popup_origin_; }
    void hide_popup() { popup_shown_ = false; }

    // A select's value given by the program that none of its options has (kept so that reading
    // the control back gives what was set).
    const std::string* orphan_value() const { return has_orphan_value_ ? &orphan_value_ : nullptr; }
    void set_orphan_value(std::string value) { orphan_value_ = std::move(value); has_orphan_value_ = true; }
    void clear_orphan_value() { has_orphan_value_ = false; orphan_value_.clear(); }

    // The size the element's handlers last heard of (size events).
    std::pair<int, int>& last_size() { return last_size_; }

    // An open drop-down's list: `rows` of its options (0: all of them) from the option at index
    // `first`, the first of them moved by `shift` pixels from where the options start.
    struct DropList {
        int first = 0;
        int rows = 0;
        int shift = 0;
    };
    DropList& drop_list() { return drop_list_; }
    const DropList& drop_list() const { return drop_list_; }

private:
    friend class Document;
    Node(NodeKind kind, std::string tag_or_text);
    ~Node();
    // Forgets the attribute's wide text and tells the document's observer.
    void attribute_changed(const std::string& key);

    NodeKind kind_;
    std::string tag_;
    std::string text_;
    Attributes attributes_;
    Attributes overrides_;
    std::vector<Node*> children_;
    Node* parent_ = nullptr;
    Document* document_ = nullptr;
    std::uint64_t id_ = 0;
    int count_ = 0;
    std::uint32_t states_ = 0;
    std::vector<HandlerRecord> handlers_;
    litehtml::element* box_ = nullptr;
    std::unordered_map<std::string, std::wstring> wide_;
    bool popup_shown_ = false;
    int popup_x_ = 0;
    int popup_y_ = 0;
    std::pair<int, int> popup_origin_{0, 0};
    bool has_orphan_value_ = false;
    std::string orphan_value_;
    std::pair<int, int> last_size_{-1, -1};
    DropList drop_list_;
};

// Watches the tree of one document: nodes coming in and going out, and changes that the layout
// mirror must follow.
class DocumentObserver {
public:
    virtual ~DocumentObserver() = default;
    // A subtree left the document (before its nodes lose their document).
    virtual void on_detach(Node* subtree) = 0;
    // The tree, a text or an attribute that selectors or layout read changed, all within `where`
    // (the node whose children changed, or the parent of the element whose attribute did).
    virtual void on_structure_changed(Node* where) = 0;
    // An attribute that only the program reads changed on an element still in the tree.
    virtual void on_attribute_changed(Node* element, const std::string& name) = 0;
};

class Document {
public:
    explicit Document(DocumentObserver* observer);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The <html> element; set once by the parser.
    Node* root() const { return root_; }
    void set_root(Node* root);
    Node* find(std::uint64_t id) const;

    DocumentObserver* observer() const { return observer_; }
    // Attributes whose change needs a new layout (selectors name them, or the layout reads them).
    bool is_layout_attribute(const std::string& name) const;
    void set_selector_attributes(std::vector<std::string> names);

private:
    friend class Node;
    void adopt(Node* subtree);
    void forsake(Node* subtree);

    Node* root_ = nullptr;
    DocumentObserver* observer_;
    std::unordered_map<std::uint64_t, Node*> nodes_;
    std::uint64_t next_id_ = 1;
    std::vector<std::string> selector_attributes_;
};

// Walks the elements under `from` (not `from` itself) in document order; `visit` answers true to
// stop. depth 0 is unlimited, 1 the children only. Answers whether a visit stopped the walk.
template <class F>
bool walk_elements(const Node* from, unsigned depth, F&& visit, unsigned level = 1) {
    for (Node* child : from->children()) {
        if (!child->is_element()) continue;
        if (visit(child)) return true;
        if ((depth == 0 || level < depth) && walk_elements(child, depth, visit, level + 1)) return true;
    }
    return false;
}

std::string lower_ascii(std::string_view text);

}  // namespace page_engine
