// The layout mirror: a litehtml document built from the page engine's tree, which gives every
// element its styles (litehtml's cascade over the page's style sheet), its boxes and its paint.
//
// The mirror follows the tree:
//   - a change of the tree, of a text or of an attribute that selectors or layout read makes
//     the next use build the mirror anew (the style sheet is parsed once per page and kept);
//   - a state change sets or clears the state's pseudo-class on the element's box and lets
//     litehtml restyle what the change touches;
//   - a style override, or a popup shown or hidden, rewrites the box's style and restyles its
//     subtree;
//   - an attribute that nothing in the layout reads is copied onto the box.
// Boxes map back to tree nodes through a private attribute of the mirror's markup.
#pragma once

#include <litehtml.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/htmlayout/dom.h"
#include "platform/htmlayout/page_container.h"

namespace page_engine {

// The engine's own style sheet, applied before the page's: element defaults, the built-in
// behaviors' names and the look of the built-in controls.
const char* master_style_sheet();

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class BoxKind { content, padding, border, margin };

// Where an element paints: its border box, and its extent (the border box united with everything
// its subtree paints, text runs included). Document coordinates.
struct PaintedBox {
    Box border;
    Box extent;
};
using PaintedBoxes = std::unordered_map<const Node*, PaintedBox>;

// The smallest box holding both; an empty box (no width or height) adds nothing.
Box unite(const Box& a, const Box& b);

class Mirror {
public:
    explicit Mirror(PageContainer& container);
    ~Mirror();
    Mirror(const Mirror&) = delete;
    Mirror& operator=(const Mirror&) = delete;

    // The page's style sheet, flattened (platform/htmlayout/style_sheet.h). Rebuilds.
    void set_style_sheet(const std::string& flattened);
    void set_viewport(int width, int height);

    // The tree changed: the next use builds anew.
    void invalidate() { build_needed_ = true; }
    // Styles or sizes may have changed outside the mirror's knowledge: lay out again.
    void relayout() { layout_needed_ = true; }
    // Builds and lays out what is out of date; answers false when there is no page.
    bool update(Document& document);
    // True while a change waits for the next update.
    bool out_of_date() const { return build_needed_ || layout_needed_; }
    // Incremental changes (the mirror may be out of date: then they wait for the rebuild).
    // A state change answers the boxes that litehtml restyled for it (the element, its later
    // siblings, their subtrees) where the last layout put them.
    std::vector<Box> state_changed(Node* element, std::uint32_t old_states);
    void style_changed(Node* element);
    void attribute_changed(Node* element, const std::string& name);
    // The element's content, text before and after, is a new text: its text boxes are made anew
    // in place (what building anew would make of it), without building the page anew. False when
    // the change is more than that; the caller then has the mirror build anew.
    bool replace_text(Node* element);

    // The computed value of a property of an element (after update), or null.
    const char* style_property(const Node* element, const char* name) const;
    // The element's box in document coordinates (after update); false without a box.
    bool box(const Node* element, BoxKind kind, Box& out) const;
    // Displayed (neither it nor an ancestor has display:none) and not visibility:hidden.
    bool displayed(const Node* element) const;
    // The deepest element at a point of the view (document coordinates x, y; view coordinates
    // client_x, client_y for fixed boxes), or null.
    Node* element_at(int x, int y, int client_x, int client_y) const;
    // Border-box widths of the element's content laid out as narrow as it goes and on one line;
    // the border-box height at a border-box width. They disturb the layout, which is redone on
    // the next update.
    bool intrinsic_widths(Node* element, int& min_width, int& max_width);
    bool intrinsic_height(Node* element, int width, int& height);
    // Every displayed element's painted box (after update).
    void painted_boxes(PaintedBoxes& out) const;
    // Counts the layouts of the page: a new count means that boxes may have moved.
    std::uint64_t layouts() const { return layouts_; }
    // Height of the laid-out page.
    int page_height() const;

    // Paints the page (after update) with the document's origin at (x, y).
    void paint(cairo_t* cr, int x, int y, const Box& clip);
    // Paints one element and its subtree again, over what the page painted there (a shown popup
    // stands above everything else).
    void paint_over(cairo_t* cr, const Node* element, int x, int y, const Box& clip);
    // The deepest displayed element of the subtree (the element itself included) whose border box
    // holds the point (document coordinates), the later in document order where boxes overlap;
    // null when none does.
    Node* element_in(Node* subtree, int x, int y) const;

    // The style text a box gets: the element's style attribute, where it stands as a popup, then
    // the runtime overrides.
    static std::string box_style(const Node* element);

private:
    void build(Document& document);
    void map_boxes(const litehtml::element::ptr& box, Document& document);
    void restyle(litehtml::element* box);
    void apply_states(Node* root);

    PageContainer& container_;
    litehtml::css sheet_;
    std::shared_ptr<litehtml::document> doc_;
    std::unordered_map<const litehtml::element*, Node*> nodes_;
    int width_ = 0;
    int height_ = 0;
    bool build_needed_ = true;
    bool layout_needed_ = true;
    std::uint64_t layouts_ = 0;
};

}  // namespace page_engine
