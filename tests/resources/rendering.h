// A page of resources/ laid out and painted by litehtml, the page engine's layout backend, with
// fixed font metrics; instead of pixels the painting records where each image lands, so a test
// can tell which part of an image the page shows.
//
// Header only: include it from this folder's tests.
#pragma once

#include <cairo.h>
#include <litehtml.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/resources/resource_files.h"

namespace rendering {

// One image painted: where the image's top-left corner lands (`at`, its size as painted) and the
// box that clips it.
struct PaintedImage {
    std::string address;
    litehtml::position at;
    litehtml::position clip;
};

// The size of a PNG resource, {0, 0} when it is missing or not a PNG.
inline litehtml::size png_size(const std::string& address) {
    litehtml::size size;
    auto path = resource_files::find_address(address);
    if (!path) return size;
    cairo_surface_t* image = cairo_image_surface_create_from_png(path->c_str());
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        size.width = cairo_image_surface_get_width(image);
        size.height = cairo_image_surface_get_height(image);
    }
    cairo_surface_destroy(image);
    return size;
}

// Only the display types the pages rely on; the pages set every margin and padding they use.
inline const char* master_css = R"(
html, body, div, p, table, menu, hr, li, h1, h2, form { display: block }
head, style, script, title, meta, option, optgroup, popup { display: none }
table { display: table } tr { display: table-row } td, th { display: table-cell }
tbody { display: table-row-group }
span, a, b, strong, em, i { display: inline }
b, strong { font-weight: bold } em, i { font-style: italic }
img, button, select, input, widget, br { display: inline-block }
)";

class Container : public litehtml::document_container {
public:
    Container(int width, int height) : width_(width), height_(height) {}

    std::vector<PaintedImage> painted;
    std::set<std::string> missing_imports;

    litehtml::uint_ptr create_font(const char*, int size, int, litehtml::font_style, unsigned int,
                                   litehtml::font_metrics* fm) override {
        fm->ascent = size;
        fm->descent = size / 4;
        fm->height = fm->ascent + fm->descent;
        fm->x_height = size / 2;
        return static_cast<litehtml::uint_ptr>(size);
    }
    void delete_font(litehtml::uint_ptr) override {}
    int text_width(const char* text, litehtml::uint_ptr font) override {
        return static_cast<int>(std::char_traits<char>::length(text) * font * 6 / 10);
    }
    void draw_text(litehtml::uint_ptr, const char*, litehtml::uint_ptr, litehtml::web_color,
                   const litehtml::position&) override {}
    int pt_to_px(int pt) const override { return pt * 96 / 72; }
    int get_default_font_size() const override { return 12; }
    const char* get_default_font_name() const override { return "DejaVu Sans"; }
    void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker&) override {}
    void load_image(const char*, const char*, bool) override {}
    void get_image_size(const char* src, const char*, litehtml::size& sz) override { sz = png_size(src); }
    void draw_background(litehtml::uint_ptr, const litehtml::background_paint& bg) override {
        if (bg.image.empty()) return;
        litehtml::position clip = bg.clip_box;
        // Painting stops at the border box too.
        int right = std::min(clip.right(), bg.border_box.right()), bottom = std::min(clip.bottom(), bg.border_box.bottom());
        clip.x = std::max(clip.x, bg.border_box.x);
        clip.y = std::max(clip.y, bg.border_box.y);
        clip.width = right - clip.x;
        clip.height = bottom - clip.y;
        painted.push_back({bg.image,
                           litehtml::position(bg.position_x, bg.position_y, bg.image_size.width, bg.image_size.height),
                           clip});
    }
    void draw_borders(litehtml::uint_ptr, const litehtml::borders&, const litehtml::position&, bool) override {}
    void set_caption(const char*) override {}
    void set_base_url(const char*) override {}
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const char*, const litehtml::element::ptr&) override {}
    void set_cursor(const char*) override {}
    void transform_text(litehtml::tstring&, litehtml::text_transform) override {}
    void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring&) override {
        auto path = resource_files::find_address(url);
        if (path)
            text = resource_files::read(*path);
        else
            missing_imports.insert(url);
    }
    void set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
    void del_clip() override {}
    void get_client_rect(litehtml::position& client) const override { client = litehtml::position(0, 0, width_, height_); }
    std::shared_ptr<litehtml::element> create_element(const char*, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>&) override {
        return nullptr;
    }
    void get_media_features(litehtml::media_features& media) const override {
        media.type = litehtml::media_type_screen;
        media.width = media.device_width = width_;
        media.height = media.device_height = height_;
        media.color = 8;
        media.resolution = 96;
    }
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
        language = "en";
        culture.clear();
    }

private:
    int width_, height_;
};

// A page laid out at width x height with `states` (pseudo-class names) set on every element and
// `extra_css` added after the page's own styles; painted once.
class Rendering {
public:
    Rendering(const std::string& page, int width, int height, const std::vector<std::string>& states = {},
              const std::string& extra_css = "")
        : container_(width, height) {
        context_.load_master_stylesheet(master_css);
        std::string html = resource_files::read(*resource_files::find(page, "html"));
        if (!extra_css.empty()) html.insert(html.find("</head>"), "<style>" + extra_css + "</style>");
        document_ = litehtml::document::createFromUTF8(html.c_str(), &container_, &context_);
        if (!states.empty()) {
            for (auto& e : document_->root()->select_all("*"))
                for (const auto& state : states) e->set_pseudo_class(state.c_str(), true);
            document_->root()->refresh_styles();
            document_->root()->parse_styles(false);
        }
        document_->render(width);
        document_->draw(0, 0, 0, nullptr);
    }

    const std::vector<PaintedImage>& painted() const { return container_.painted; }
    const std::set<std::string>& missing_imports() const { return container_.missing_imports; }

    litehtml::element::ptr select(const std::string& selector) const { return document_->root()->select_one(selector); }

    // A style property as the cascade leaves it for the element, or "" when none applies.
    std::string style(const std::string& selector, const char* property) const {
        auto e = select(selector);
        const char* value = e ? e->get_style_property(property, false, nullptr) : nullptr;
        return value ? value : "";
    }

private:
    Container container_;
    litehtml::context context_;
    litehtml::document::ptr document_;
};

}  // namespace rendering
