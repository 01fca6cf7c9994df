// The program's PNG images, drawn with cairo from one palette: the pages' sprites, the meters, the
// waveform background, the frame, the icons. `dorvex-images` writes them into resources/, where they
// are committed; the resource tests draw them again and compare.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>
#include <vector>

namespace dorvex::images {

struct Image {
    std::string file;  // the file name under resources/, as the pages refer to it
    int width;
    int height;
    std::function<void(cairo_t*)> draw;  // paints onto a transparent ARGB surface of that size
    // A sprite holds this many frames of height / frames pixels, one a state, stacked from the
    // top; a page shows one whole frame at a time.
    int frames = 1;
};

// Every image of the program, in a fixed order.
const std::vector<Image>& all();

// A new ARGB surface holding the drawn image; the caller destroys it.
cairo_surface_t* render(const Image& image);

}  // namespace dorvex::images
