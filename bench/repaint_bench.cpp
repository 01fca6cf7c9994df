// What the main window's live updates cost to paint: the program's main page ("Default") with the
// window's own fonts (pango), in a window of the loop, updated as the running program updates it
// several times a second, and painted through the window's own WM_PAINT:
//   meter   a level meter asks for a repaint (HTMLayoutUpdateElement, as its timer does)
//   time    the play-time label gets its next text (the controller's time update)
//   state   the record button's hover state set or cleared (the pointer over the toolbar)
// each painted two ways in the same run:
//   element the engine invalidates what the update changed
//   view    the whole view is invalidated as well (what every update cost before)
// Prints, per update, the median time of the update and its paint and the area painted, and the
// ratio view / element.
//
// usage: repaint_bench [ROUNDS, default 7]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "platform/gtk/pango_container.h"
#include "platform/htmlayout/htmlayout.h"
#include "platform/htmlayout/view.h"
#include "tests/support/message_pump.h"
#include "tests/support/page_fixture.h"

namespace {

using testing_support::median;

constexpr int width = 480;
constexpr int height = 333;
constexpr int calls = 40;

struct Measure {
    double ms = 0;
    double pixels = 0;
};

// One update and the paint that follows it, `calls` times per round; the whole view invalidated
// as well when `whole`.
Measure measure(HWND view, int rounds, bool whole, const std::function<void(int)>& update) {
    std::vector<double> per_call;
    double pixels = 0;
    int n = 0;
    for (int r = 0; r <= rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) {
            update(n++);
            if (whole) InvalidateRect(view, nullptr, FALSE);
            // The engine settles what changed, then the window paints it.
            MSG m;
            while (PeekMessageW(&m, view, page_engine::WM_PAGE_REPAINT, page_engine::WM_PAGE_REPAINT, PM_REMOVE))
                DispatchMessageW(&m);
            RECT area{};
            GetUpdateRect(view, &area, FALSE);
            if (r > 0) pixels += static_cast<double>(area.right - area.left) * (area.bottom - area.top);
            testing_support::pump_messages();
        }
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        // The first round warms the caches up.
        if (r > 0) per_call.push_back(took.count() / calls);
    }
    return Measure{median(per_call), pixels / (static_cast<double>(rounds) * calls)};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    page_engine::set_container_factory([]() -> std::unique_ptr<page_engine::PageContainer> {
        return std::make_unique<gtk_host::PangoContainer>();
    });
    testing_support::PageWindow window(width, height);
    if (!window.load_program_page("Default")) {
        std::fprintf(stderr, "repaint_bench: the page \"Default\" is not among the resources\n");
        return 1;
    }
    testing_support::pump_messages();
    HELEMENT meter = window.first("div.peakvolume");
    HELEMENT time_label = window.by_id("play-time-label");
    HELEMENT record = window.by_id("record_button");
    if (meter == nullptr || time_label == nullptr || record == nullptr) {
        std::fprintf(stderr, "repaint_bench: the page lacks a meter, \"play-time-label\" or \"record_button\"\n");
        return 1;
    }

    const struct {
        const char* name;
        std::function<void(int)> update;
    } updates[] = {
        {"meter", [&](int) { HTMLayoutUpdateElement(meter, FALSE); }},
        {"time",
         [&](int n) {
             wchar_t text[16];
             std::swprintf(text, 16, L"%02d:%02d", (n / 60) % 60, n % 60);
             HTMLayoutSetElementInnerText16(time_label, text, 5);
         }},
        {"state",
         [&](int n) {
             HTMLayoutSetElementState(record, n % 2 ? STATE_HOVER : 0, n % 2 ? 0 : STATE_HOVER, FALSE);
         }},
    };
    std::printf("%-6s %11s %11s %13s %13s %7s\n", "update", "element_ms", "view_ms", "element_px", "view_px", "ratio");
    for (const auto& u : updates) {
        Measure element = measure(window.hwnd(), rounds, false, u.update);
        Measure view = measure(window.hwnd(), rounds, true, u.update);
        std::printf("%-6s %11.3f %11.3f %13.0f %13.0f %7.2f\n", u.name, element.ms, view.ms, element.pixels,
                    view.pixels, view.ms / element.ms);
    }
    return 0;
}
