#include "platform/htmlayout/dom.h"

#include <algorithm>

#include "platform/win32/text.h"

namespace page_engine {

namespace {

// Stands for <br> while text is collected; text nodes never hold it.
constexpr char line_break = '\x01';

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void collect_text(const Node* node, std::string& out) {
    for (const Node* child : node->children()) {
        if (!child->is_element()) {
            out += child->text();
        } else if (child->tag() == "br") {
            out += line_break;
        } else if (child->tag() != "style" && child->tag() != "script") {
            collect_text(child, out);
        }
    }
}

Attributes::iterator find_pair(Attributes& list, std::string_view name) {
    return std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.first == name; });
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

Node::Node(NodeKind kind, std::string tag_or_text) : kind_(kind) {
    if (kind == NodeKind::element) {
        tag_ = lower_ascii(tag_or_text);
    } else {
        text_ = std::move(tag_or_text);
    }
}

Node::~Node() {
    for (Node* child : children_) {
        child->parent_ = nullptr;
        child->release();
    }
}

Node* Node::make_element(std::string tag) { return new Node(NodeKind::element, std::move(tag)); }
Node* Node::make_text(std::string text) { return new Node(NodeKind::text, std::move(text)); }

void Node::release() {
    if (--count_ <= 0) delete this;
}

const std::string* Node::attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes_) {
        if (key == name) return &value;
    }
    return nullptr;
}

void Node::set_attribute(std::string_view name, std::string value) {
    std::string key = lower_ascii(name);
    auto it = find_pair(attributes_, key);
    if (it != attributes_.end()) {
        if (it->second == value) return;
        it->second = std::move(value);
    } else {
        attributes_.emplace_back(key, std::move(value));
    }
    attribute_changed(key);
}

void Node::attribute_changed(const std::string& key) {
    wide_.erase("@" + key);
    if (document_ == nullptr) return;
    if (document_->is_layout_attribute(key)) {
        // Selectors that read it may restyle the element's later siblings as well.
        document_->observer()->on_structure_changed(parent_ != nullptr ? parent_ : this);
    } else {
        document_->observer()->on_attribute_changed(this, key);
    }
}

bool Node::remove_attribute(std::string_view name) {
    std::string key = lower_ascii(name);
    auto it = find_pair(attributes_, key);
    if (it == attributes_.end()) return false;
    attributes_.erase(it);
    attribute_changed(key);
    return true;
}

std::vector<Node*> Node::element_children() const {
    std::vector<Node*> out;
    for (Node* child : children_) {
        if (child->is_element()) out.push_back(child);
    }
    return out;
}

int Node::element_index() const {
    if (parent_ == nullptr) return -1;
    int index = 0;
    for (Node* sibling : parent_->children_) {
        if (sibling == this) return index;
        if (sibling->is_element()) ++index;
    }
    return -1;
}

bool Node::is_ancestor_of(const Node* other) const {
    for (const Node* p = other ? other->parent_ : nullptr; p != nullptr; p = p->parent_) {
        if (p == this) return true;
    }
    return false;
}

void Node::insert_child(std::size_t at, Node* child) {
    child->retain();
    child->parent_ = this;
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(std::min(at, children_.size())), child);
    if (document_ != nullptr) {
        document_->adopt(child);
        document_->observer()->on_structure_changed(this);
    }
}

void Node::remove_child(Node* child) {
    if (std::find(children_.begin(), children_.end(), child) == children_.end()) return;
    if (document_ != nullptr) {
        // The observer may run the program's handlers, which may change this node's children.
        child->retain();
        document_->observer()->on_detach(child);
        bool still_here = child->parent_ == this;
        child->release();
        if (!still_here) return;
        document_->forsake(child);
    }
    children_.erase(std::find(children_.begin(), children_.end(), child));
    child->parent_ = nullptr;
    if (document_ != nullptr) document_->observer()->on_structure_changed(this);
    child->release();
}

void Node::remove_all_children() {
    while (!children_.empty()) remove_child(children_.back());
}

std::string Node::inner_text() const {
    std::string raw;
    collect_text(this, raw);
    std::string out;
    bool pending_space = false;
    for (char c : raw) {
        if (c == line_break) {
            // A line break from <br> stands; blanks around it go.
            out += '\n';
            pending_space = false;
        } else if (is_space(c)) {
            pending_space = true;
        } else {
            if (pending_space && !out.empty() && out.back() != '\n') out += ' ';
            pending_space = false;
            out += c;
        }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    std::size_t start = out.find_first_not_of(" \n");
    return start == std::string::npos ? std::string() : out.substr(start);
}

void Node::set_override(std::string_view name, std::string value) {
    std::string key = lower_ascii(name);
    auto it = find_pair(overrides_, key);
    if (it != overrides_.end()) {
        it->second = std::move(value);
    } else {
        overrides_.emplace_back(key, std::move(value));
    }
}

bool Node::remove_override(std::string_view name) {
    auto it = find_pair(overrides_, lower_ascii(name));
    if (it == overrides_.end()) return false;
    overrides_.erase(it);
    return true;
}

const wchar_t* Node::keep_wide(const std::string& key, std::wstring text) {
    auto& slot = wide_[key];
    if (slot != text) slot = std::move(text);
    return slot.c_str();
}

Document::Document(DocumentObserver* observer) : observer_(observer) {}

Document::~Document() {
    if (root_ != nullptr) {
        forsake(root_);
        root_->release();
    }
}

void Document::set_root(Node* root) {
    root->retain();
    root_ = root;
    adopt(root);
}

Node* Document::find(std::uint64_t id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : it->second;
}

void Document::adopt(Node* subtree) {
    subtree->document_ = this;
    subtree->id_ = next_id_++;
    nodes_[subtree->id_] = subtree;
    for (Node* child : subtree->children_) adopt(child);
}

void Document::forsake(Node* subtree) {
    for (Node* child : subtree->children_) forsake(child);
    nodes_.erase(subtree->id_);
    subtree->document_ = nullptr;
    subtree->box_ = nullptr;
}

bool Document::is_layout_attribute(const std::string& name) const {
    static const char* const layout_read[] = {"id", "class", "style", "src", "width", "height", "href",
                                              "type", "colspan", "rowspan", "cellspacing", "cellpadding",
                                              "bgcolor", "align", "valign", "border", "color", "face", "size"};
    for (const char* n : layout_read) {
        if (name == n) return true;
    }
    return std::find(selector_attributes_.begin(), selector_attributes_.end(), name) != selector_attributes_.end();
}

void Document::set_selector_attributes(std::vector<std::string> names) { selector_attributes_ = std::move(names); }

}  // namespace page_engine
