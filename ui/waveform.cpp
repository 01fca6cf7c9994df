#include "ui/waveform.h"

#include <algorithm>
#include <string>

#include "platform/htmlayout/sdk/images.h"
#include "platform/win32/gdi.h"
#include "ui/layout_view.h"

namespace {

// The newest columns that a paint leaves out.
constexpr int hidden_columns = 8;

// A surface that cairo could make, else null (the failed one released).
cairo_surface_t* usable(cairo_surface_t* s) {
    if (s != nullptr && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
    if (s != nullptr) cairo_surface_destroy(s);
    return nullptr;
}

// The PNG image at the resource address `url`, drawn at width by height; null when it is missing
// or is not a PNG image.
cairo_surface_t* load_background(const std::wstring& url, int width, int height) {
    PageData found = find_page_data(AfxGetResourceHandle(), url.c_str());
    if (found.data == nullptr) return nullptr;
    cairo_surface_t* image = htmlayout::decode_png(found.data, found.size);
    if (image == nullptr) return nullptr;
    const int image_width = cairo_image_surface_get_width(image);
    const int image_height = cairo_image_surface_get_height(image);
    cairo_surface_t* scaled = usable(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (scaled != nullptr && image_width > 0 && image_height > 0) {
        cairo_t* cr = cairo_create(scaled);
        cairo_scale(cr, double(width) / image_width, double(height) / image_height);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    cairo_surface_destroy(image);
    return scaled;
}

}  // namespace

BEGIN_MESSAGE_MAP(CMonitor, CStatic)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
END_MESSAGE_MAP()

CMonitor::CMonitor() {
    // From light cyan, mostly clear, at the top to opaque blue, reached only 200 rows down.
    // cairo mixes the stops in the colours' own (sRGB) values, without a 2.2 gamma: the envelope
    // turns blue a little more slowly towards the mid-line than a gamma-correct blend would.
    fill_ = cairo_pattern_create_linear(100, 0, 100, 200);
    cairo_pattern_add_color_stop_rgba(fill_, 0.0, 0, 1, 1, 0.25);
    cairo_pattern_add_color_stop_rgba(fill_, 1.0, 0, 0, 1, 1.0);
    cairo_pattern_set_extend(fill_, CAIRO_EXTEND_PAD);
}

CMonitor::~CMonitor() {
    release_surfaces();
    cairo_pattern_destroy(fill_);
}

void CMonitor::release_surfaces() {
    for (cairo_surface_t** s : {&background_, &page_odd_, &page_even_}) {
        if (*s != nullptr) cairo_surface_destroy(*s);
        *s = nullptr;
    }
}

void CMonitor::initialize(const std::wstring& background_url, int height, int margin_x, int margin_y, int width) {
    ready_ = false;
    release_surfaces();
    if (width <= 0 || height <= 0) return;
    background_ = load_background(background_url, width, height);
    if (background_ == nullptr) return;

    width_ = width;
    height_ = height;
    margin_x_ = margin_x;
    margin_y_ = margin_y;
    draw_width_ = width - 2 * margin_x;
    draw_height_ = height - 2 * margin_y;
    page_width_ = draw_width_ * 3 / 2;
    page_column_ = 0;
    page_parity_ = 0;
    column_ = -1;
    hi_point_ = lo_point_ = Point{0, (draw_height_ - 1) * 0.5};
    if (draw_width_ <= 0 || draw_height_ <= 0) return;
    // The pages exist before the first sample; ten spare columns take the line that runs on to
    // the end of a page.
    page_odd_ = usable(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, page_width_ + 10, draw_height_));
    page_even_ = usable(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, page_width_ + 10, draw_height_));
    ready_ = true;
}

void CMonitor::draw_step(cairo_surface_t* page, Point hi, Point lo) const {
    if (page == nullptr) return;
    cairo_t* cr = cairo_create(page);
    // A column's samples sit in the middle of its pixels.
    cairo_translate(cr, 0.5, 0.5);
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 0.3, 0.3, 0.8, 1.0);
    cairo_move_to(cr, hi_point_.x, hi_point_.y);
    cairo_line_to(cr, hi.x, hi.y);
    cairo_stroke(cr);
    cairo_move_to(cr, lo_point_.x, lo_point_.y);
    cairo_line_to(cr, lo.x, lo.y);
    cairo_stroke(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_move_to(cr, hi_point_.x, hi_point_.y);
    cairo_line_to(cr, hi.x, hi.y);
    cairo_line_to(cr, lo.x, lo.y);
    cairo_line_to(cr, lo_point_.x, lo_point_.y);
    cairo_close_path(cr);
    cairo_set_source(cr, fill_);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(page);
}

void CMonitor::add_sample(float hi, float lo, bool draw, bool reset) {
    if (!ready_) return;
    if (reset) {
        hi_point_ = lo_point_ = Point{0, (draw_height_ - 1) * 0.5};
        column_ = -1;
    } else {
        ++column_;
        page_column_ = column_ % page_width_;
        page_parity_ = (column_ / page_width_) % 2;
        const int half = (draw_height_ - 1) / 2;
        const double y_hi = (1.0 - std::clamp(double(hi), 0.0, 1.0)) * half;
        const double y_lo = (1.0 + std::clamp(double(lo), 0.0, 1.0)) * half;
        if (draw && page_column_ < hi_point_.x) {
            // A new page: the envelope first runs on to the old page's right end, where the new
            // page's first column takes over.
            const double diff = page_width_ - lo_point_.x;
            const double span = page_column_ + diff;
            const Point upper{double(page_width_), hi_point_.y + (y_hi - hi_point_.y) * diff / span};
            const Point lower{double(page_width_), lo_point_.y + (y_lo - lo_point_.y) * diff / span};
            draw_step(other_page(), upper, lower);
            hi_point_ = Point{0, upper.y};
            lo_point_ = Point{0, lower.y};
        }
        cairo_surface_t* page = current_page();
        if (page != nullptr && page_column_ == 0) {
            cairo_t* cr = cairo_create(page);
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_destroy(cr);
        }
        if (draw) {
            const Point new_hi{double(page_column_), y_hi};
            const Point new_lo{double(page_column_), y_lo};
            draw_step(page, new_hi, new_lo);
            hi_point_ = new_hi;
            lo_point_ = new_lo;
        }
    }
    if (m_hWnd != nullptr) {
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
        ::UpdateWindow(m_hWnd);
    }
}

void CMonitor::paint_slice(cairo_t* cr, cairo_surface_t* page, int source_x, int dest_x, int w) const {
    if (page == nullptr || w <= 0) return;
    // Never over the margin, nor beyond the widget's left edge.
    const int left = std::max(dest_x, margin_x_);
    const int right = std::min(dest_x + w, margin_x_ + draw_width_);
    if (right <= left) return;
    cairo_save(cr);
    cairo_set_source_surface(cr, page, dest_x - source_x, margin_y_);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, left, margin_y_, right - left, draw_height_);
    cairo_fill(cr);
    cairo_restore(cr);
}

void CMonitor::paint(cairo_t* cr) const {
    if (background_ == nullptr) return;
    cairo_save(cr);
    cairo_set_source_surface(cr, background_, 0, 0);
    cairo_rectangle(cr, 0, 0, width_, height_);
    cairo_fill(cr);
    cairo_restore(cr);
    if (column_ == -1) return;
    // The current page from its first column up to the newest shown, ending at the drawing area's
    // right edge.
    paint_slice(cr, current_page(), 0, draw_width_ + margin_x_ + hidden_columns - 1 - page_column_,
                page_column_ + 1 - hidden_columns);
    // Left of it the end of the page before, while the current page does not fill the strip.
    if (column_ >= page_width_ && page_column_ < draw_width_ + hidden_columns - 1) {
        const int w0 = draw_width_ - page_column_ + hidden_columns - 1;
        paint_slice(cr, other_page(), page_width_ - w0, margin_x_, std::min(w0, draw_width_));
    }
}

void CMonitor::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (cairo_t* cr = win32::cairo_context(dc)) paint(cr);
    EndPaint(m_hWnd, &ps);
}
