// PNG bytes in memory as a cairo image surface.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <cairo.h>

#include <cstring>
#include <string>

namespace testing_support {

// The caller destroys the surface; its status tells whether the bytes were a PNG image.
inline cairo_surface_t* decode_png(const std::string& bytes) {
    struct Reader {
        const std::string* bytes;
        std::size_t at;
    } reader{&bytes, 0};
    return cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes->data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
}

}  // namespace testing_support
