// CMonitor: the scrolling waveform strip of the main page, a child window that shows the peak
// envelope of the recording's mix, newest on the right, moving left by one pixel column per sample
// (one sample every 25 ms while a recording runs: about eleven seconds in view).
//
// Every sample draws one step of the envelope (two lines and the filled area between them) into
// one of two page surfaces, each one and a half visible widths wide; painting copies the
// background and at most two page slices and never draws the history again. The newest eight
// columns are not shown yet, so the strip trails the signal by 200 ms.
//
// Painting is cairo's: the window paints through its device context's cairo context, and paint()
// paints onto any context. UI thread only.
#pragma once

#include <cairo.h>

#include <string>

#include "platform/mfc/afxwin.h"

class CMonitor : public CStatic {
public:
    CMonitor();
    ~CMonitor() override;

    // Sets the widget up: the background image from a "res-kv:NAME.TYPE" address of the program's
    // resources, scaled to the widget's size; the widget's size and the margins around the drawing
    // area. Without "res-kv" in the address, or when the image or the pages cannot be made, the
    // widget stays unready and draws nothing.
    void initialize(const std::wstring& background_url, int height, int margin_x, int margin_y, int width);

    // hi: the highest positive sample since the previous call, lo: the size of the lowest negative
    // one, both as fractions of full scale (0 to 1); draw: new samples came; reset: the strip
    // starts again from its first column on the mid-line (the values are not drawn). A call that
    // does not reset moves on by one column and draws only when `draw` is set, so the next drawn
    // sample joins the last drawn one with straight lines. The window is repainted at once.
    void add_sample(float hi, float lo, bool draw, bool reset);

    // The background and the visible part of the envelope, with the widget's top-left corner at
    // the context's origin.
    void paint(cairo_t* cr) const;

    bool ready() const { return ready_; }
    // Columns advanced since the last reset; -1 for none.
    int column() const { return column_; }
    int width() const { return width_; }
    int height() const { return height_; }

protected:
    BOOL OnEraseBkgnd(HDC) { return TRUE; }
    void OnPaint();
    DECLARE_MESSAGE_MAP()

private:
    struct Point {
        double x;
        double y;
    };

    void release_surfaces();
    cairo_surface_t* current_page() const { return page_parity_ == 1 ? page_odd_ : page_even_; }
    cairo_surface_t* other_page() const { return page_parity_ == 1 ? page_even_ : page_odd_; }
    // One step of the envelope on `page`: the lines from the last drawn ends to the new ones and
    // the area between them.
    void draw_step(cairo_surface_t* page, Point hi, Point lo) const;
    // A slice of a page from its column `source_x`, `w` columns wide, at `dest_x` in the widget,
    // cut to the drawing area.
    void paint_slice(cairo_t* cr, cairo_surface_t* page, int source_x, int dest_x, int w) const;

    bool ready_ = false;
    int width_ = 0;
    int height_ = 0;
    int margin_x_ = 0;
    int margin_y_ = 0;
    int draw_width_ = 0;
    int draw_height_ = 0;
    int column_ = -1;
    int page_column_ = 0;
    int page_parity_ = 0;
    int page_width_ = 0;
    // The last drawn ends of the upper and the lower envelope line, in page columns and rows.
    Point hi_point_{0, 0};
    Point lo_point_{0, 0};
    cairo_surface_t* background_ = nullptr;
    cairo_pattern_t* fill_ = nullptr;
    cairo_surface_t* page_odd_ = nullptr;
    cairo_surface_t* page_even_ = nullptr;
};
