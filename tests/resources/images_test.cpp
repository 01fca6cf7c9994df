// The images: each is what our drawing tool makes, each one a page or a style sheet names
// exists, and the pages show them at their own size, one whole sprite frame at a time.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/resources/program_page.h"
#include "tests/resources/resource_files.h"
#include "tests/support/png.h"
#include "tests/support/program_resources.h"
#include "tools/images/images.h"

namespace {

const dorvex::images::Image* drawn(const std::string& file) {
    for (const auto& image : dorvex::images::all())
        if (image.file == file) return &image;
    return nullptr;
}

std::string file_of(const std::string& address) {
    auto path = resource_files::find_address(address);
    return path ? path->filename().string() : "";
}

// Every "res-kv:" address a page names in an attribute or its styles, and every one its style
// sheets name.
std::set<std::string> addresses() {
    std::set<std::string> found;
    const std::regex address(R"(res-kv:[A-Za-z0-9_.-]+)");
    for (const auto& path : resource_files::all(".html")) {
        std::string text = resource_files::read(path);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), address); it != std::sregex_iterator(); ++it)
            found.insert(it->str());
    }
    return found;
}

TEST(Images, EveryFileIsAPngOurToolDrawsPixelForPixel) {
    auto files = resource_files::all(".png");
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        std::string name = path.filename().string();
        std::string bytes = resource_files::read(path);
        EXPECT_EQ(bytes.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << name;
        const auto* image = drawn(name);
        ASSERT_NE(image, nullptr) << name << " is not one of the drawn images";
        cairo_surface_t* stored = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(stored), CAIRO_STATUS_SUCCESS) << name;
        ASSERT_EQ(cairo_image_surface_get_width(stored), image->width) << name;
        ASSERT_EQ(cairo_image_surface_get_height(stored), image->height) << name;
        EXPECT_EQ(image->height % image->frames, 0) << name;
        // The stored file against a fresh drawing, both read back through PNG.
        cairo_surface_t* fresh = dorvex::images::render(*image);
        std::string written;
        cairo_surface_write_to_png_stream(
            fresh,
            [](void* closure, const unsigned char* data, unsigned int length) {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
                return CAIRO_STATUS_SUCCESS;
            },
            &written);
        cairo_surface_destroy(fresh);
        cairo_surface_t* redrawn = testing_support::decode_png(written);
        int stride = cairo_image_surface_get_stride(stored);
        ASSERT_EQ(stride, cairo_image_surface_get_stride(redrawn));
        EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(stored), cairo_image_surface_get_data(redrawn),
                              static_cast<size_t>(stride) * image->height),
                  0)
            << name << " differs from what dorvex-images draws: run the build's `images` target";
        cairo_surface_destroy(redrawn);
        cairo_surface_destroy(stored);
    }
    for (const auto& image : dorvex::images::all())
        EXPECT_TRUE(resource_files::find_address("res-kv:" + image.file)) << image.file << " is not stored";
}

TEST(Images, EveryAddressNamesAResource) {
    auto found = addresses();
    // The style sheets, the images the program itself loads, and the frame.
    for (const char* expected : {"res-kv:COMMON-STYLES.HTML", "res-kv:DIALOG-STYLES.HTML", "res-kv:meter_back.png",
                                 "res-kv:monitor_back.png", "res-kv:icon_warning.png", "res-kv:xpframe.png"})
        EXPECT_TRUE(found.count(expected)) << expected;
    for (const auto& address : found) {
        auto path = resource_files::find_address(address);
        EXPECT_TRUE(path) << address;
        EXPECT_FALSE(testing_support::program_resource_at(address).empty()) << address << " is not in the program";
        if (path && resource_files::lower(path->extension().string()) == ".png") {
            EXPECT_GT(program_page::png_size(address).cx, 0) << address;
        }
    }
    // The lit meter image is loaded by the level meter behavior, not named by a page.
    EXPECT_TRUE(resource_files::find_address("res-kv:meter_front.png"));
    // The program's window icon.
    EXPECT_TRUE(resource_files::find("128", "png"));
}

int pixels(const std::string& css_length) { return css_length.empty() ? -1 : std::stoi(css_length); }

// The images whose size the program or a page attribute fixes, against the elements showing them.
TEST(Images, SizesTheProgramAndThePagesExpect) {
    auto meter = program_page::png_size("res-kv:meter_back.png");
    auto lit = program_page::png_size("res-kv:meter_front.png");
    EXPECT_EQ(meter.cx, 11);
    EXPECT_EQ(meter.cy, 11);
    // The behavior copies rows of the lit image over the element: the same size all three.
    EXPECT_EQ(lit.cx, meter.cx);
    EXPECT_EQ(lit.cy, meter.cy);
    int thumb_width = 0, width = 0, height = 0;
    {
        program_page::Page page("Default", 482, 333);
        EXPECT_EQ(pixels(page.style(".peakvolume", "width")), meter.cx);
        EXPECT_EQ(pixels(page.style(".peakvolume", "height")), meter.cy);

        // The waveform draws its background at the widget's size, from the address the page gives.
        HELEMENT monitor = page.by_id("monitor");
        ASSERT_TRUE(monitor);
        auto back = program_page::png_size(*program_page::attribute(monitor, "backsrc"));
        EXPECT_EQ(back.cx, std::stoi(*program_page::attribute(monitor, "width")));
        EXPECT_EQ(back.cy, std::stoi(*program_page::attribute(monitor, "height")));
        EXPECT_EQ(pixels(page.style("#monitor", "width")), back.cx);
        EXPECT_EQ(pixels(page.style("#monitor", "height")), back.cy);

        // The slider's thumbs are -thumbwidth wide and as high as the slider; its groove fills it.
        EXPECT_EQ(page.style("#slider0", "behavior"), "kv-progress");
        thumb_width = pixels(page.style("#slider0", "-thumbwidth"));
        width = pixels(page.style("#slider0", "width"));
        height = pixels(page.style("#slider0", "height"));
        EXPECT_EQ(thumb_width, 14);
        EXPECT_EQ(width, 446);
    }
    // The slider starts disabled, without a thumb; the program enables it for a file. The thumb
    // in a state of the slider, enabled but for the disabled state.
    auto thumb_of = [](UINT state) {
        program_page::Page styled("Default", 482, 333, state);
        HTMLayoutSetElementState(styled.by_id("slider0"), 0, STATE_DISABLED & ~state, FALSE);
        return styled.style("#slider0", "foreground-image");
    };
    for (UINT state : {0u, UINT(STATE_ACTIVE)}) {
        // url("res-kv:...") as the engine gives it.
        std::string thumb = thumb_of(state);
        const std::size_t open = thumb.find_first_not_of("(\"", thumb.find('(')), close = thumb.find_last_not_of(")\"");
        auto size = program_page::png_size(thumb.substr(open, close + 1 - open));
        EXPECT_EQ(size.cx, thumb_width) << state;
        EXPECT_EQ(size.cy, height) << state;
    }
    EXPECT_NE(thumb_of(STATE_ACTIVE), thumb_of(0));
    EXPECT_EQ(thumb_of(STATE_DISABLED), "none");
    auto groove = program_page::png_size("res-kv:slider_back.png");
    EXPECT_EQ(groove.cx, width);
    EXPECT_EQ(groove.cy, height);

    auto warning = program_page::png_size("res-kv:icon_warning.png");
    EXPECT_EQ(warning.cx, 68);
    EXPECT_EQ(warning.cy, 68);
}

// Every image a page paints, in every state the pages style, shows at its own size (nothing
// scaled) and shows one whole frame: all of a plain image, one state of a sprite. Across the
// states each frame of a sprite shows somewhere, so no state image is left without its rule.
TEST(Images, PagesShowWholeFramesInEveryState) {
    struct Page {
        const char* name;
        int width, height;
    };
    const Page pages[] = {{"Default", 482, 333}, {"messagebox", 450, 230}, {"SettingBox", 420, 420}};
    // Everything the program or the engine shows only at times: every tab, row and step at once.
    const std::string reveal =
        "#tutorial_section, .tutorials, .option-tab, #vbr_mode, #normal_mode, menu, popup "
        "{ display: block !important }";
    struct States {
        const char* names;
        UINT bits;
    };
    const States states[] = {{"", 0},
                             {"hover", STATE_HOVER},
                             {"active", STATE_ACTIVE},
                             {"disabled", STATE_DISABLED},
                             {"checked", STATE_CHECKED},
                             {"checked hover", STATE_CHECKED | STATE_HOVER},
                             {"owns-popup", STATE_OWNS_POPUP},
                             {"focus", STATE_FOCUS}};
    std::map<std::string, std::set<int>> frames_shown;
    for (const auto& page : pages) {
        for (const auto& state : states) {
            program_page::Page painted(page.name, page.width, page.height, state.bits, reveal);
            EXPECT_TRUE(painted.missing_resources().empty()) << page.name;
            std::string where = std::string(page.name) + " in state " + state.names;
            for (const auto& p : painted.painted()) {
                auto size = program_page::png_size(p.address);
                ASSERT_GT(size.cx, 0) << where << ": " << p.address;
                EXPECT_EQ(p.at.right - p.at.left, size.cx) << where << ": " << p.address << " scaled";
                EXPECT_EQ(p.at.bottom - p.at.top, size.cy) << where << ": " << p.address << " scaled";
                const auto* image = drawn(file_of(p.address));
                ASSERT_NE(image, nullptr) << p.address;
                int frame = image->height / image->frames;
                // The part of the image inside the clip, in the image's own coordinates.
                int x0 = std::max(p.clip.left, p.at.left) - p.at.left, x1 = std::min(p.clip.right, p.at.right) - p.at.left;
                int y0 = std::max(p.clip.top, p.at.top) - p.at.top, y1 = std::min(p.clip.bottom, p.at.bottom) - p.at.top;
                EXPECT_EQ(x0, 0) << where << ": " << p.address << " cut at the left";
                EXPECT_EQ(x1, image->width) << where << ": " << p.address << " cut at the right";
                EXPECT_EQ(y0 % frame, 0) << where << ": " << p.address << " shows from row " << y0;
                EXPECT_EQ(y1 - y0, frame) << where << ": " << p.address << " shows rows " << y0 << " to " << y1;
                if (y0 % frame == 0 && y1 - y0 == frame) frames_shown[image->file].insert(y0 / frame);
            }
        }
    }
    for (const auto& [file, shown] : frames_shown) {
        const auto* image = drawn(file);
        EXPECT_EQ(static_cast<int>(shown.size()), image->frames) << file << ": some state frames never show";
    }
    // The images the pages paint themselves (the program and the engine paint the others).
    for (const char* file : {"xpframe.png", "logo.png", "min_box.png", "max_box.png", "close_box.png", "record.png",
                             "file.png", "stop.png", "play.png", "pause.png", "options.png", "speaker.png",
                             "microphone.png", "meter_back.png", "slider_back.png", "arrow_up.png", "arrow_down.png",
                             "icon_warning.png", "radio.png", "chevron.png"})
        EXPECT_TRUE(frames_shown.count(file)) << file << " never painted";
}

}  // namespace
