// What the layout mirror asks of its surroundings (litehtml's document container): fonts and text
// measuring, images, and painting onto a cairo context.
//
// PageContainer does everything but fonts and text: images come through the view's fetch function
// (the load-data path) and are decoded from PNG; backgrounds, borders, list markers and clipping
// paint with cairo. A container for a real window adds fonts and text (pango); the tests and
// the benchmarks use FixedMetricsContainer, whose fonts have fixed metrics so that every box can
// be computed by hand:
//   a font of size S: every character S/2 pixels wide (integer division), line height S,
//   ascent S - S/5, descent S/5.
// Text is painted as one filled box per character.
#pragma once

#include <cairo.h>
#include <litehtml.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace page_engine {

// PNG bytes decoded into a new image surface (the caller destroys it); null when they are no PNG
// image.
cairo_surface_t* decode_png(const std::string& bytes);

class PageContainer : public litehtml::document_container {
public:
    // The bytes of an absolute address (an image), or nullopt.
    using Fetch = std::function<std::optional<std::string>(const std::string& url)>;

    PageContainer();
    virtual ~PageContainer();
    PageContainer(const PageContainer&) = delete;
    PageContainer& operator=(const PageContainer&) = delete;

    void set_fetch(Fetch fetch) { fetch_ = std::move(fetch); }
    void set_client_size(int width, int height) {
        client_width_ = width;
        client_height_ = height;
    }
    // The decoded image of an absolute address, loaded on first use; null when there is none.
    cairo_surface_t* image(const std::string& url);
    // Forgets the images (a new page asks for them again).
    void clear_images();
    // The cursor the page asked for over the last element the pointer was on.
    const std::string& cursor() const { return cursor_; }

    // litehtml::document_container, all but fonts and text.
    int pt_to_px(int pt) const override { return pt * 96 / 72; }
    int get_default_font_size() const override { return 16; }
    const litehtml::tchar_t* get_default_font_name() const override { return "sans-serif"; }
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
    void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool redraw_on_ready) override;
    void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override;
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& draw_pos,
                      bool root) override;
    void set_caption(const litehtml::tchar_t*) override {}
    void set_base_url(const litehtml::tchar_t*) override {}
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
    void set_cursor(const litehtml::tchar_t* cursor) override { cursor_ = cursor ? cursor : ""; }
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
    void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radius, bool valid_x,
                  bool valid_y) override;
    void del_clip() override;
    void get_client_rect(litehtml::position& client) const override;
    // The element factory's answer (null: litehtml makes the element itself).
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t* tag, const litehtml::string_map& attributes,
                                                      const std::shared_ptr<litehtml::document>& doc) override {
        return element_factory_ ? element_factory_(tag, attributes, doc) : nullptr;
    }
    // An element of the container's own kind for a tag (one that paints more than litehtml
    // does), or null for litehtml's.
    virtual std::shared_ptr<litehtml::element> make_element(const litehtml::tchar_t* /*tag*/,
                                                            const std::shared_ptr<litehtml::document>& /*doc*/) {
        return nullptr;
    }
    using ElementFactory = std::function<std::shared_ptr<litehtml::element>(
        const char* tag, const litehtml::string_map& attributes, const std::shared_ptr<litehtml::document>& doc)>;
    // While a document is built: makes elements before litehtml styles them.
    void set_element_factory(ElementFactory factory) { element_factory_ = std::move(factory); }
    void get_media_features(litehtml::media_features& media) const override;
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

protected:
    // Saves the context and applies the clips litehtml set; undone by cairo_restore.
    void begin_clipped(cairo_t* cr) const;
    static void set_color(cairo_t* cr, const litehtml::web_color& color);
    static void rounded_rectangle(cairo_t* cr, const litehtml::position& pos, const litehtml::border_radiuses& r);

private:
    std::string absolute(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl) const;

    Fetch fetch_;
    ElementFactory element_factory_;
    std::map<std::string, cairo_surface_t*> images_;  // null: asked for and not available
    std::vector<std::pair<litehtml::position, litehtml::border_radiuses>> clips_;
    int client_width_ = 0;
    int client_height_ = 0;
    std::string cursor_;
};

class FixedMetricsContainer : public PageContainer {
public:
    litehtml::uint_ptr create_font(const litehtml::tchar_t* face, int size, int weight, litehtml::font_style italic,
                                   unsigned int decoration, litehtml::font_metrics* fm) override;
    void delete_font(litehtml::uint_ptr) override {}
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override;
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                   litehtml::web_color color, const litehtml::position& pos) override;
};

// Makes the container of each new view: the fixed-metrics one unless the display sets another (the
// window layer's, with fonts and text); null sets the fixed-metrics one again. Set it before the
// first page is made.
using ContainerFactory = std::unique_ptr<PageContainer> (*)();
void set_container_factory(ContainerFactory factory);

}  // namespace page_engine
