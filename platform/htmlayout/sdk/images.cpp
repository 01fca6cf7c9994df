/*
 * Copies raw resource bytes into a string for the page engine's PNG decoder; null data gives null.
 */
#include "platform/htmlayout/sdk/images.h"

#include <string>

#include "platform/htmlayout/page_container.h"

namespace htmlayout {

cairo_surface_t* decode_png(LPCBYTE data, std::size_t size) {
    if (data == nullptr) return nullptr;
    return page_engine::decode_png(std::string(reinterpret_cast<const char*>(data), size));
}

}  // namespace htmlayout
