#include "tools/images/images.h"

#include <cmath>
#include <initializer_list>

namespace dorvex::images {
namespace {

// The one palette of the program's look; COMMON-STYLES uses the same values.
namespace palette {
constexpr unsigned ink = 0x2c3e4f;        // caption band, glyphs
constexpr unsigned ink_light = 0x3a5266;  // top of the caption band
constexpr unsigned slate = 0x557d92;      // lines, frames of the focused control
constexpr unsigned mist = 0xb7c6d0;       // quiet borders
constexpr unsigned haze = 0xeef3f7;       // hover fill
constexpr unsigned press = 0xdde6ed;      // pressed fill
constexpr unsigned paper = 0xffffff;
constexpr unsigned grid = 0xe8eef2;       // waveform grid
constexpr unsigned midline = 0xc6d3dc;    // waveform zero line
constexpr unsigned track = 0xdbe3e9;      // slider groove
constexpr unsigned muted = 0xbac3ca;      // disabled glyphs
constexpr unsigned muted_fill = 0xf2f4f6;
constexpr unsigned muted_line = 0xd5dce1;
constexpr unsigned caption_glyph = 0xc9d4dc;
constexpr unsigned accent = 0x7770bf;     // selection, the dragged thumb
constexpr unsigned accent_dark = 0x5f58a8;
constexpr unsigned record = 0xd33e3e;     // recording
constexpr unsigned record_dark = 0xa82c2c;
constexpr unsigned level_low = 0x5fae14;  // meter: the lower half
constexpr unsigned level_mid = 0xf0a400;
constexpr unsigned level_high = 0xd33e3e;
constexpr unsigned speakers = 0x377c04;
constexpr unsigned speakers_hover = 0x4da60c;
constexpr unsigned microphone = 0x7c1004;
constexpr unsigned microphone_hover = 0xc74f33;
constexpr unsigned notice = 0xde6f02;     // tutorial boxes and the warning sign
}  // namespace palette

// The corner radius of every box, button and frame of the look.
constexpr double radius = 3.0;

void set_color(cairo_t* cr, unsigned rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha);
}

void add_stop(cairo_pattern_t* pattern, double offset, unsigned rgb) {
    cairo_pattern_add_color_stop_rgb(pattern, offset, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                                     (rgb & 0xff) / 255.0);
}

// The caption band's shade, from its lighter top to the ink colour, over `height`.
cairo_pattern_t* caption_shade(double height) {
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, 0, 0, height);
    add_stop(shade, 0, palette::ink_light);
    add_stop(shade, 1, palette::ink);
    return shade;
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A box hanging from the window's top edge: square top, rounded bottom corners.
void hanging_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w, y);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_close_path(cr);
}

struct Point {
    double x, y;
};

// A closed path through the points.
void polygon(cairo_t* cr, std::initializer_list<Point> points) {
    cairo_new_sub_path(cr);
    for (const Point& p : points) cairo_line_to(cr, p.x, p.y);
    cairo_close_path(cr);
}

// The states a button sprite shows, one frame each, top to bottom in this order; the style sheet
// moves the background by whole frames for :hover, :active and :disabled.
enum class Face { normal, hover, pressed, disabled };
constexpr Face faces[] = {Face::normal, Face::hover, Face::pressed, Face::disabled};
constexpr int face_count = sizeof faces / sizeof faces[0];

// Draws `frame` once per face, each shifted down by one frame height.
std::function<void(cairo_t*)> sprite(int frame_height, std::function<void(cairo_t*, Face)> frame) {
    return [frame_height, frame](cairo_t* cr) {
        for (int i = 0; i < face_count; ++i) {
            cairo_save(cr);
            cairo_translate(cr, 0, i * frame_height);
            cairo_rectangle(cr, 0, 0, 1e4, frame_height);
            cairo_clip(cr);
            frame(cr, faces[i]);
            cairo_restore(cr);
        }
    };
}

// --- transport and options buttons: 31 x 31 frames -------------------------------------------

constexpr int transport_size = 31;

using Glyph = void (*)(cairo_t*, unsigned color, bool is_disabled);

void draw_transport(cairo_t* cr, Face face, Glyph glyph) {
    const double s = transport_size;
    unsigned fill = palette::paper, line = palette::mist, ink = palette::ink;
    switch (face) {
    case Face::normal: break;
    case Face::hover: fill = palette::haze; line = palette::slate; break;
    case Face::pressed: fill = palette::press; line = palette::slate; break;
    case Face::disabled: fill = palette::muted_fill; line = palette::muted_line; ink = palette::muted; break;
    }
    rounded_rect(cr, 0.5, 0.5, s - 1, s - 1, radius);
    set_color(cr, fill);
    cairo_fill_preserve(cr);
    set_color(cr, line);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_save(cr);
    if (face == Face::pressed) cairo_translate(cr, 0, 1);  // the glyph sinks with the press
    glyph(cr, ink, face == Face::disabled);
    cairo_restore(cr);
}

void glyph_record(cairo_t* cr, unsigned, bool is_disabled) {
    cairo_arc(cr, 15.5, 15.5, 6.5, 0, 2 * M_PI);
    set_color(cr, is_disabled ? palette::muted : palette::record);
    cairo_fill(cr);
}

void glyph_play(cairo_t* cr, unsigned ink, bool) {
    polygon(cr, {{12, 8.5}, {12, 22.5}, {23, 15.5}});
    set_color(cr, ink);
    cairo_fill(cr);
}

void glyph_stop(cairo_t* cr, unsigned ink, bool) {
    rounded_rect(cr, 10, 10, 11, 11, 1.5);
    set_color(cr, ink);
    cairo_fill(cr);
}

void glyph_pause(cairo_t* cr, unsigned ink, bool) {
    rounded_rect(cr, 10, 9, 4, 13, 1);
    rounded_rect(cr, 17, 9, 4, 13, 1);
    set_color(cr, ink);
    cairo_fill(cr);
}

void glyph_file(cairo_t* cr, unsigned ink, bool) {
    // A folder: tab on the back sheet, front sheet below.
    polygon(cr, {{8.5, 10.5}, {13.5, 10.5}, {15.5, 12.5}, {22.5, 12.5}, {22.5, 21.5}, {8.5, 21.5}});
    set_color(cr, ink);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_rectangle(cr, 8.5, 14.5, 14, 1.5);
    cairo_fill(cr);
}

void glyph_options(cairo_t* cr, unsigned ink, bool) {
    set_color(cr, ink);
    for (double y : {10.0, 14.75, 19.5}) rounded_rect(cr, 9.5, y, 12, 1.75, 0.8);
    cairo_fill(cr);
}

Image transport(const std::string& file, Glyph glyph) {
    return {file, transport_size, face_count * transport_size,
            sprite(transport_size, [glyph](cairo_t* cr, Face f) { draw_transport(cr, f, glyph); }), face_count};
}

// --- system buttons on the caption band: 27 or 39 by 19 ----------------------------------------

constexpr int sysbox_height = 19;

enum class SysBox { minimize, maximize, close };

void draw_sysbox(cairo_t* cr, Face face, SysBox which, int width) {
    const double w = width, h = sysbox_height;
    bool closing = which == SysBox::close;
    double glyph_alpha = 1.0;
    unsigned glyph = palette::caption_glyph;
    if (face == Face::hover || face == Face::pressed) {
        bool pressed = face == Face::pressed;
        hanging_rect(cr, 0, 0, w, h, radius);
        if (closing)
            set_color(cr, pressed ? palette::record_dark : palette::record);
        else
            set_color(cr, palette::paper, pressed ? 0.26 : 0.14);
        cairo_fill(cr);
        glyph = palette::paper;
    }
    if (face == Face::disabled) glyph_alpha = 0.35;
    set_color(cr, glyph, glyph_alpha);
    double cx = w / 2, cy = 9.5;
    switch (which) {
    case SysBox::minimize:
        cairo_rectangle(cr, cx - 4.5, cy + 2, 9, 2);
        cairo_fill(cr);
        break;
    case SysBox::maximize:
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, std::floor(cx - 4.5) + 0.5, cy - 4, 9, 8);
        cairo_stroke(cr);
        cairo_rectangle(cr, std::floor(cx - 4.5), cy - 4.5, 10, 2);
        cairo_fill(cr);
        break;
    case SysBox::close:
        cairo_set_line_width(cr, 1.6);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, cx - 4, cy - 4);
        cairo_line_to(cr, cx + 4, cy + 4);
        cairo_move_to(cr, cx + 4, cy - 4);
        cairo_line_to(cr, cx - 4, cy + 4);
        cairo_stroke(cr);
        break;
    }
}

Image sysbox(const std::string& file, SysBox which, int width) {
    return {file, width, face_count * sysbox_height,
            sprite(sysbox_height, [which, width](cairo_t* cr, Face f) { draw_sysbox(cr, f, which, width); }),
            face_count};
}

// --- the frame: the caption band over the page's whole width -----------------------------------

constexpr int frame_width = 482;
constexpr int caption_height = 41;

void draw_frame(cairo_t* cr) {
    cairo_pattern_t* shade = caption_shade(caption_height);
    cairo_rectangle(cr, 0, 0, frame_width, caption_height);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
    // A faint light edge along the top, where the window meets the desktop.
    cairo_rectangle(cr, 0, 0, frame_width, 1);
    set_color(cr, palette::paper, 0.10);
    cairo_fill(cr);
}

// --- the program's mark: level bars and the recording dot --------------------------------------

// Drawn in a 24-unit square; `plate` puts it on the rounded slate tile of the program icon.
void draw_mark(cairo_t* cr, double size, bool plate) {
    cairo_save(cr);
    cairo_scale(cr, size / 24.0, size / 24.0);
    if (plate) {
        cairo_pattern_t* shade = caption_shade(24);
        rounded_rect(cr, 0.5, 0.5, 23, 23, 4.5);
        cairo_set_source(cr, shade);
        cairo_fill(cr);
        cairo_pattern_destroy(shade);
        cairo_translate(cr, 12, 12);
        cairo_scale(cr, 0.72, 0.72);
        cairo_translate(cr, -12, -12);
    }
    const double heights[] = {6, 12, 18, 10, 14};
    set_color(cr, palette::paper);
    for (int i = 0; i < 5; ++i) {
        double x = 1.5 + i * 3.6, h = heights[i];
        rounded_rect(cr, x, 12 - h / 2, 2.2, h, 1.1);
    }
    cairo_fill(cr);
    // The recording dot, cut free of the bars by a ring of the ground colour.
    cairo_arc(cr, 20, 18, 3.6, 0, 2 * M_PI);
    set_color(cr, palette::record);
    cairo_fill_preserve(cr);
    set_color(cr, palette::ink);
    cairo_set_line_width(cr, 1.4);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// --- level meter: four bars, lit from the bottom in quarter steps ------------------------------

constexpr int meter_size = 11;

// Bars of 2 rows with 1-row gaps: rows 9-10, 6-7, 3-4, 0-1, so that the quarter steps the meter
// lights (the bottom 2, 5, 8 and 11 rows) end exactly on whole bars.
void draw_meter(cairo_t* cr, bool lit) {
    const unsigned colors[] = {palette::level_low, palette::level_low, palette::level_mid, palette::level_high};
    for (int bar = 0; bar < 4; ++bar) {
        double top = meter_size - 2 - 3 * bar;
        rounded_rect(cr, 0, top, meter_size, 2, 0.6);
        set_color(cr, lit ? colors[bar] : palette::muted_line);
        cairo_fill(cr);
    }
}

// --- waveform background: 446 x 77 with a 1-pixel frame ----------------------------------------

constexpr int monitor_width = 446;
constexpr int monitor_height = 77;

void draw_monitor(cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, monitor_width, monitor_height);
    set_color(cr, palette::paper);
    cairo_fill(cr);
    // The drawing area is the inside of the frame: 444 by 75 from (1, 1); its zero line is row 38.
    cairo_set_line_width(cr, 1);
    set_color(cr, palette::grid);
    for (int x = 1 + 37; x < monitor_width - 1; x += 37) {
        cairo_move_to(cr, x + 0.5, 1);
        cairo_line_to(cr, x + 0.5, monitor_height - 1);
    }
    for (int y : {1 + 18, 1 + 55}) {
        cairo_move_to(cr, 1, y + 0.5);
        cairo_line_to(cr, monitor_width - 1, y + 0.5);
    }
    cairo_stroke(cr);
    set_color(cr, palette::midline);
    cairo_move_to(cr, 1, 38.5);
    cairo_line_to(cr, monitor_width - 1, 38.5);
    cairo_stroke(cr);
    set_color(cr, palette::mist);
    cairo_rectangle(cr, 0.5, 0.5, monitor_width - 1, monitor_height - 1);
    cairo_stroke(cr);
}

// --- time slider: the groove and the two thumbs -------------------------------------------------

constexpr int slider_width = 446;
constexpr int slider_height = 15;
constexpr int thumb_width = 14;

void draw_slider_back(cairo_t* cr) {
    rounded_rect(cr, 0.5, 5.5, slider_width - 1, 4, 2);
    set_color(cr, palette::track);
    cairo_fill_preserve(cr);
    set_color(cr, palette::mist);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void draw_thumb(cairo_t* cr, bool dragged) {
    rounded_rect(cr, 0.5, 0.5, thumb_width - 1, slider_height - 1, radius);
    set_color(cr, dragged ? palette::accent : palette::paper);
    cairo_fill_preserve(cr);
    set_color(cr, dragged ? palette::accent_dark : palette::slate);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    set_color(cr, dragged ? palette::paper : palette::mist);
    for (double x : {5.5, 8.5}) {
        cairo_move_to(cr, x, 4.5);
        cairo_line_to(cr, x, 10.5);
    }
    cairo_stroke(cr);
}

// --- tutorial arrows: the tails of the orange boxes ---------------------------------------------

constexpr int arrow_width = 18;
constexpr int arrow_height = 10;

void draw_arrow(cairo_t* cr, bool up) {
    set_color(cr, palette::notice);
    const double tip = up ? 0 : arrow_height, base = arrow_height - tip;
    polygon(cr, {{0, base}, {arrow_width / 2.0, tip}, {arrow_width, base}});
    cairo_fill(cr);
}

// --- the message box's warning sign: 68 x 68 ----------------------------------------------------

void draw_warning(cairo_t* cr) {
    // A triangle with rounded corners: the path of a thick round-joined stroke, filled.
    const double top = 8, bottom = 60, left = 6, right = 62, mid = 34;
    polygon(cr, {{mid, top}, {right, bottom}, {left, bottom}});
    set_color(cr, palette::notice);
    cairo_set_line_width(cr, 8);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
    set_color(cr, palette::paper);
    polygon(cr, {{mid - 3, 25}, {mid + 3, 25}, {mid + 1.8, 45}, {mid - 1.8, 45}});
    cairo_fill(cr);
    cairo_arc(cr, mid, 52, 3.2, 0, 2 * M_PI);
    cairo_fill(cr);
}

// --- device labels: a speaker and a microphone, plain and hovered -------------------------------

constexpr int device_icon_size = 16;
constexpr int device_frame = 20;  // the height of the label's line: one frame per line

void draw_speaker(cairo_t* cr, unsigned color) {
    set_color(cr, color);
    polygon(cr, {{1.5, 6}, {4.5, 6}, {8.5, 2.5}, {8.5, 13.5}, {4.5, 10}, {1.5, 10}});
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_arc(cr, 8.5, 8, 3.5, -M_PI / 4, M_PI / 4);
    cairo_stroke(cr);
    cairo_arc(cr, 8.5, 8, 6, -M_PI / 4, M_PI / 4);
    cairo_stroke(cr);
}

void draw_microphone(cairo_t* cr, unsigned color) {
    set_color(cr, color);
    rounded_rect(cr, 5.5, 1.5, 5, 8.5, 2.5);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_arc_negative(cr, 8, 7.5, 4.5, M_PI, 0);
    cairo_stroke(cr);
    cairo_move_to(cr, 8, 12);
    cairo_line_to(cr, 8, 14.5);
    cairo_move_to(cr, 5.5, 14.5);
    cairo_line_to(cr, 10.5, 14.5);
    cairo_stroke(cr);
}

// Frames: plain, hovered; the icon in the middle of each.
Image device_icon(const std::string& file, void (*draw)(cairo_t*, unsigned), unsigned plain, unsigned hovered) {
    constexpr double inset = (device_frame - device_icon_size) / 2.0;
    return {file, device_icon_size, 2 * device_frame, [=](cairo_t* cr) {
                cairo_translate(cr, 0, inset);
                draw(cr, plain);
                cairo_translate(cr, 0, device_frame);
                draw(cr, hovered);
            }, 2};
}

// --- form controls of the settings page ---------------------------------------------------------

constexpr int radio_size = 13;

// Frames: off, off hovered, on, on hovered.
void draw_radios(cairo_t* cr) {
    for (int i = 0; i < 4; ++i) {
        bool on = i >= 2, hovered = i % 2 == 1;
        double cy = i * radio_size + radio_size / 2.0;
        cairo_arc(cr, 6.5, cy, 6, 0, 2 * M_PI);
        set_color(cr, hovered ? palette::haze : palette::paper);
        cairo_fill_preserve(cr);
        set_color(cr, on ? palette::accent : hovered ? palette::slate : palette::mist);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        if (on) {
            cairo_arc(cr, 6.5, cy, 3, 0, 2 * M_PI);
            set_color(cr, palette::accent);
            cairo_fill(cr);
        }
    }
}

constexpr int chevron_width = 9;
constexpr int chevron_height = 6;

void draw_chevron(cairo_t* cr) {
    set_color(cr, palette::slate);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 1, 1);
    cairo_line_to(cr, 4.5, 4.5);
    cairo_line_to(cr, 8, 1);
    cairo_stroke(cr);
}

}  // namespace

const std::vector<Image>& all() {
    static const std::vector<Image> images = {
        {"xpframe.png", frame_width, caption_height, draw_frame},
        sysbox("min_box.png", SysBox::minimize, 27),
        sysbox("max_box.png", SysBox::maximize, 27),
        sysbox("close_box.png", SysBox::close, 39),
        transport("record.png", glyph_record),
        transport("file.png", glyph_file),
        transport("stop.png", glyph_stop),
        transport("play.png", glyph_play),
        transport("pause.png", glyph_pause),
        transport("options.png", glyph_options),
        {"meter_back.png", meter_size, meter_size, [](cairo_t* cr) { draw_meter(cr, false); }},
        {"meter_front.png", meter_size, meter_size, [](cairo_t* cr) { draw_meter(cr, true); }},
        {"monitor_back.png", monitor_width, monitor_height, draw_monitor},
        {"slider_back.png", slider_width, slider_height, draw_slider_back},
        {"slider_thumb.png", thumb_width, slider_height, [](cairo_t* cr) { draw_thumb(cr, false); }},
        {"slider_thumb_active.png", thumb_width, slider_height, [](cairo_t* cr) { draw_thumb(cr, true); }},
        {"arrow_up.png", arrow_width, arrow_height, [](cairo_t* cr) { draw_arrow(cr, true); }},
        {"arrow_down.png", arrow_width, arrow_height, [](cairo_t* cr) { draw_arrow(cr, false); }},
        {"icon_warning.png", 68, 68, draw_warning},
        device_icon("speaker.png", draw_speaker, palette::speakers, palette::speakers_hover),
        device_icon("microphone.png", draw_microphone, palette::microphone, palette::microphone_hover),
        {"radio.png", radio_size, 4 * radio_size, draw_radios, 4},
        {"chevron.png", chevron_width, chevron_height, draw_chevron},
        {"logo.png", 24, 24, [](cairo_t* cr) { draw_mark(cr, 24, false); }},
        // The program icon: resource 128, the main frame's icon.
        {"128.png", 128, 128, [](cairo_t* cr) { draw_mark(cr, 128, true); }},
    };
    return images;
}

cairo_surface_t* render(const Image& image) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    cairo_t* cr = cairo_create(surface);
    image.draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

}  // namespace dorvex::images
