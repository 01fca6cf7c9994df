// The page engine against litehtml alone on the program's main page ("Default"), in one run, with
// the same fixed-metrics container, master style sheet and images:
//   full     new markup in one element of the page, then layout and paint into an image surface
//            (the engine builds its layout mirror anew) | litehtml: the page parsed, laid out and
//            painted from its text
//   load     the page loaded into a view, laid out and painted | the same litehtml work
//   restyle  a state set or cleared on a toolbar button, then layout | litehtml: the pseudo-class
//            set or cleared, its restyle and layout
// Prints the median time per round of each and the ratio engine / litehtml (goal: at most 1.5).
//
// usage: page_bench [ROUNDS, default 7]
#include <cairo.h>
#include <litehtml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "platform/htmlayout/htmlayout.h"
#include "platform/htmlayout/mirror.h"
#include "platform/htmlayout/page_container.h"
#include "tests/support/page_fixture.h"
#include "tests/support/program_resources.h"

namespace {

using testing_support::median;

constexpr int width = 480;
constexpr int height = 333;

std::string resource(const std::string& address) { return testing_support::program_resource_at(address); }

// litehtml alone: the same container, with @import served from the resources.
class PlainContainer : public page_engine::FixedMetricsContainer {
public:
    PlainContainer() {
        set_client_size(width, height);
        set_fetch([](const std::string& url) -> std::optional<std::string> {
            std::string bytes = resource(url);
            if (bytes.empty()) return std::nullopt;
            return bytes;
        });
    }
    void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring&) override {
        text = resource(url);
    }
};

// Milliseconds per call of `work`, the median of `rounds` rounds of `calls` calls.
double time_ms(int rounds, int calls, const std::function<void()>& work) {
    std::vector<double> per_call;
    work();  // warm up caches and images
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) work();
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        per_call.push_back(took.count() / calls);
    }
    return median(per_call);
}

void report(const char* name, double engine, double plain) {
    std::printf("%-8s %12.3f %12.3f %8.2f\n", name, engine, plain, engine / plain);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string page = resource("res-kv:Default.HTML");
    if (page.empty()) {
        std::fprintf(stderr, "page_bench: the page \"Default\" is not among the resources\n");
        return 1;
    }

    testing_support::PageWindow window(width, height);
    HWND view = window.hwnd();
    auto load = [&] { window.load_program_page("Default"); };
    load();

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    RECT all{0, 0, width, height};

    HELEMENT state_box = window.by_id("state_box");
    HELEMENT record = window.by_id("record_button");
    if (state_box == nullptr || record == nullptr) {
        std::fprintf(stderr, "page_bench: the page lacks \"state_box\" or \"record_button\"\n");
        return 1;
    }

    bool flip = false;
    double engine_full = time_ms(rounds, 50, [&] {
        flip = !flip;
        // New markup, not only a new text (which the engine fits in without building anew).
        const char* markup = flip ? "<b>Recording</b>" : "<b>Ready</b>";
        HTMLayoutSetElementHtml(state_box, reinterpret_cast<const BYTE*>(markup), static_cast<DWORD>(std::strlen(markup)),
                                SIH_REPLACE_CONTENT);
        HTMLayoutPaint(view, cr, nullptr, &all);
    });
    double engine_load = time_ms(rounds, 20, [&] {
        load();
        HTMLayoutPaint(view, cr, nullptr, &all);
    });
    record = window.by_id("record_button");
    double engine_restyle = time_ms(rounds, 500, [&] {
        flip = !flip;
        HTMLayoutSetElementState(record, flip ? STATE_HOVER : 0, flip ? 0 : STATE_HOVER, FALSE);
        RECT r{};
        HTMLayoutGetElementLocation(record, &r, ROOT_RELATIVE);
    });

    PlainContainer container;
    litehtml::context context;
    context.load_master_stylesheet(page_engine::master_style_sheet());
    std::shared_ptr<litehtml::document> plain;
    double plain_full = time_ms(rounds, 50, [&] {
        plain = litehtml::document::createFromUTF8(page.c_str(), &container, &context);
        plain->render(width);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        litehtml::position clip(0, 0, width, height);
        plain->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, 0, &clip);
    });
    litehtml::element::ptr button = plain->root()->select_one("#record_button");
    double plain_restyle = time_ms(rounds, 500, [&] {
        flip = !flip;
        button->set_pseudo_class("hover", flip);
        litehtml::position::vector redraw;
        plain->root()->find_styles_changes(redraw, 0, 0);
        plain->render(width);
    });

    std::printf("%-8s %12s %12s %8s\n", "task", "engine_ms", "litehtml_ms", "ratio");
    report("full", engine_full, plain_full);
    report("load", engine_load, plain_full);
    report("restyle", engine_restyle, plain_restyle);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
