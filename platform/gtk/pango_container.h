// The page engine's container for real windows: fonts and text with pango (fontconfig chooses the
// face: a family that is not installed, "Segoe UI" for one, falls back to the installed sans
// face), and what litehtml does not paint by itself:
//   - background-color with two to four colours: a gradient between the corners, given as
//     top-left, top-right, bottom-right, bottom-left ("#99cc00 #92c500 #8abd00 #92c500"); two
//     colours run from the top to the bottom, three leave the bottom corners alike;
//   - foreground-image: url(...) with foreground-position-left and foreground-position-top (pixels
//     from the padding box's corner), one image over the element's background (the slider's
//     thumb); foreground-image: none draws none;
//   - text-overflow: ellipsis on an element whose text does not fit its content box on one line
//     (white-space: nowrap, overflow: hidden): the text ends in "…" at the box's edge.
#pragma once

#include <pango/pangocairo.h>

#include <string>

#include "platform/htmlayout/page_container.h"

namespace gtk_host {

class PangoContainer final : public page_engine::PageContainer {
public:
    PangoContainer();
    ~PangoContainer() override;

    litehtml::uint_ptr create_font(const litehtml::tchar_t* face, int size, int weight, litehtml::font_style italic,
                                   unsigned int decoration, litehtml::font_metrics* fm) override;
    void delete_font(litehtml::uint_ptr font) override;
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override;
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                   litehtml::web_color color, const litehtml::position& pos) override;
    std::shared_ptr<litehtml::element> make_element(const litehtml::tchar_t* tag,
                                                    const std::shared_ptr<litehtml::document>& doc) override;

    // Text on one line within `pos.width`, cut with "…" when it does not fit.
    void draw_ellipsized(litehtml::uint_ptr hdc, const std::string& text, litehtml::uint_ptr font,
                         litehtml::web_color color, const litehtml::position& pos);
    // A gradient between the corners' colours over a box with rounded corners.
    void draw_corner_gradient(litehtml::uint_ptr hdc, const litehtml::position& box,
                              const litehtml::border_radiuses& radius, const std::vector<litehtml::web_color>& colours);
    // An image at (x, y), unscaled, inside the clips in force.
    void draw_image(litehtml::uint_ptr hdc, const std::string& url, int x, int y);

private:
    struct Font;
    PangoLayout* layout_for(const Font& font, const char* text) const;
    void show(cairo_t* cr, PangoLayout* layout, const Font& font, litehtml::web_color color, int x, int top);

    PangoContext* context_;
};

}  // namespace gtk_host
