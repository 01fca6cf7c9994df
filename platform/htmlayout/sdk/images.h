// Images for the program's handlers that draw for themselves (behaviors, child windows): the page
// engine's own PNG decoding, so that an image looks the same drawn by a handler and by the page.
#pragma once

#include <cairo.h>

#include <cstddef>

#include "platform/htmlayout/htmlayout.h"

namespace htmlayout {

// PNG bytes (a page resource's) decoded into a new image surface that the caller destroys; null
// when they are no PNG image.
cairo_surface_t* decode_png(LPCBYTE data, std::size_t size);

}  // namespace htmlayout
