// An open drop-down's list: where it opens, how it scrolls when the view cannot show all of it,
// and its scroll bar.
#include <algorithm>

#include "platform/htmlayout/controls.h"
#include "platform/htmlayout/view.h"

namespace page_engine {

namespace {

// The scroll bar's width inside the list's right edge, and the shortest thumb.
constexpr int bar_width = 10;
constexpr int thumb_least = 12;

}  // namespace

void View::restyle_options(Node* select) {
    for (Node* o : options_of(select)) {
        mirror_->style_changed(o);
        repaint(o);
    }
}

void View::place_list(Node* select) {
    Node::DropList& list = select->drop_list();
    list = {};
    restyle_options(select);
    if (!settle() || !select->popup_shown()) return;
    const std::vector<Node*> options = options_of(select);
    if (options.empty()) return;
    Box box, first, last;
    if (!mirror_->box(select, BoxKind::content, box) || !mirror_->box(options.front(), BoxKind::margin, first) ||
        !mirror_->box(options.back(), BoxKind::margin, last)) {
        return;
    }
    // The list covers the box, its first row where the box shows its option, and runs down from
    // there; or it runs up, its last row where the box shows its option.
    const int count = static_cast<int>(options.size());
    const int height = std::max(1, last.y + last.height - first.y);
    const int row = std::max(1, height / count);
    const int top = box.y - scroll_y_;
    const int bottom = box.y + box.height - scroll_y_;
    const int below = height_ - top;
    const int above = bottom;
    bool up = false;
    int rows = count;
    if (height > below) {
        if (height <= above) {
            up = true;
        } else {
            // Neither side holds it all: the roomier one, scrolled.
            up = above > below;
            rows = std::clamp((up ? above : below) / row, 1, count);
        }
    }
    int chosen = 0;
    for (int i = 0; i < count; ++i) {
        if (options[static_cast<std::size_t>(i)]->states() & STATE_CHECKED) chosen = i;
    }
    if (rows < count) {
        list.rows = rows;
        list.first = std::clamp(chosen, 0, count - rows);
    }
    // Where the options start without a shift: the first shown one's top.
    const int flow_top = first.y - scroll_y_;
    list.shift = up ? bottom - rows * row - flow_top : top - flow_top;
    restyle_options(select);
    if (!up || !settle()) return;
    // Upwards the last row ends where the box's content does, whatever the rows' heights.
    ListGeometry g;
    if (list_geometry(select, g) && g.rows.bottom != bottom) {
        list.shift += bottom - g.rows.bottom;
        restyle_options(select);
    }
}

void View::scroll_list(Node* select, int first) {
    Node::DropList& list = select->drop_list();
    if (list.rows == 0) return;
    const int count = static_cast<int>(options_of(select).size());
    first = std::clamp(first, 0, std::max(0, count - list.rows));
    if (first == list.first) return;
    list.first = first;
    restyle_options(select);
    // What is under the pointer now is another option.
    if (pointer_known_ && capture_ == nullptr && settle()) {
        MOUSE_PARAMS p{};
        p.pos_document = pointer_;
        set_hover(element_at(pointer_), p);
    }
}

bool View::list_geometry(const Node* select, ListGeometry& out) {
    out = ListGeometry{};
    if (!select->popup_shown() || !settle()) return false;
    const std::vector<Node*> options = options_of(select);
    Box rows;
    for (Node* o : options) {
        Box b;
        if (mirror_->box(o, BoxKind::border, b)) rows = unite(rows, b);
    }
    if (rows.width <= 0 || rows.height <= 0) return false;
    out.rows = RECT{rows.x, rows.y - scroll_y_, rows.x + rows.width, rows.y + rows.height - scroll_y_};
    out.count = static_cast<int>(options.size());
    const Node::DropList& list = select->drop_list();
    out.first = list.rows > 0 ? list.first : 0;
    out.shown = list.rows > 0 ? list.rows : out.count;
    if (out.shown >= out.count) return true;
    // The bar runs inside the rows' right edge; the thumb stands for the rows shown.
    out.bar = RECT{out.rows.right - 1 - bar_width, out.rows.top, out.rows.right - 1, out.rows.bottom};
    const int track = out.bar.bottom - out.bar.top;
    const int thumb = std::min(track, std::max(thumb_least, track * out.shown / out.count));
    const int travel = track - thumb;
    const int range = out.count - out.shown;
    const int at = out.bar.top + (range > 0 ? travel * out.first / range : 0);
    out.thumb = RECT{out.bar.left + 2, at, out.bar.right - 2, at + thumb};
    return true;
}

bool View::list_scrollbar_mouse(UINT cmd, POINT at, UINT buttons) {
    if (list_drag_ != nullptr) {
        Node* select = list_drag_;
        ListGeometry g;
        if (cmd == MOUSE_UP || !list_geometry(select, g) || g.bar.bottom == g.bar.top) {
            release(list_drag_);
            return true;
        }
        if (cmd == MOUSE_MOVE) {
            const int travel = std::max(1, (g.bar.bottom - g.bar.top) - (g.thumb.bottom - g.thumb.top));
            const int range = g.count - g.shown;
            const int moved = at.y - list_drag_y_;
            scroll_list(select, list_drag_first_ + (moved * range + (moved >= 0 ? travel / 2 : -travel / 2)) / travel);
        }
        return true;
    }
    for (auto it = popups_.rbegin(); it != popups_.rend(); ++it) {
        Node* select = it->popup;
        ListGeometry g;
        if (select->tag() != "select" || !list_geometry(select, g) || IsRectEmpty(&g.bar) || !PtInRect(&g.bar, at)) {
            continue;
        }
        if ((cmd == MOUSE_DOWN || cmd == MOUSE_DCLICK) && (buttons & MAIN_MOUSE_BUTTON)) {
            if (at.y < g.thumb.top) {
                scroll_list(select, g.first - (g.shown - 1));
            } else if (at.y >= g.thumb.bottom) {
                scroll_list(select, g.first + (g.shown - 1));
            } else {
                retain(select);
                list_drag_ = select;
                list_drag_y_ = at.y;
                list_drag_first_ = g.first;
            }
        }
        // Over the bar the options beneath get nothing; the wheel scrolls the list as over its rows.
        return cmd != MOUSE_WHEEL;
    }
    return false;
}

void View::paint_list_bars(cairo_t* cr, const RECT& area) {
    for (const OpenPopup& p : popups_) {
        ListGeometry g;
        if (p.popup->tag() != "select" || !list_geometry(p.popup, g)) continue;
        RECT common{};
        if (!IntersectRect(&common, &g.rows, &area)) continue;
        // The rows framed in the box's border colour: a list cut by its scrolling, or standing
        // above its box, has edges that its options' own borders do not draw.
        const char* border = mirror_->style_property(p.popup, "border-top-color");
        if (border != nullptr) {
            const litehtml::web_color c = litehtml::web_color::from_string(border, container_.get());
            cairo_set_source_rgb(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0);
            cairo_set_line_width(cr, 1.0);
            cairo_rectangle(cr, g.rows.left + 0.5, g.rows.top + 0.5, g.rows.right - g.rows.left - 1,
                            g.rows.bottom - g.rows.top - 1);
            cairo_stroke(cr);
        }
        if (IsRectEmpty(&g.bar) || !IntersectRect(&common, &g.bar, &area)) continue;
        set_source_rgb(cr, 0xf0f0f0);
        cairo_rectangle(cr, g.bar.left, g.bar.top, g.bar.right - g.bar.left, g.bar.bottom - g.bar.top);
        cairo_fill(cr);
        set_source_rgb(cr, list_drag_ == p.popup ? 0x8a8a8a : 0xb0b0b0);
        cairo_rectangle(cr, g.thumb.left, g.thumb.top, g.thumb.right - g.thumb.left, g.thumb.bottom - g.thumb.top);
        cairo_fill(cr);
    }
}

}  // namespace page_engine
