// dorvex-images FOLDER: draws every image of the program into FOLDER as PNG files.
// The images under resources/ are made with it (the build's `images` target runs it there).
#include <cstdio>
#include <string>

#include "tools/images/images.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dorvex-images FOLDER\n");
        return 2;
    }
    int failures = 0;
    for (const auto& image : dorvex::images::all()) {
        std::string path = std::string(argv[1]) + "/" + image.file;
        cairo_surface_t* surface = dorvex::images::render(image);
        cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "dorvex-images: %s: %s\n", path.c_str(), cairo_status_to_string(status));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
