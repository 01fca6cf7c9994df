// What a level meter element shows, read back from its window's image surface, and what it must
// show with a number of its rows lit: the unlit pixels with the bottom rows of the program's lit
// meter image ("meter_front") drawn over them.
//
// Header only: include it from the test programs that need it (they link dorvex_resources).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/htmlayout/htmlayout.h"
#include "platform/htmlayout/page_container.h"
#include "platform/win32/gdi.h"
#include "tests/support/program_resources.h"

namespace testing_support {

using Pixels = std::vector<std::uint32_t>;

// The element's content box as its top-level window shows it now, row by row (ARGB32).
inline Pixels shown_pixels(HWND view, HELEMENT he) {
    RECT r{};
    HTMLayoutGetElementLocation(he, &r, VIEW_RELATIVE | CONTENT_BOX);
    cairo_surface_t* s = win32::window_surface(view);
    Pixels out;
    if (s == nullptr) return out;
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (LONG y = r.top; y < r.bottom; ++y) {
        for (LONG x = r.left; x < r.right; ++x)
            out.push_back(*reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x));
    }
    return out;
}

// `unlit` (the pixels of a meter as big as the lit image) with the image's bottom `rows` rows
// drawn over it.
inline Pixels lit_rows(const Pixels& unlit, int rows) {
    cairo_surface_t* front = page_engine::decode_png(program_resource("meter_front", "PNG"));
    if (front == nullptr) return {};
    const int width = cairo_image_surface_get_width(front);
    const int height = cairo_image_surface_get_height(front);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int i = 0; i < width * height && i < static_cast<int>(unlit.size()); ++i)
        *reinterpret_cast<std::uint32_t*>(data + (i / width) * stride + 4 * (i % width)) = unlit[i];
    cairo_surface_mark_dirty(s);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_surface(cr, front, 0, 0);
    cairo_rectangle(cr, 0, height - rows, width, rows);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    Pixels out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) out.push_back(*reinterpret_cast<std::uint32_t*>(data + y * stride + 4 * x));
    }
    cairo_surface_destroy(s);
    cairo_surface_destroy(front);
    return out;
}

}  // namespace testing_support
