// A page of the program as its views show it: loaded by name from the program's resources into the
// page engine (its style sheets and images served from the resources for "res-kv:" addresses),
// laid out at a window's size and painted with the engine's fixed font metrics. Everything a test
// reads of it comes through the page engine's functions: elements, attributes, texts, styles,
// boxes, and the images the painting draws with where they land.
//
// Header only: include it from this folder's tests.
#pragma once

#include <gumbo.h>

#include <cairo.h>

#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/htmlayout/htmlayout.h"
#include "platform/htmlayout/markup.h"
#include "platform/htmlayout/page_container.h"
#include "platform/htmlayout/style_sheet.h"
#include "platform/htmlayout/view.h"
#include "tests/support/page_fixture.h"
#include "tests/support/program_resources.h"

namespace program_page {

using testing_support::PageWindow;

// One image painted: where the image's top-left corner lands (`at`, its size as painted) and the
// box that clips it, in the view's coordinates.
struct PaintedImage {
    std::string address;
    RECT at;
    RECT clip;
};

// The engine's own container with fixed metrics, noting each background image it paints.
class NotingContainer : public page_engine::FixedMetricsContainer {
public:
    static std::vector<PaintedImage>* sink;

    static std::unique_ptr<page_engine::PageContainer> make() { return std::make_unique<NotingContainer>(); }

    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override {
        if (sink != nullptr && !bg.image.empty()) {
            // Painting stops at the border box too.
            const litehtml::position& c = bg.clip_box;
            const litehtml::position& b = bg.border_box;
            RECT clip{std::max(c.x, b.x), std::max(c.y, b.y), std::min(c.right(), b.right()), std::min(c.bottom(), b.bottom())};
            RECT at{bg.position_x, bg.position_y, bg.position_x + bg.image_size.width, bg.position_y + bg.image_size.height};
            sink->push_back({page_engine::resolve_url(bg.baseurl, bg.image), at, clip});
        }
        page_engine::FixedMetricsContainer::draw_background(hdc, bg);
    }
};
inline std::vector<PaintedImage>* NotingContainer::sink = nullptr;

// The bytes of a page or style sheet of the program, by name (without regard to case, as the views
// load them); empty when there is none.
inline std::string text_of(const std::string& name) { return testing_support::program_resource(name, "HTML"); }

// What the parser had to repair in a page (stray or unclosed tags): the errors gumbo reports for the
// text the engine gives it.
inline unsigned parse_repairs(const std::string& html) {
    const std::string text = page_engine::close_empty_elements(html);
    GumboOutput* output = gumbo_parse(text.c_str());
    const unsigned errors = output->errors.length;
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return errors;
}

// The size of a PNG image of the program by its address, {0, 0} when it is missing or no PNG.
inline SIZE png_size(const std::string& address) {
    SIZE size{0, 0};
    cairo_surface_t* image = page_engine::decode_png(testing_support::program_resource_at(address));
    if (image == nullptr) return size;
    size = {cairo_image_surface_get_width(image), cairo_image_surface_get_height(image)};
    cairo_surface_destroy(image);
    return size;
}

inline std::string tag(HELEMENT e) {
    LPCSTR type = nullptr;
    HTMLayoutGetElementType(e, &type);
    return type != nullptr ? type : "";
}

inline std::optional<std::string> attribute(HELEMENT e, const char* name) {
    LPCWSTR value = nullptr;
    HTMLayoutGetAttributeByName(e, name, &value);
    if (value == nullptr) return std::nullopt;
    return PageWindow::narrow(value);
}

inline bool has_class(HELEMENT e, const std::string& name) {
    std::istringstream classes(attribute(e, "class").value_or(""));
    for (std::string word; classes >> word;)
        if (word == name) return true;
    return false;
}

// The element's text as the engine gives it to a reader: runs of white space one blank, the ends
// trimmed.
inline std::string text(HELEMENT e) { return PageWindow::text(e); }

inline HELEMENT parent(HELEMENT e) {
    HELEMENT p = nullptr;
    HTMLayoutGetParentElement(e, &p);
    return p;
}

inline std::vector<HELEMENT> element_children(HELEMENT e) {
    UINT count = 0;
    HTMLayoutGetChildrenCount(e, &count);
    std::vector<HELEMENT> children;
    for (UINT i = 0; i < count; ++i) {
        HELEMENT child = nullptr;
        HTMLayoutGetNthChild(e, i, &child);
        children.push_back(child);
    }
    return children;
}

// `e` and every element under it, in document order.
inline std::vector<HELEMENT> descendants(HELEMENT e) {
    std::vector<HELEMENT> all{e};
    for (HELEMENT child : element_children(e))
        for (HELEMENT d : descendants(child)) all.push_back(d);
    return all;
}

inline bool is_inside(HELEMENT e, HELEMENT ancestor) {
    for (HELEMENT p = parent(e); p != nullptr; p = parent(p))
        if (p == ancestor) return true;
    return false;
}

// Its border box in the page's coordinates.
inline RECT box(HELEMENT e) { return PageWindow::location(e, ROOT_RELATIVE | BORDER_BOX); }

class Page {
public:
    // The page `name` in a view of width x height; `extra_css` goes in after the page's own styles,
    // and `states` (HTMLayout's state bits) are set on every element, as far as the engine lets an
    // element have them (one element has the focus). Painted once, whole: a page that the extra
    // styles make taller than the view is painted in a view as tall as the page.
    explicit Page(const std::string& name, int width = 400, int height = 300, UINT states = 0,
                  const std::string& extra_css = "")
        : window_(width, height) {
        std::string html = text_of(name);
        if (!extra_css.empty()) html.insert(html.find("</head>"), "<style>" + extra_css + "</style>");
        window_.program_resources = true;
        loaded_ = !html.empty() && window_.load(html);
        if (!loaded_) return;
        if (states != 0)
            for (HELEMENT e : all()) HTMLayoutSetElementState(e, states, 0, FALSE);
        if (const LONG page_height = box(root()).bottom; page_height > height)
            SetWindowPos(window_.hwnd(), nullptr, 0, 0, width, page_height, SWP_NOMOVE | SWP_NOZORDER);
        NotingContainer::sink = &painted_;
        cairo_surface_destroy(window_.paint());
        NotingContainer::sink = nullptr;
    }

    bool loaded() const { return loaded_; }
    HELEMENT root() const { return window_.root(); }

    // The elements the selector finds, the root element among them, in document order.
    std::vector<HELEMENT> select(const std::string& selector) const {
        std::vector<HELEMENT> found;
        if (root() == nullptr) return found;
        HELEMENT itself = nullptr;
        HTMLayoutSelectParent(root(), selector.c_str(), 1, &itself);
        if (itself != nullptr) found.push_back(itself);
        HTMLayoutSelectElements(
            root(), selector.c_str(),
            [](HELEMENT he, LPVOID p) -> BOOL {
                static_cast<std::vector<HELEMENT>*>(p)->push_back(he);
                return FALSE;
            },
            &found);
        return found;
    }
    std::vector<HELEMENT> all() const { return select("*"); }
    std::vector<HELEMENT> by_tag(const std::string& name) const { return select(name); }
    std::vector<HELEMENT> by_class(const std::string& name) const { return select("." + name); }
    HELEMENT by_id(const std::string& id) const { return root() != nullptr ? window_.by_id(id) : nullptr; }
    HELEMENT first(const std::string& selector) const {
        auto found = select(selector);
        return found.empty() ? nullptr : found.front();
    }

    // A style property as the cascade leaves it for the first element the selector finds, or ""
    // when none applies.
    std::string style(const std::string& selector, const char* property) const {
        HELEMENT e = first(selector);
        LPCWSTR value = nullptr;
        if (e != nullptr) HTMLayoutGetStyleAttribute(e, property, &value);
        return value != nullptr ? PageWindow::narrow(value) : "";
    }

    // The text of the page's style elements, in document order.
    std::string style_text() const {
        std::string css;
        for (HELEMENT e : by_tag("style")) css += text(e) + "\n";
        return css;
    }

    const std::vector<PaintedImage>& painted() const { return painted_; }

    // The "res-kv:" addresses the page asked for that the program's resources do not hold.
    std::set<std::string> missing_resources() const {
        std::set<std::string> missing;
        for (const std::string& address : window_.requested)
            if (testing_support::program_resource_at(address).empty()) missing.insert(address);
        return missing;
    }

private:
    // The views of these pages are made with the noting container.
    struct Painting {
        Painting() { page_engine::set_container_factory(&NotingContainer::make); }
        ~Painting() { page_engine::set_container_factory(nullptr); }
    } painting_;
    PageWindow window_;
    bool loaded_ = false;
    std::vector<PaintedImage> painted_;
};

}  // namespace program_page
