/*
 * Paints litehtml's boxes with cairo and serves its images. Image bytes come from the fetch
 * function, are decoded as PNG once per absolute address, and are cached in images_. A null entry
 * records a failed lookup. Entries stay until clear_images or destruction frees the surfaces.
 * Every drawing method starts with begin_clipped, which saves the context and replays the clip
 * stack kept by set_clip and del_clip, and ends with cairo_restore. The fixed-metrics subclass
 * derives all font metrics and glyph boxes from the size alone, and uses that size as the font
 * handle.
 */
#include "platform/htmlayout/page_container.h"

#include <cstring>

#include "platform/htmlayout/style_sheet.h"

namespace page_engine {

namespace {

// Cursor over a byte string for cairo's PNG stream reader; `at` is the offset of the next unread
// byte.
struct ByteReader {
    const std::string* bytes;
    std::size_t at;
};

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<ByteReader*>(closure);
    // A request that runs past the end fails the whole decode instead of giving a short read: with
    // 10 bytes, at 8 and length 4, 12 > 10 answers a read error.
    if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes->data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

cairo_surface_t* decode_png(const std::string& bytes) {
    // The eight-byte PNG signature. Checking it first keeps non-PNG bytes, and anything shorter
    // than eight bytes, away from cairo.
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < sizeof signature || std::memcmp(bytes.data(), signature, sizeof signature) != 0) {
        return nullptr;
    }
    ByteReader reader{&bytes, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_bytes, &reader);
    // On failure cairo gives back an error surface rather than null, so the status is checked and
    // that surface destroyed before answering null.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

namespace {

// litehtml passes the drawing context as an opaque integer; in this container it is a cairo_t*.
cairo_t* context_of(litehtml::uint_ptr hdc) { return reinterpret_cast<cairo_t*>(hdc); }

// Number of characters in UTF-8 text.
int char_count(const char* text) {
    int n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a multibyte
        // character counts once: a two-byte "é" adds 1.
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace

PageContainer::PageContainer() = default;

// The container owns every surface in images_, so they are destroyed with it.
PageContainer::~PageContainer() { clear_images(); }

void PageContainer::clear_images() {
    for (auto& [url, surface] : images_) {
        // Null entries are remembered failures and hold nothing to destroy.
        if (surface != nullptr) cairo_surface_destroy(surface);
    }
    images_.clear();
}

cairo_surface_t* PageContainer::image(const std::string& url) {
    auto it = images_.find(url);
    // A cached null is returned as well, so an unavailable address is fetched only once until
    // clear_images.
    if (it != images_.end()) return it->second;
    cairo_surface_t* surface = nullptr;
    if (fetch_) {
        if (std::optional<std::string> bytes = fetch_(url)) surface = decode_png(*bytes);
    }
    // Stored even when null, so the next call answers from the cache.
    images_[url] = surface;
    return surface;
}

std::string PageContainer::absolute(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl) const {
    // Null pointers from litehtml become empty strings before resolve_url sees them.
    return resolve_url(baseurl ? baseurl : "", src ? src : "");
}

void PageContainer::load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool) {
    // Fetching and decoding happen right here, so the redraw flag has nothing to wait for; the
    // call only fills the cache.
    image(absolute(src, baseurl));
}

void PageContainer::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                                   litehtml::size& sz) {
    cairo_surface_t* s = image(absolute(src, baseurl));
    // An unavailable image measures 0 by 0.
    sz.width = s ? cairo_image_surface_get_width(s) : 0;
    sz.height = s ? cairo_image_surface_get_height(s) : 0;
}

void PageContainer::set_color(cairo_t* cr, const litehtml::web_color& c) {
    // web_color channels run 0 to 255 and cairo wants 0 to 1: 128 becomes about 0.502.
    cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

void PageContainer::rounded_rectangle(cairo_t* cr, const litehtml::position& p, const litehtml::border_radiuses& r) {
    double x = p.x;
    double y = p.y;
    double w = p.width;
    double h = p.height;
    cairo_new_path(cr);
    // Only the horizontal radii are read, and each is used for both axes of its corner; with all
    // four zero the path is a plain rectangle.
    if (r.top_left_x == 0 && r.top_right_x == 0 && r.bottom_left_x == 0 && r.bottom_right_x == 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // A corner of radius zero becomes a line to the corner point, so square and round corners mix
    // with straight edges between them.
    auto corner = [&](double cx, double cy, double radius, double from, double to) {
        if (radius > 0) {
            cairo_arc(cr, cx, cy, radius, from, to);
        } else {
            cairo_line_to(cr, cx, cy);
        }
    };
    const double pi = 3.14159265358979323846;
    // Corners are traced clockwise from the top right, each a quarter turn with y pointing down.
    // For box 0,0,100,50 and top-right radius 10, the arc centred on (90,10) runs from (90,0) to
    // (100,10).
    corner(x + w - r.top_right_x, y + r.top_right_x, r.top_right_x, -pi / 2, 0);
    corner(x + w - r.bottom_right_x, y + h - r.bottom_right_x, r.bottom_right_x, 0, pi / 2);
    corner(x + r.bottom_left_x, y + h - r.bottom_left_x, r.bottom_left_x, pi / 2, pi);
    corner(x + r.top_left_x, y + r.top_left_x, r.top_left_x, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// Each clip intersects the ones before it, so drawing is confined to the intersection of all
// nested clips; every caller pairs this with cairo_restore.
void PageContainer::begin_clipped(cairo_t* cr) const {
    cairo_save(cr);
    for (const auto& [pos, radius] : clips_) {
        rounded_rectangle(cr, pos, radius);
        cairo_clip(cr);
    }
}

void PageContainer::set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radius, bool, bool) {
    // valid_x and valid_y are ignored; every clip applies in both directions.
    clips_.emplace_back(pos, radius);
}

void PageContainer::del_clip() {
    // A del_clip with no clip left is ignored.
    if (!clips_.empty()) clips_.pop_back();
}

void PageContainer::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) {
    cairo_t* cr = context_of(hdc);
    // The colour and image are confined three times: by the page's clips, the rounded border box,
    // then clip_box.
    begin_clipped(cr);
    rounded_rectangle(cr, bg.border_box, bg.border_radius);
    cairo_clip(cr);
    cairo_rectangle(cr, bg.clip_box.x, bg.clip_box.y, bg.clip_box.width, bg.clip_box.height);
    cairo_clip(cr);
    // A fully transparent colour is not painted at all.
    if (bg.color.alpha != 0) {
        set_color(cr, bg.color);
        cairo_paint(cr);
    }
    // The image address is resolved against the background's own base URL and goes through the
    // same cache as img elements.
    cairo_surface_t* img = bg.image.empty() ? nullptr : image(resolve_url(bg.baseurl, bg.image));
    if (img != nullptr && bg.image_size.width > 0 && bg.image_size.height > 0) {
        int iw = cairo_image_surface_get_width(img);
        int ih = cairo_image_surface_get_height(img);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(img);
        cairo_matrix_t m;
        // The matrix maps user space to image pixels: p maps to scale × (p − position). A
        // 200-pixel-wide image shown 100 wide gives scale 2, so the user point 10 right of
        // position_x reads image pixel 20.
        cairo_matrix_init_scale(&m, static_cast<double>(iw) / bg.image_size.width,
                                static_cast<double>(ih) / bg.image_size.height);
        cairo_matrix_translate(&m, -bg.position_x, -bg.position_y);
        cairo_pattern_set_matrix(pattern, &m);
        double x = bg.clip_box.x;
        double y = bg.clip_box.y;
        double w = bg.clip_box.width;
        double h = bg.clip_box.height;
        // Picks the filled area. No-repeat fills only the image's own box. Repeat-x fills a band
        // of the image's height across the clip box, and repeat-y a column of its width. Any other
        // value tiles the whole clip box.
        switch (bg.repeat) {
        case litehtml::background_repeat_no_repeat:
            x = bg.position_x;
            y = bg.position_y;
            w = bg.image_size.width;
            h = bg.image_size.height;
            break;
        case litehtml::background_repeat_repeat_x:
            y = bg.position_y;
            h = bg.image_size.height;
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
            break;
        case litehtml::background_repeat_repeat_y:
            x = bg.position_x;
            w = bg.image_size.width;
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
            break;
        default: cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        }
        cairo_set_source(cr, pattern);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
        // cairo_set_source holds its own reference, so the pattern can be released right after the
        // fill.
        cairo_pattern_destroy(pattern);
    }
    // Drops every clip begun in begin_clipped and the two added here.
    cairo_restore(cr);
}

void PageContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b, const litehtml::position& p,
                                 bool) {
    cairo_t* cr = context_of(hdc);
    begin_clipped(cr);
    auto visible = [](const litehtml::border& side) {
        return side.width > 0 && side.style != litehtml::border_style_none && side.style != litehtml::border_style_hidden;
    };
    auto same_color = [](const litehtml::web_color& x, const litehtml::web_color& y) {
        return x.red == y.red && x.green == y.green && x.blue == y.blue && x.alpha == y.alpha;
    };
    // One rounded stroke is used only when all four sides are visible and share width and colour.
    // Styles other than none and hidden are not compared.
    bool same = b.left.width == b.top.width && b.right.width == b.top.width && b.bottom.width == b.top.width &&
                same_color(b.left.color, b.top.color) && same_color(b.right.color, b.top.color) &&
                same_color(b.bottom.color, b.top.color) && visible(b.left) && visible(b.top) && visible(b.right) && visible(b.bottom);
    if (same && (b.radius.top_left_x > 0 || b.radius.top_right_x > 0 || b.radius.bottom_left_x > 0 ||
                 b.radius.bottom_right_x > 0)) {
        // A stroke is centred on its path, so the path is shifted by half the width and shrunk by
        // the full width. For width 4 on box 0,0,100,50 the path is 2,2,96,46, and the stroke
        // covers 0 to 100.
        double half = b.top.width / 2.0;
        litehtml::position inner(p.x, p.y, p.width, p.height);
        set_color(cr, b.top.color);
        cairo_set_line_width(cr, b.top.width);
        cairo_save(cr);
        cairo_translate(cr, half, half);
        inner.width -= b.top.width;
        inner.height -= b.top.width;
        rounded_rectangle(cr, inner, b.radius);
        // The path survives cairo_restore, which drops only the translation. The line width was
        // set before the save and stays.
        cairo_restore(cr);
        cairo_stroke(cr);
    } else {
        // Otherwise each visible side is a filled rectangle along its whole edge, so corners are
        // painted twice, with the later side (left, then right) on top.
        if (visible(b.top)) {
            set_color(cr, b.top.color);
            cairo_rectangle(cr, p.x, p.y, p.width, b.top.width);
            cairo_fill(cr);
        }
        if (visible(b.bottom)) {
            set_color(cr, b.bottom.color);
            cairo_rectangle(cr, p.x, p.bottom() - b.bottom.width, p.width, b.bottom.width);
            cairo_fill(cr);
        }
        if (visible(b.left)) {
            set_color(cr, b.left.color);
            cairo_rectangle(cr, p.x, p.y, b.left.width, p.height);
            cairo_fill(cr);
        }
        if (visible(b.right)) {
            set_color(cr, b.right.color);
            cairo_rectangle(cr, p.right() - b.right.width, p.y, b.right.width, p.height);
            cairo_fill(cr);
        }
    }
    cairo_restore(cr);
}

void PageContainer::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) {
    cairo_t* cr = context_of(hdc);
    begin_clipped(cr);
    set_color(cr, marker.color);
    const auto& p = marker.pos;
    // Circle is a 1-pixel ring whose radius shrinks by 0.5 so the stroke stays inside the marker
    // box. Disc is filled. Every other marker type becomes a filled box.
    if (marker.marker_type == litehtml::list_style_type_circle) {
        cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0 - 0.5, 0, 2 * 3.14159265358979323846);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    } else if (marker.marker_type == litehtml::list_style_type_disc) {
        cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0, 0, 2 * 3.14159265358979323846);
        cairo_fill(cr);
    } else {
        cairo_rectangle(cr, p.x, p.y, p.width, p.height);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

void PageContainer::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
    for (char& c : text) {
        // Only ASCII letters change, by the ASCII case distance of 32. Other bytes, including
        // UTF-8 multibyte sequences, pass unchanged, as does text under any other transform.
        if (tt == litehtml::text_transform_uppercase && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (tt == litehtml::text_transform_lowercase && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
}

void PageContainer::get_client_rect(litehtml::position& client) const {
    // Always at the origin with the size from set_client_size, which is 0 by 0 until that is
    // called.
    client = litehtml::position(0, 0, client_width_, client_height_);
}

void PageContainer::get_media_features(litehtml::media_features& media) const {
    media.type = litehtml::media_type_screen;
    media.width = client_width_;
    media.height = client_height_;
    media.device_width = client_width_;
    media.device_height = client_height_;
    // Media queries see a screen of the client size, 8 bits per colour component and 96 dpi.
    media.color = 8;
    media.resolution = 96;
}

void PageContainer::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
    language = "en";
    culture = "";
}

litehtml::uint_ptr FixedMetricsContainer::create_font(const litehtml::tchar_t*, int size, int, litehtml::font_style,
                                                      unsigned int, litehtml::font_metrics* fm) {
    if (fm != nullptr) {
        // For size S: height S, descent S/5, ascent the rest, x-height S/2. For S = 16 that gives
        // descent 3, ascent 13 and x-height 8.
        fm->height = size;
        fm->descent = size / 5;
        fm->ascent = size - fm->descent;
        fm->x_height = size / 2;
        fm->draw_spaces = false;
    }
    // The font handle is the size itself, at least 1, so text_width and draw_text read it back and
    // delete_font has nothing to free.
    return static_cast<litehtml::uint_ptr>(size > 0 ? size : 1);
}

int FixedMetricsContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) {
    // Each character is S/2 wide: "héllo" at size 16 is 5 × 8 = 40.
    return char_count(text) * static_cast<int>(font / 2);
}

void FixedMetricsContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                                      litehtml::web_color color, const litehtml::position& pos) {
    cairo_t* cr = context_of(hdc);
    begin_clipped(cr);
    set_color(cr, color);
    int advance = static_cast<int>(font / 2);
    int size = static_cast<int>(font);
    int x = pos.x;
    for (const char* p = text; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        // Continuation bytes are skipped so each character advances once, matching text_width.
        if ((c & 0xC0) == 0x80) continue;
        // Spaces advance without a box, and sizes below 4 (advance 1 or less) draw nothing. At
        // size 16 each box is 7 wide, starts 3 below pos.y and is 10 high, leaving a 1-pixel gap.
        if (c != ' ' && advance > 1) {
            cairo_rectangle(cr, x, pos.y + size / 5, advance - 1, size - 2 * (size / 5));
        }
        x += advance;
    }
    // One fill paints every character box built in the loop.
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace page_engine
