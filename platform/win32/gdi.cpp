// Device contexts over the top-level windows' cairo surfaces. See platform/win32/gdi.h.
#include "platform/win32/gdi.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/win32/handle_table.h"
#include "platform/win32/user_internal.h"
#include "platform/win32/window_host.h"

using namespace win32::detail;

namespace {

// One drawing context per handle. cr is created lazily by cairo_context and destroyed by
// close_context.
struct DeviceContext {
    HWND hwnd = nullptr;
    HWND top = nullptr;
    POINT origin{};              // the window's client origin, top-level window coordinates
    RECT clip{};                 // what may be drawn, top-level window coordinates
    std::vector<RECT> excluded;  // children that the window does not draw over
    cairo_t* cr = nullptr;
};

// Never deleted, so the table outlives static destruction.
win32::HandleTable<DeviceContext>& contexts() {
    static auto* t = new win32::HandleTable<DeviceContext>(0x60000010);
    return *t;
}

// The surfaces, by top-level window. UI threads only touch their own windows' surfaces, but the
// table is shared.
struct Surfaces {
    std::mutex lock;
    // Owns each surface until surface_for replaces it or forget_surface destroys it.
    std::unordered_map<HWND, cairo_surface_t*> by_window;
};

Surfaces& surfaces() {
    static auto* s = new Surfaces;
    return *s;
}

// A new surface of the window's size holding what fits of the old one.
cairo_surface_t* make_surface(int w, int h, cairo_surface_t* old) {
    // Sizes are raised to at least 1 so a zero-sized window still gets a surface. White is painted
    // first, then the old surface is copied at the top-left, so a window that grew shows white
    // along its new edges.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(w, 1), std::max(h, 1));
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (old != nullptr) {
        cairo_set_source_surface(cr, old, 0, 0);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    return s;
}

// The top-level window's surface, made or resized to the window's size.
cairo_surface_t* surface_for(HWND top) {
    auto w = find_window(top);
    if (!w) return nullptr;
    const int wd = static_cast<int>(width(w->rect));
    const int ht = static_cast<int>(height(w->rect));
    std::lock_guard<std::mutex> lk(surfaces().lock);
    // The reference into the map lets the assignment below replace the stored entry. For example,
    // a window that grows from 800x600 to 1024x768 gets a new surface with the old picture in its
    // top-left, and the old surface is destroyed.
    cairo_surface_t*& s = surfaces().by_window[top];
    if (s == nullptr || cairo_image_surface_get_width(s) != std::max(wd, 1) ||
        cairo_image_surface_get_height(s) != std::max(ht, 1)) {
        cairo_surface_t* old = s;
        s = make_surface(wd, ht, old);
        if (old != nullptr) cairo_surface_destroy(old);
    }
    return s;
}

// The window's client area in top-level window coordinates, cut by every parent's client area.
RECT visible_client(HWND hwnd, HWND top) {
    RECT top_rect;
    GetWindowRect(top, &top_rect);
    // Starts from the full 16-bit coordinate range and narrows it by each window's client area,
    // moved into top-level coordinates. An empty intersection stops early with an empty rect.
    RECT visible{-0x8000, -0x8000, 0x7FFF, 0x7FFF};
    for (HWND h = hwnd; h; h = GetAncestor(h, GA_PARENT)) {
        RECT c;
        GetClientRect(h, &c);
        POINT o{0, 0};
        ClientToScreen(h, &o);
        OffsetRect(&c, o.x - top_rect.left, o.y - top_rect.top);
        if (!IntersectRect(&visible, &visible, &c)) return RECT{0, 0, 0, 0};
    }
    return visible;
}

HDC open_context(HWND hwnd, const RECT* area) {
    auto w = find_window(hwnd);
    if (!w) return nullptr;
    DeviceContext dc;
    dc.hwnd = hwnd;
    dc.top = GetAncestor(hwnd, GA_ROOT);
    RECT top_rect;
    GetWindowRect(dc.top, &top_rect);
    POINT o{0, 0};
    ClientToScreen(hwnd, &o);
    // The client origin relative to the top-level window's rect; the translation in cairo_context
    // uses it so drawing is done in client coordinates.
    dc.origin = POINT{o.x - top_rect.left, o.y - top_rect.top};
    dc.clip = visible_client(hwnd, dc.top);
    if (area != nullptr) {
        RECT a = *area;
        // The paint area arrives in client coordinates and is shifted into top-level coordinates
        // before it narrows the clip.
        OffsetRect(&a, dc.origin.x, dc.origin.y);
        IntersectRect(&dc.clip, &dc.clip, &a);
    }
    // With WS_CLIPCHILDREN, the part of each visible child that lies inside the clip is kept as a
    // hole.
    if (w->style & WS_CLIPCHILDREN) {
        for (HWND c : w->children) {
            if (!IsWindowVisible(c)) continue;
            RECT r;
            GetWindowRect(c, &r);
            OffsetRect(&r, -top_rect.left, -top_rect.top);
            RECT both;
            if (IntersectRect(&both, &r, &dc.clip)) dc.excluded.push_back(both);
        }
    }
    std::lock_guard<std::mutex> lk(contexts().lock());
    return reinterpret_cast<HDC>(contexts().add_locked(std::move(dc)));
}

}  // namespace

HDC GetDC(HWND hwnd) { return open_context(hwnd, nullptr); }

int ReleaseDC(HWND, HDC hdc) {
    {
        std::lock_guard<std::mutex> lk(contexts().lock());
        // The lock is released before close_context because that function takes the same mutex,
        // which is not recursive.
        if (!contexts().find_locked(hdc)) return 0;
    }
    close_context(hdc);
    return 1;
}

namespace win32 {

cairo_t* cairo_context(HDC hdc) {
    DeviceContext* dc;
    {
        std::lock_guard<std::mutex> lk(contexts().lock());
        dc = contexts().find_locked(hdc);
        if (dc == nullptr) return nullptr;
        // A context made earlier is reused, so repeated calls draw through the same cairo_t.
        if (dc->cr != nullptr) return dc->cr;
    }
    cairo_surface_t* s = surface_for(dc->top);
    if (s == nullptr) return nullptr;
    cairo_t* cr = cairo_create(s);
    cairo_new_path(cr);
    cairo_rectangle(cr, dc->clip.left, dc->clip.top, width(dc->clip), height(dc->clip));
    for (const RECT& r : dc->excluded) cairo_rectangle(cr, r.left, r.top, width(r), height(r));
    // Under even-odd, the excluded rectangles inside the clip become holes; the rule is then reset
    // to winding for the caller's own fills.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_translate(cr, dc->origin.x, dc->origin.y);
    std::lock_guard<std::mutex> lk(contexts().lock());
    dc->cr = cr;
    return cr;
}

cairo_surface_t* window_surface(HWND top_level) {
    std::lock_guard<std::mutex> lk(surfaces().lock);
    auto it = surfaces().by_window.find(top_level);
    return it == surfaces().by_window.end() ? nullptr : it->second;
}

}  // namespace win32

namespace win32::detail {

HDC open_paint_context(HWND hwnd, const RECT& area) { return open_context(hwnd, &area); }

// The entry is moved out and erased under the lock, and the cairo work runs afterwards without it.
void close_context(HDC hdc) {
    DeviceContext dc;
    {
        std::lock_guard<std::mutex> lk(contexts().lock());
        DeviceContext* found = contexts().find_locked(hdc);
        if (found == nullptr) return;
        dc = std::move(*found);
        contexts().erase_locked(hdc);
    }
    // A context that never gave out a cairo_t did no drawing, so nothing is flushed or reported.
    if (dc.cr == nullptr) return;
    cairo_destroy(dc.cr);
    if (cairo_surface_t* s = win32::window_surface(dc.top)) cairo_surface_flush(s);
    // The host is told of the painted clip only when the clip is not empty.
    if (IsRectEmpty(&dc.clip)) return;
    auto top = find_window(dc.top);
    if (top && top->queue->host) top->queue->host->surface_painted(dc.top, dc.clip);
}

void top_level_resized(HWND hwnd) {
    auto w = find_window(hwnd);
    // Skipped while the window is minimised or before its first surface exists.
    if (!w || w->show == ShowState::minimized || !win32::window_surface(hwnd)) return;
    surface_for(hwnd);
    // What was drawn no longer matches the window: everything paints anew.
    std::vector<HWND> pending{hwnd};
    while (!pending.empty()) {
        HWND h = pending.back();
        pending.pop_back();
        InvalidateRect(h, nullptr, TRUE);
        if (auto c = find_window(h)) pending.insert(pending.end(), c->children.begin(), c->children.end());
    }
}

void forget_surface(HWND hwnd) {
    cairo_surface_t* s = nullptr;
    {
        std::lock_guard<std::mutex> lk(surfaces().lock);
        auto it = surfaces().by_window.find(hwnd);
        if (it == surfaces().by_window.end()) return;
        s = it->second;
        surfaces().by_window.erase(it);
    }
    // The surface is destroyed outside the lock, after its entry has been removed.
    if (s != nullptr) cairo_surface_destroy(s);
}

}  // namespace win32::detail
