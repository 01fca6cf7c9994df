// Fonts, text and the extra paint of the pages on real windows. See platform/gtk/pango_container.h.
#include "platform/gtk/pango_container.h"

#include <litehtml/el_anchor.h>
#include <litehtml/el_div.h>
#include <litehtml/el_para.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/htmlayout/style_sheet.h"

namespace gtk_host {

// Each font handle that litehtml holds is a pointer to one of these. create_font allocates it and
// delete_font frees it. text_width, draw_text and draw_ellipsized cast the handle back to reach
// the description, the decoration attributes and the width cache.
struct PangoContainer::Font {
    PangoFontDescription* description = nullptr;
    PangoAttrList* attributes = nullptr;  // the decorations
    // Ascent and descent are in whole pixels, rounded up from pango's metrics, so a line box is
    // never shorter than the glyphs.
    int ascent = 0;
    int descent = 0;
    // Measured words; a page that lives for hours (a running clock) measures new ones all along,
    // so the cache starts over once it is large.
    std::unordered_map<std::string, int> widths;
    // text_width empties the whole map once it holds this many entries and then adds the new word,
    // so the cache never grows past 4096 words per font.
    static constexpr std::size_t max_widths = 4096;
};

namespace {

// The drawing handle that litehtml passes to this container is a cairo context pointer.
cairo_t* context_of(litehtml::uint_ptr hdc) { return reinterpret_cast<cairo_t*>(hdc); }

// A CSS font-family list as pango's: quotes dropped, and the sans face last unless a generic
// family is named.
std::string family_list(const char* face) {
    // Here is a worked case: "'Segoe UI', Arial" gives "Segoe UI,Arial,sans-serif", while
    // "Verdana, monospace" gives "Verdana,monospace" because a generic family is already named.
    std::string out;
    bool generic = false;
    std::string name;
    // flush trims blanks and quote marks from both ends of one entry and drops entries that end up
    // empty, so ",," adds nothing.
    auto flush = [&] {
        std::size_t a = name.find_first_not_of(" \t\"'");
        std::size_t b = name.find_last_not_of(" \t\"'");
        if (a != std::string::npos) {
            std::string n = name.substr(a, b - a + 1);
            if (n == "sans-serif" || n == "serif" || n == "monospace" || n == "cursive" || n == "fantasy") generic = true;
            if (!out.empty()) out += ',';
            out += n;
        }
        name.clear();
    };
    // A null face is read as empty, and an empty face gives just "sans-serif".
    for (const char* p = face ? face : ""; *p != '\0'; ++p) {
        if (*p == ',')
            flush();
        else
            name += *p;
    }
    flush();
    if (!generic) out += out.empty() ? "sans-serif" : ",sans-serif";
    return out;
}

// The blank-separated words of a value, keeping "rgb(1, 2, 3)" whole.
std::vector<std::string> words(const char* value) {
    std::vector<std::string> out;
    std::string word;
    // The depth counts open parentheses, and blanks split words only at depth zero. So "#fff
    // rgb(1, 2, 3)" gives the two words "#fff" and "rgb(1, 2, 3)".
    int depth = 0;
    for (const char* p = value ? value : ""; *p != '\0'; ++p) {
        if (*p == '(') ++depth;
        if (*p == ')') --depth;
        if (depth == 0 && std::isspace(static_cast<unsigned char>(*p))) {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// The address inside url(...), without quotes; empty for none.
std::string url_of(const char* value) {
    if (value == nullptr) return "";
    std::string v = value;
    // The address runs from the first "url(" to the last ')'. For example, "url( 'a.png' )" gives
    // "a.png". A value with no "url(", such as "none", gives an empty string.
    std::size_t open = v.find("url(");
    std::size_t close = v.rfind(')');
    // If the closing parenthesis comes before the end of "url(", the result is empty rather than
    // an out-of-range substring.
    if (open == std::string::npos || close == std::string::npos || close < open + 4) return "";
    std::string u = v.substr(open + 4, close - open - 4);
    std::size_t a = u.find_first_not_of(" \t\"'");
    std::size_t b = u.find_last_not_of(" \t\"'");
    return a == std::string::npos ? "" : u.substr(a, b - a + 1);
}

// atoi reads only the leading digits, so "12px" gives 12. Both null and non-numeric text give 0.
int pixels(const char* value) { return value ? std::atoi(value) : 0; }

// An element of one of litehtml's kinds that paints what litehtml does not.
template <class Base>
class PaintedElement final : public Base {
public:
    PaintedElement(const std::shared_ptr<litehtml::document>& doc, PangoContainer& container)
        : Base(doc), container_(container) {}

    // Reads the extra properties on each parse. draw_background, draw and draw_children then use
    // what this step stores.
    void parse_styles(bool is_reparse) override {
        Base::parse_styles(is_reparse);
        // The corners are cleared first, so a reparse whose background-color is a single colour
        // again does not keep the old gradient.
        corners_.clear();
        const std::vector<std::string> colours = words(this->get_style_property("background-color", false, nullptr));
        // A single colour, or more than four, is left entirely to litehtml.
        if (colours.size() >= 2 && colours.size() <= 4) {
            // Each word is parsed as a colour, with the container passed so that named colours can
            // be resolved.
            for (const std::string& c : colours) corners_.push_back(litehtml::web_color::from_string(c.c_str(), &container_));
            // litehtml cannot read the list; the corners paint instead of its colour.
            this->m_bg.m_color = litehtml::web_color(0, 0, 0, 0);
        }
        foreground_ = url_of(this->get_style_property("foreground-image", false, nullptr));
        foreground_left_ = pixels(this->get_style_property("foreground-position-left", false, nullptr));
        foreground_top_ = pixels(this->get_style_property("foreground-position-top", false, nullptr));
        const char* overflow = this->get_style_property("text-overflow", false, nullptr);
        ellipsis_ = overflow != nullptr && std::strcmp(overflow, "ellipsis") == 0;
    }

    void draw_background(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
        // The gradient is painted before the base call, so that litehtml's own background, now
        // transparent, and its images land on top. Inline and hidden elements get no gradient.
        if (!corners_.empty() && this->get_display() != litehtml::display_inline && this->is_visible()) {
            litehtml::position box = border_box(x, y);
            // Percentage radii are resolved against the border box. For example, 50% of a 40 by 20
            // box gives 20 horizontally and 10 vertically.
            litehtml::border_radiuses radius = this->m_css_borders.radius.calc_percents(box.width, box.height);
            container_.draw_corner_gradient(hdc, box, radius, corners_);
        }
        Base::draw_background(hdc, x, y, clip);
    }

    void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
        Base::draw(hdc, x, y, clip);
        if (!foreground_.empty() && this->is_visible()) {
            // m_pos is the content box relative to the parent. Moving it by the origin and back by
            // the padding gives the padding box's corner. For example, content at (10, 20) with
            // padding left 4 and top 2, drawn at origin (100, 50), gives a corner at (106, 68),
            // and the foreground offsets are added to that.
            litehtml::position box = this->m_pos;
            box.x += x - this->m_padding.left;
            box.y += y - this->m_padding.top;
            container_.draw_image(hdc, foreground_, box.x + foreground_left_, box.y + foreground_top_);
        }
    }

    void draw_children(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip, litehtml::draw_flag flag,
                       int zindex) override {
        // Only the inline pass is replaced, and only when the text actually overflowed. Otherwise
        // litehtml draws the children as usual.
        if (flag == litehtml::draw_inlines && ellipsis_ && draw_ellipsized(hdc, x, y)) return;
        Base::draw_children(hdc, x, y, clip, flag, zindex);
    }

private:
    // The border box is the content box moved by the origin, then grown by the padding and then by
    // the borders.
    litehtml::position border_box(int x, int y) const {
        litehtml::position p = this->m_pos;
        p.x += x;
        p.y += y;
        p += this->m_padding;
        p += this->m_borders;
        return p;
    }

    // The element's text cut to its content box; false when it fits and litehtml draws it.
    bool draw_ellipsized(litehtml::uint_ptr hdc, int x, int y) {
        litehtml::tstring text;
        this->get_text(text);
        litehtml::uint_ptr font = this->get_font();
        // The whole text is measured on one line against the content width. For example, 180
        // pixels of text in a 200 pixel box returns false, and litehtml draws it unchanged.
        if (text.empty() || font == 0 || container_.text_width(text.c_str(), font) <= this->m_pos.width) return false;
        litehtml::font_metrics fm;
        this->get_font(&fm);
        const int line = this->line_height();
        litehtml::position pos = this->m_pos;
        pos.x += x;
        // The font's height is centred in the line. For example, a line height of 20 with a font
        // height of 14 moves the text down 3 pixels.
        pos.y += y + (line - fm.height) / 2;
        pos.height = fm.height;
        // The colour is the inherited "color" property, defaulting to black.
        container_.draw_ellipsized(hdc, text, font, this->get_color("color", true, litehtml::web_color(0, 0, 0)), pos);
        return true;
    }

    PangoContainer& container_;
    std::vector<litehtml::web_color> corners_;
    std::string foreground_;
    int foreground_left_ = 0;
    int foreground_top_ = 0;
    bool ellipsis_ = false;
};

}  // namespace

// The single pango context comes from cairo's default font map. Every layout and every metrics
// query goes through it, and the destructor releases it.
PangoContainer::PangoContainer() : context_(pango_font_map_create_context(pango_cairo_font_map_get_default())) {
    // The resolution is fixed at 96 dots per inch instead of being taken from the screen.
    pango_cairo_context_set_resolution(context_, 96);
    cairo_font_options_t* options = cairo_font_options_create();
    // Grey antialiasing, slight hinting and hinted metrics apply to every layout that is later
    // made from this context.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
}

PangoContainer::~PangoContainer() { g_object_unref(context_); }

litehtml::uint_ptr PangoContainer::create_font(const litehtml::tchar_t* face, int size, int weight,
                                               litehtml::font_style italic, unsigned int decoration,
                                               litehtml::font_metrics* fm) {
    auto* font = new Font;
    font->description = pango_font_description_new();
    pango_font_description_set_family(font->description, family_list(face).c_str());
    // Sizes are absolute pixels, with a minimum of 1, so a size of 0 becomes 1 pixel times
    // PANGO_SCALE.
    pango_font_description_set_absolute_size(font->description, std::max(size, 1) * PANGO_SCALE);
    // The CSS weight is clamped to 100–1000 before it is cast to a PangoWeight. For example, 50
    // becomes 100.
    pango_font_description_set_weight(font->description, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
    pango_font_description_set_style(font->description,
                                     italic == litehtml::fontStyleItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // Underline, line-through and overline are kept as attributes, and layout_for puts them on
    // every layout made with this font.
    font->attributes = pango_attr_list_new();
    if (decoration & litehtml::font_decoration_underline)
        pango_attr_list_insert(font->attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (decoration & litehtml::font_decoration_linethrough)
        pango_attr_list_insert(font->attributes, pango_attr_strikethrough_new(TRUE));
    if (decoration & litehtml::font_decoration_overline)
        pango_attr_list_insert(font->attributes, pango_attr_overline_new(PANGO_OVERLINE_SINGLE));

    PangoFontMetrics* metrics = pango_context_get_metrics(context_, font->description, nullptr);
    font->ascent = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics));
    font->descent = PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(metrics));
    pango_font_metrics_unref(metrics);
    if (fm != nullptr) {
        fm->ascent = font->ascent;
        fm->descent = font->descent;
        fm->height = font->ascent + font->descent;
        // The x-height is the ink height of a laid-out "x". A font with no ink for it falls back
        // to half the size, so 16 gives 8.
        PangoLayout* x = layout_for(*font, "x");
        PangoRectangle ink;
        pango_layout_get_pixel_extents(x, &ink, nullptr);
        g_object_unref(x);
        fm->x_height = ink.height > 0 ? ink.height : size / 2;
        // Spaces are drawn separately only when italic or decoration could show across them.
        fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != 0;
    }
    return reinterpret_cast<litehtml::uint_ptr>(font);
}

void PangoContainer::delete_font(litehtml::uint_ptr handle) {
    auto* font = reinterpret_cast<Font*>(handle);
    // A null handle is ignored.
    if (font == nullptr) return;
    pango_font_description_free(font->description);
    pango_attr_list_unref(font->attributes);
    delete font;
}

// A new layout is made on every call, and the caller must unref it.
PangoLayout* PangoContainer::layout_for(const Font& font, const char* text) const {
    PangoLayout* layout = pango_layout_new(context_);
    pango_layout_set_font_description(layout, font.description);
    pango_layout_set_attributes(layout, font.attributes);
    pango_layout_set_text(layout, text, -1);
    return layout;
}

int PangoContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr handle) {
    auto* font = reinterpret_cast<Font*>(handle);
    if (font == nullptr || text == nullptr) return 0;
    // The cache is keyed by the exact text, so a hit skips building a layout entirely.
    auto it = font->widths.find(text);
    if (it != font->widths.end()) return it->second;
    PangoLayout* layout = layout_for(*font, text);
    int w = 0;
    pango_layout_get_pixel_size(layout, &w, nullptr);
    g_object_unref(layout);
    if (font->widths.size() >= Font::max_widths) font->widths.clear();
    font->widths.emplace(text, w);
    return w;
}

void PangoContainer::show(cairo_t* cr, PangoLayout* layout, const Font& font, litehtml::web_color color, int x,
                          int top) {
    // begin_clipped is paired with the cairo_restore at the end of this method, so the colour and
    // position set here do not leak into later drawing.
    begin_clipped(cr);
    set_color(cr, color);
    // litehtml puts the baseline one ascent below the top of the text's box.
    const int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
    // Here is a worked case: with an ascent of 12 and a layout baseline of 11, the layout starts
    // at top + 1, which puts its baseline at top + 12 as litehtml expects.
    cairo_move_to(cr, x, top + font.ascent - baseline);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
}

void PangoContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr handle,
                               litehtml::web_color color, const litehtml::position& pos) {
    auto* font = reinterpret_cast<Font*>(handle);
    if (font == nullptr || text == nullptr) return;
    PangoLayout* layout = layout_for(*font, text);
    show(context_of(hdc), layout, *font, color, pos.x, pos.y);
    g_object_unref(layout);
}

void PangoContainer::draw_ellipsized(litehtml::uint_ptr hdc, const std::string& text, litehtml::uint_ptr handle,
                                     litehtml::web_color color, const litehtml::position& pos) {
    auto* font = reinterpret_cast<Font*>(handle);
    if (font == nullptr) return;
    PangoLayout* layout = layout_for(*font, text.c_str());
    // A negative width is clamped to 0 before scaling. Pango then ends the line with "…" at that
    // width.
    pango_layout_set_width(layout, std::max(pos.width, 0) * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    show(context_of(hdc), layout, *font, color, pos.x, pos.y);
    g_object_unref(layout);
}

void PangoContainer::draw_corner_gradient(litehtml::uint_ptr hdc, const litehtml::position& box,
                                          const litehtml::border_radiuses& radius,
                                          const std::vector<litehtml::web_color>& colours) {
    if (colours.empty() || box.width <= 0 || box.height <= 0) return;
    // Top-left, top-right, bottom-right, bottom-left.
    litehtml::web_color corner[4];
    for (int i = 0; i < 4; ++i) {
        // Two colours map to corners 0,0,1,1, so the top is the first colour and the bottom the
        // second. Three colours map to 0,1,2,2. Four colours map one to one.
        std::size_t from = colours.size() == 2 ? (i < 2 ? 0 : 1) : std::min<std::size_t>(i, colours.size() - 1);
        corner[i] = colours[from];
    }
    cairo_t* cr = context_of(hdc);
    begin_clipped(cr);
    // Clipping to the rounded rectangle before painting keeps the gradient inside the element's
    // rounded corners.
    rounded_rectangle(cr, box, radius);
    cairo_clip(cr);
    cairo_pattern_t* mesh = cairo_pattern_create_mesh();
    cairo_mesh_pattern_begin_patch(mesh);
    const double x0 = box.x;
    const double y0 = box.y;
    const double x1 = box.x + box.width;
    const double y1 = box.y + box.height;
    // The patch's corners are numbered in the order they are added: top-left, top-right,
    // bottom-right, bottom-left. This is the same order as corner[], so set_corner_color index i
    // matches.
    cairo_mesh_pattern_move_to(mesh, x0, y0);
    cairo_mesh_pattern_line_to(mesh, x1, y0);
    cairo_mesh_pattern_line_to(mesh, x1, y1);
    cairo_mesh_pattern_line_to(mesh, x0, y1);
    for (int i = 0; i < 4; ++i) {
        const auto& c = corner[i];
        cairo_mesh_pattern_set_corner_color_rgba(mesh, i, c.red / 255.0, c.green / 255.0, c.blue / 255.0,
                                                 c.alpha / 255.0);
    }
    cairo_mesh_pattern_end_patch(mesh);
    cairo_set_source(cr, mesh);
    cairo_paint(cr);
    cairo_pattern_destroy(mesh);
    cairo_restore(cr);
}

void PangoContainer::draw_image(litehtml::uint_ptr hdc, const std::string& url, int x, int y) {
    // The address is resolved with an empty base. When no image comes back, nothing is drawn.
    cairo_surface_t* img = image(page_engine::resolve_url("", url));
    if (img == nullptr) return;
    cairo_t* cr = context_of(hdc);
    begin_clipped(cr);
    cairo_set_source_surface(cr, img, x, y);
    cairo_paint(cr);
    cairo_restore(cr);
}

std::shared_ptr<litehtml::element> PangoContainer::make_element(const litehtml::tchar_t* tag,
                                                                const std::shared_ptr<litehtml::document>& doc) {
    // Only div, p and a get their own painted kinds, so they keep litehtml's behaviour for those
    // tags.
    if (std::strcmp(tag, "div") == 0) return std::make_shared<PaintedElement<litehtml::el_div>>(doc, *this);
    if (std::strcmp(tag, "p") == 0) return std::make_shared<PaintedElement<litehtml::el_para>>(doc, *this);
    if (std::strcmp(tag, "a") == 0) return std::make_shared<PaintedElement<litehtml::el_anchor>>(doc, *this);
    // litehtml's other kinds (tables, images, style sheets, ...) stay litehtml's.
    static const char* const own[] = {"br", "img", "table", "td", "th", "link", "title", "tr", "style", "base",
                                      "body", "script", "font"};
    for (const char* t : own)
        if (std::strcmp(t, tag) == 0) return nullptr;
    // Any other tag becomes a plain html_tag that still gets gradients, foreground images and
    // ellipsis.
    return std::make_shared<PaintedElement<litehtml::html_tag>>(doc, *this);
}

}  // namespace gtk_host
