#include "platform/htmlayout/mirror.h"

#include <litehtml/el_space.h>
#include <litehtml/el_text.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/htmlayout/htmlayout_defs.h"
#include "platform/htmlayout/markup.h"
#include "platform/htmlayout/selector.h"

namespace page_engine {

namespace {

// Marks each box of the mirror's markup with the id of its tree node.
constexpr const char* node_attribute = "data-hlid";

const char* const master_sheet = R"css(
html { display: block; position: relative; width: 100%; height: 100%; }
head, meta, title, link, style, script, template, base, noscript { display: none; }
body { display: block; margin: 8px; }
address, article, aside, blockquote, center, dd, details, dir, div, dl, dt, fieldset, figure, figcaption,
footer, form, h1, h2, h3, h4, h5, h6, header, hr, legend, main, nav, ol, p, pre, section, summary, ul
  { display: block; }
li { display: list-item; }
span, b, strong, i, em, u, s, small, big, sub, sup, code, tt, kbd, label, font { display: inline; }
b, strong, th { font-weight: bold; }
i, em { font-style: italic; }
u { text-decoration: underline; }
s, strike { text-decoration: line-through; }
small { font-size: smaller; }
big { font-size: larger; }
center { text-align: center; }
tt, code, kbd, samp, pre { font-family: monospace; }
pre { white-space: pre; margin-top: 1em; margin-bottom: 1em; }
p { margin-top: 1em; margin-bottom: 1em; }
h1 { font-size: 2em; font-weight: bold; margin-top: 0.67em; margin-bottom: 0.67em; }
h2 { font-size: 1.5em; font-weight: bold; margin-top: 0.83em; margin-bottom: 0.83em; }
h3 { font-size: 1.17em; font-weight: bold; margin-top: 1em; margin-bottom: 1em; }
h4, h5, h6 { font-weight: bold; margin-top: 1em; margin-bottom: 1em; }
ul, ol { margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
dd { margin-left: 40px; }
blockquote { margin: 1em 40px; }
hr { margin-top: 0.5em; margin-bottom: 0.5em; border-style: inset; border-width: 1px; }
br { display: inline-block; }
img { display: inline-block; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
thead, tbody, tfoot { display: table-row-group; vertical-align: middle; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
caption { display: table-caption; }
a:link { color: #0000ee; text-decoration: underline; cursor: pointer; }
a[href] { behavior: hyperlink; }
widget { display: inline-block; }
popup, menu { display: none; background-color: #ffffff; border: 1px solid #888888; }
menu { behavior: menu; padding: 2px 0; }
menu li { display: block; padding: 2px 12px; cursor: pointer; }
menu li:hover { background-color: #dde4f0; }
button, input, select, textarea { display: inline-block; margin: 0; line-height: normal; }
button, input[type="button"], input[type="submit"], input[type="reset"]
  { behavior: button; padding: 2px 6px; border: 1px solid #888888; background-color: #eeeeee;
    text-align: center; cursor: default; }
button[type="menu"] { behavior: popup-menu; }
input[type="radio"] { behavior: radio; width: 12px; height: 12px; border: 1px solid #666666;
    border-radius: 6px; }
input[type="checkbox"] { behavior: checkbox; width: 12px; height: 12px; border: 1px solid #666666; }
input[type="radio"]:checked, input[type="checkbox"]:checked { background-color: #333333; }
input[type="hidden"] { display: none; }
input[type="text"], textarea { width: 120px; height: 1.2em; border: 1px solid #888888; }
select { behavior: dropdown-select; border: 1px solid #888888; padding: 1px 4px; background-color: #ffffff;
    cursor: default; }
option, optgroup { display: block; }
select option { display: none; }
select option:checked { display: block; }
select:owns-popup option { display: block; background-color: #ffffff; }
select:owns-popup option:current { background-color: #dde4f0; }
)css";

litehtml::context& master_context() {
    static litehtml::context* context = [] {
        auto* c = new litehtml::context;
        c->load_master_stylesheet(master_sheet);
        return c;
    }();
    return *context;
}

void serialize(const Node* node, std::string& out) {
    if (!node->is_element()) {
        const Node* parent = node->parent();
        if (parent == nullptr || (parent->tag() != "style" && parent->tag() != "script")) {
            append_escaped(out, node->text(), false);
        }
        return;
    }
    out += '<';
    out += node->tag();
    for (const auto& [name, value] : node->attributes()) {
        if (name == "style" || name == node_attribute) continue;
        out += ' ';
        out += name;
        out += "=\"";
        append_escaped(out, value, true);
        out += '"';
    }
    out += ' ';
    out += node_attribute;
    out += "=\"";
    out += std::to_string(node->id());
    out += '"';
    std::string style = Mirror::box_style(node);
    if (!style.empty()) {
        out += " style=\"";
        append_escaped(out, style, true);
        out += '"';
    }
    out += '>';
    if (is_void_element(node->tag())) return;
    for (const Node* child : node->children()) serialize(child, out);
    out += "</";
    out += node->tag();
    out += '>';
}

// The elements for which litehtml makes an element of its own kind.
bool litehtml_makes(const char* tag) {
    static const char* const own[] = {"br", "p", "img", "table", "td", "th", "link", "title", "a",
                                      "tr", "style", "base", "body", "div", "script", "font"};
    for (const char* t : own) {
        if (std::strcmp(t, tag) == 0) return true;
    }
    return false;
}

void forget_boxes(Node* node) {
    node->set_box(nullptr);
    for (Node* child : node->children()) {
        if (child->is_element()) forget_boxes(child);
    }
}

bool is_inherited(const char* name) {
    static const char* const inherited[] = {"color", "font", "font-family", "font-size", "font-style",
                                            "font-weight", "font-variant", "line-height", "text-align",
                                            "text-indent", "text-transform", "visibility", "white-space",
                                            "cursor", "letter-spacing", "word-spacing", "list-style-type",
                                            "list-style-position", "direction"};
    for (const char* n : inherited) {
        if (std::strcmp(n, name) == 0) return true;
    }
    return false;
}


// The box of a laid-out litehtml element in document coordinates.
Box box_of(litehtml::element* box, BoxKind kind) {
    litehtml::position p = box->get_placement();
    auto grow = [&](const litehtml::margins& m, int sign) {
        p.x -= sign * m.left;
        p.y -= sign * m.top;
        p.width += sign * (m.left + m.right);
        p.height += sign * (m.top + m.bottom);
    };
    litehtml::position::vector lines;
    if (box->get_display() == litehtml::display_inline) box->get_inline_boxes(lines);
    if (!lines.empty()) {
        // An inline element has no box of its own: its border box spans the pieces on its lines,
        // which stand relative to the block that lays the lines out (where its placement points).
        int left = lines[0].left();
        int top = lines[0].top();
        int right = lines[0].right();
        int bottom = lines[0].bottom();
        for (const auto& l : lines) {
            left = std::min(left, l.left());
            top = std::min(top, l.top());
            right = std::max(right, l.right());
            bottom = std::max(bottom, l.bottom());
        }
        p = litehtml::position(p.x + left, p.y + top, right - left, bottom - top);
        if (kind == BoxKind::content || kind == BoxKind::padding) grow(box->get_borders(), -1);
        if (kind == BoxKind::content) grow(box->get_paddings(), -1);
        if (kind == BoxKind::margin) grow(box->get_margins(), 1);
        return Box{p.x, p.y, p.width, p.height};
    }
    if (kind != BoxKind::content) grow(box->get_paddings(), 1);
    if (kind == BoxKind::border || kind == BoxKind::margin) grow(box->get_borders(), 1);
    if (kind == BoxKind::margin) grow(box->get_margins(), 1);
    return Box{p.x, p.y, p.width, p.height};
}

// An option of an open drop-down: hidden outside the list's scrolled window, the first one shown
// moved to where the list opens.
std::string open_list_style(const Node* option) {
    const Node* select = option->parent();
    if (select != nullptr && select->tag() == "optgroup") select = select->parent();
    if (select == nullptr || select->tag() != "select" || !select->popup_shown()) return {};
    const Node::DropList& list = select->drop_list();
    int index = -1;
    int at = 0;
    walk_elements(select, 0, [&](Node* e) {
        if (e->tag() != "option") return false;
        if (e == option) index = at;
        ++at;
        return e == option;
    });
    if (list.rows > 0 && (index < list.first || index >= list.first + list.rows)) return "display:none;";
    if (index == (list.rows > 0 ? list.first : 0) && list.shift != 0) return "margin-top:" + std::to_string(list.shift) + "px;";
    return {};
}

}  // namespace

Box unite(const Box& a, const Box& b) {
    if (b.width <= 0 || b.height <= 0) return a;
    if (a.width <= 0 || a.height <= 0) return b;
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.width, b.x + b.width);
    const int bottom = std::max(a.y + a.height, b.y + b.height);
    return Box{left, top, right - left, bottom - top};
}

const char* master_style_sheet() { return master_sheet; }

std::string Mirror::box_style(const Node* element) {
    std::string style;
    if (const std::string* own = element->attribute("style")) {
        style = *own;
        if (!style.empty() && style.back() != ';') style += ';';
    }
    if (element->tag() == "select") {
        // An open drop-down keeps its closed height and lets its options run over the page.
        if (element->popup_shown()) {
            style += "position:relative;z-index:1000;overflow:visible;height:" + std::to_string(element->popup_y()) +
                     "px;";
        }
    } else if (element->popup_shown()) {
        // Its left and top (where it was shown, or the program's overrides) are view coordinates.
        int left = element->popup_x();
        int top = element->popup_y();
        for (const auto& [name, value] : element->overrides()) {
            if (name == "left") left = std::atoi(value.c_str());
            if (name == "top") top = std::atoi(value.c_str());
        }
        auto [ox, oy] = element->popup_origin();
        style += "display:block;position:absolute;z-index:1000;left:" + std::to_string(left - ox) +
                 "px;top:" + std::to_string(top - oy) + "px;";
    } else if (element->tag() == "popup" || element->tag() == "menu") {
        style += "display:none;";
    } else if (element->tag() == "option") {
        style += open_list_style(element);
    }
    bool placed = element->popup_shown() && element->tag() != "select";
    for (const auto& [name, value] : element->overrides()) {
        if (placed && (name == "left" || name == "top")) continue;
        style += name;
        style += ':';
        style += value;
        style += ';';
    }
    return style;
}

Mirror::Mirror(PageContainer& container) : container_(container) {}

Mirror::~Mirror() = default;

// What the engine shows of its own before or after an element. litehtml makes those boxes only for
// the rules of a document's sheets, not for its master sheet: these go in front of the page's.
const char* const generated_content = R"css(
optgroup:before { display: block; content: attr(label); font-weight: bold; }
select optgroup:before { display: none; }
select:owns-popup optgroup:before { display: block; }
)css";

void Mirror::set_style_sheet(const std::string& flattened) {
    doc_.reset();
    nodes_.clear();
    sheet_.clear();
    sheet_.parse_stylesheet(generated_content, "", nullptr, nullptr);
    sheet_.parse_stylesheet(flattened.c_str(), "", nullptr, nullptr);
    sheet_.sort_selectors();
    build_needed_ = true;
}

void Mirror::set_viewport(int width, int height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    layout_needed_ = true;
}

bool Mirror::update(Document& document) {
    if (document.root() == nullptr) return false;
    if (build_needed_) build(document);
    if (layout_needed_ && doc_) {
        container_.set_client_size(width_, height_);
        doc_->render(width_);
        layout_needed_ = false;
        ++layouts_;
    }
    return doc_ != nullptr;
}

void Mirror::build(Document& document) {
    std::string html;
    html.reserve(16384);
    serialize(document.root(), html);
    forget_boxes(document.root());
    nodes_.clear();
    container_.set_client_size(width_, height_);
    // Elements with states get their pseudo-classes as they are made, so that litehtml styles them
    // once; litehtml's own kinds of elements (img, a, table, ...) get them afterwards.
    Node* root = document.root();
    container_.set_element_factory([&](const char* tag, const litehtml::string_map& attributes,
                                       const std::shared_ptr<litehtml::document>& doc) -> litehtml::element::ptr {
        // The container's own kind of element, if it has one for the tag.
        litehtml::element::ptr element = container_.make_element(tag, doc);
        auto id = attributes.find(node_attribute);
        if (id == attributes.end() || (litehtml_makes(tag) && !element)) return element;
        Node* node = document.find(std::strtoull(id->second.c_str(), nullptr, 10));
        if (node == nullptr || (node->states() == 0 && node != root)) return element;
        if (!element) element = std::make_shared<litehtml::html_tag>(doc);
        if (node == root) element->set_pseudo_class("root", true);
        for (const auto& [bit, name] : state_pseudo_classes()) {
            if (node->states() & bit) element->set_pseudo_class(name, true);
        }
        return element;
    });
    doc_ = litehtml::document::createFromUTF8(html.c_str(), &container_, &master_context(), &sheet_);
    container_.set_element_factory(nullptr);
    if (doc_ && doc_->root()) {
        map_boxes(doc_->root(), document);
        apply_states(root);
    }
    build_needed_ = false;
    layout_needed_ = true;
}

void Mirror::map_boxes(const litehtml::element::ptr& box, Document& document) {
    if (const char* id = box->get_attr(node_attribute)) {
        if (Node* node = document.find(std::strtoull(id, nullptr, 10))) {
            node->set_box(box.get());
            nodes_[box.get()] = node;
        }
    }
    std::size_t n = box->get_children_count();
    for (std::size_t i = 0; i < n; ++i) {
        if (litehtml::element::ptr child = box->get_child(static_cast<int>(i))) map_boxes(child, document);
    }
}

void Mirror::apply_states(Node* root) {
    bool any = false;
    auto apply = [&](Node* e, bool is_root) {
        if (e->box() == nullptr || (e->states() == 0 && !is_root) || !litehtml_makes(e->tag().c_str())) return;
        if (is_root) e->box()->set_pseudo_class("root", true);
        for (const auto& [bit, name] : state_pseudo_classes()) {
            if (e->states() & bit) e->box()->set_pseudo_class(name, true);
        }
        any = true;
    };
    apply(root, true);
    walk_elements(root, 0, [&](Node* e) {
        apply(e, false);
        return false;
    });
    if (any) {
        litehtml::position::vector redraw;
        doc_->root()->find_styles_changes(redraw, 0, 0);
    }
}

std::vector<Box> Mirror::state_changed(Node* element, std::uint32_t old_states) {
    litehtml::element* box = element->box();
    if (build_needed_ || box == nullptr) return {};
    std::uint32_t changed = old_states ^ element->states();
    bool any = false;
    for (const auto& [bit, name] : state_pseudo_classes()) {
        if (changed & bit) {
            box->set_pseudo_class(name, (element->states() & bit) != 0);
            any = true;
        }
    }
    if (!any) return {};
    // A state can only change the styles of the element, its later siblings and their subtrees.
    // litehtml reports the boxes it restyles relative to the origin it is given: the one the
    // scope's own position is measured from.
    litehtml::element::ptr scope = box->parent();
    litehtml::element* from = scope ? scope.get() : doc_->root().get();
    litehtml::position placement = from->get_placement();
    litehtml::position position = from->get_position();
    litehtml::position::vector redraw;
    bool restyled = from->find_styles_changes(redraw, placement.x - position.x, placement.y - position.y);
    if (restyled) layout_needed_ = true;
    std::vector<Box> boxes;
    boxes.reserve(redraw.size());
    for (const auto& r : redraw) boxes.push_back(Box{r.x, r.y, r.width, r.height});
    return boxes;
}

void Mirror::restyle(litehtml::element* box) {
    box->refresh_styles();
    box->parse_styles(true);
    layout_needed_ = true;
}

void Mirror::style_changed(Node* element) {
    litehtml::element* box = element->box();
    if (build_needed_ || box == nullptr) return;
    box->set_attr("style", box_style(element).c_str());
    restyle(box);
}

void Mirror::attribute_changed(Node* element, const std::string& name) {
    litehtml::element* box = element->box();
    if (build_needed_ || box == nullptr) return;
    const std::string* value = element->attribute(name);
    box->set_attr(name.c_str(), value ? value->c_str() : "");
}

bool Mirror::replace_text(Node* element) {
    litehtml::element* box = element->box();
    if (build_needed_ || box == nullptr || !doc_) return false;
    // Elements that keep their text apart, or whose text a selector (:empty) may read.
    for (const char* tag : {"style", "script", "title", "textarea", "pre", "option"}) {
        if (element->tag() == tag) return false;
    }
    const std::size_t count = box->get_children_count();
    if (count == 0) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (dynamic_cast<litehtml::el_text*>(box->get_child(static_cast<int>(i)).get()) == nullptr) return false;
    }
    std::string text;
    for (Node* child : element->children()) {
        if (child->is_element()) return false;
        text += child->text();
    }
    if (text.empty()) return false;
    // The parser rewrites carriage returns and null characters, and litehtml cuts CJK text into
    // single characters: those are left to a new build.
    for (char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\r' || c == 0) return false;
        if (c >= 0xE4 && c <= 0xE9) return false;  // lead bytes of U+4000 - U+9FFF
    }
    box->clearRecursive();
    // As litehtml cuts a text: words, and every white space character a box of its own.
    std::string word;
    auto add = [&](litehtml::element::ptr piece) {
        box->appendChild(piece);
        piece->parse_styles(false);
    };
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f') {
            if (!word.empty()) add(std::make_shared<litehtml::el_text>(word.c_str(), doc_));
            word.clear();
            const char space[2] = {c, 0};
            add(std::make_shared<litehtml::el_space>(space, doc_));
        } else {
            word += c;
        }
    }
    if (!word.empty()) add(std::make_shared<litehtml::el_text>(word.c_str(), doc_));
    layout_needed_ = true;
    return true;
}

const char* Mirror::style_property(const Node* element, const char* name) const {
    litehtml::element* box = element->box();
    if (box == nullptr) return nullptr;
    return box->get_style_property(name, is_inherited(name), nullptr);
}

bool Mirror::displayed(const Node* element) const {
    litehtml::element* box = element->box();
    if (box == nullptr) return false;
    if (!box->is_visible()) return false;
    for (litehtml::element::ptr p = box->parent(); p; p = p->parent()) {
        if (p->get_display() == litehtml::display_none) return false;
    }
    return true;
}

bool Mirror::box(const Node* element, BoxKind kind, Box& out) const {
    litehtml::element* box = element->box();
    out = Box{};
    if (box == nullptr || layout_needed_ || !displayed(element)) return false;
    out = box_of(box, kind);
    return true;
}

void Mirror::painted_boxes(PaintedBoxes& out) const {
    out.clear();
    if (!doc_ || !doc_->root() || layout_needed_) return;
    // Bottom up: an element's extent takes in its children's.
    auto walk = [&](auto& self, litehtml::element* e) -> Box {
        if (e->get_display() == litehtml::display_none) return Box{};
        Box border = box_of(e, BoxKind::border);
        Box extent = border;
        std::size_t n = e->get_children_count();
        for (std::size_t i = 0; i < n; ++i) {
            if (litehtml::element::ptr child = e->get_child(static_cast<int>(i))) extent = unite(extent, self(self, child.get()));
        }
        auto it = nodes_.find(e);
        if (it != nodes_.end()) out[it->second] = PaintedBox{border, extent};
        return extent;
    };
    walk(walk, doc_->root().get());
}

Node* Mirror::element_at(int x, int y, int client_x, int client_y) const {
    if (!doc_ || !doc_->root()) return nullptr;
    litehtml::element::ptr hit = doc_->root()->get_element_by_point(x, y, client_x, client_y);
    for (litehtml::element::ptr e = hit; e; e = e->parent()) {
        auto it = nodes_.find(e.get());
        if (it != nodes_.end()) return it->second;
    }
    auto root = nodes_.find(doc_->root().get());
    return root == nodes_.end() ? nullptr : root->second;
}

bool Mirror::intrinsic_widths(Node* element, int& min_width, int& max_width) {
    litehtml::element* box = element->box();
    if (box == nullptr) return false;
    max_width = box->render(0, 0, 1 << 20);
    min_width = box->render(0, 0, 1);
    layout_needed_ = true;
    return true;
}

bool Mirror::intrinsic_height(Node* element, int width, int& height) {
    litehtml::element* box = element->box();
    if (box == nullptr) return false;
    box->render(0, 0, width);
    height = box->get_position().height + box->padding_top() + box->padding_bottom() + box->border_top() +
             box->border_bottom();
    layout_needed_ = true;
    return true;
}

int Mirror::page_height() const { return doc_ ? doc_->height() : 0; }

void Mirror::paint(cairo_t* cr, int x, int y, const Box& clip) {
    if (!doc_) return;
    litehtml::position c(clip.x, clip.y, clip.width, clip.height);
    doc_->draw(reinterpret_cast<litehtml::uint_ptr>(cr), x, y, &c);
}

void Mirror::paint_over(cairo_t* cr, const Node* element, int x, int y, const Box& clip) {
    litehtml::element* box = element->box();
    if (!doc_ || box == nullptr || layout_needed_ || !displayed(element)) return;
    // An element draws itself at its parent's content origin, its subtree from its own.
    const litehtml::position placement = box->get_placement();
    const litehtml::position position = box->get_position();
    const int ox = x + placement.x - position.x;
    const int oy = y + placement.y - position.y;
    litehtml::position c(clip.x, clip.y, clip.width, clip.height);
    const auto hdc = reinterpret_cast<litehtml::uint_ptr>(cr);
    box->draw(hdc, ox, oy, &c);
    box->draw_stacking_context(hdc, ox, oy, &c, true);
}

Node* Mirror::element_in(Node* subtree, int x, int y) const {
    if (layout_needed_) return nullptr;
    Node* hit = nullptr;
    auto test = [&](Node* e) {
        Box b;
        if (box(e, BoxKind::border, b) && x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) hit = e;
        return false;
    };
    if (!displayed(subtree)) return nullptr;
    test(subtree);
    walk_elements(subtree, 0, test);
    return hit;
}

}  // namespace page_engine
