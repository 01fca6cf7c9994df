// Regions as bands of spans, and the GDI region calls over them.
#include "platform/win32/region.h"

#include <algorithm>
#include <cmath>
#include "platform/win32/handle_table.h"
#include "platform/win32/user_internal.h"

namespace win32 {

namespace {
using Spans = std::vector<std::pair<LONG, LONG>>;

// Returns a copy of the spans of the band whose rows [top, bottom) hold y. A y in a gap between
// bands or outside every band gets no spans. The scan is linear over the bands.
Spans spans_at(const std::vector<Region::Band>& bands, LONG y) {
    for (const auto& b : bands)
        if (y >= b.top && y < b.bottom) return b.spans;
    return {};
}

// Spans are half-open, so an x equal to a span's right edge is outside it.
bool inside(const Spans& s, LONG x) {
    return std::any_of(s.begin(), s.end(), [&](const auto& span) { return x >= span.first && x < span.second; });
}

// Combines two span lists by sweeping over every edge of either.
Spans combine_spans(const Spans& a, const Spans& b, Region::Op op) {
    // Every edge of either list splits the row into pieces on which membership in a and in b
    // cannot change, so each piece [edges[i], edges[i+1]) is tested only at its left edge. For a =
    // {[0,4)}, b = {[2,6)} and xor, the edges 0, 2, 4, 6 give [0,2) (a only), skip [2,4) (both)
    // and give [4,6) (b only).
    std::vector<LONG> edges;
    for (const auto& s : a) edges.push_back(s.first), edges.push_back(s.second);
    for (const auto& s : b) edges.push_back(s.first), edges.push_back(s.second);
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    Spans out;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const LONG x = edges[i];
        const bool in_a = inside(a, x), in_b = inside(b, x);
        bool in = false;
        switch (op) {
            case Region::Op::and_: in = in_a && in_b; break;
            case Region::Op::or_: in = in_a || in_b; break;
            case Region::Op::xor_: in = in_a != in_b; break;
            case Region::Op::diff: in = in_a && !in_b; break;
        }
        if (!in) continue;
        // A piece that starts where the last output span ends is joined to it. So or over [0,2)
        // and [2,5) yields the single span [0,5), and the output stays sorted with separate spans.
        if (!out.empty() && out.back().second == x)
            out.back().second = edges[i + 1];
        else
            out.emplace_back(x, edges[i + 1]);
    }
    return out;
}
}  // namespace

// Keeps the normal form. An empty band is dropped, and a band that touches the previous one with
// equal spans only lowers that band's bottom. Bands are only pushed at the back, so callers must
// append in rising order of rows.
void Region::append(LONG top, LONG bottom, Spans spans) {
    if (top >= bottom || spans.empty()) return;
    if (!bands_.empty() && bands_.back().bottom == top && bands_.back().spans == spans) {
        bands_.back().bottom = bottom;
        return;
    }
    bands_.push_back(Band{top, bottom, std::move(spans)});
}

Region Region::rectangle(const RECT& r) {
    Region g;
    // GDI takes the corners in either order.
    const LONG l = std::min(r.left, r.right), rr = std::max(r.left, r.right);
    const LONG t = std::min(r.top, r.bottom), b = std::max(r.top, r.bottom);
    // A rectangle of zero width gives no band, and one of zero height is dropped by append, so
    // both yield the empty region.
    if (l < rr) g.append(t, b, Spans{{l, rr}});
    return g;
}

Region Region::round_rectangle(const RECT& r, int ellipse_width, int ellipse_height) {
    const LONG l = std::min(r.left, r.right), rr = std::max(r.left, r.right);
    const LONG t = std::min(r.top, r.bottom), b = std::max(r.top, r.bottom);
    const LONG w = rr - l, h = b - t;
    // The corner ellipse is clamped to the rectangle's width and height, and its sign is ignored.
    const int ew = std::min<int>(std::abs(ellipse_width), w);
    const int eh = std::min<int>(std::abs(ellipse_height), h);
    Region g;
    if (w <= 0 || h <= 0) return g;
    // Below 2 pixels in either direction the corners are not rounded at all.
    if (ew < 2 || eh < 2) return rectangle(RECT{l, t, rr, b});
    // Each row near the top and the bottom is cut where it meets the corner ellipse, taken at
    // the middle of the row.
    const double a = ew / 2.0, c = eh / 2.0;
    for (LONG y = t; y < b; ++y) {
        // row is the middle of the pixel row, measured from the top. dy is how far it lies above
        // the top corner centre (at c) or below the bottom one (at h - c), and stays 0 in the
        // straight middle part.
        const double row = y - t + 0.5;
        double dy = 0;
        if (row < c)
            dy = c - row;
        else if (row > h - c)
            dy = row - (h - c);
        LONG inset = 0;
        if (dy > 0) {
            const double q = std::max(0.0, 1.0 - (dy * dy) / (c * c));
            // The ellipse's half-width at height dy is a * sqrt(1 - dy^2/c^2), so the inset is
            // what that leaves out of a; the max with 0 keeps sqrt defined. For r = {0,0,10,10}
            // and 4 by 4 corners, a = c = 2. Row 0 has dy 1.5, q 0.4375 and inset lround(2 - 1.32)
            // = 1, giving span [1,9). Row 1 has dy 0.5 and inset 0, and row 9 mirrors row 0.
            inset = static_cast<LONG>(std::lround(a - a * std::sqrt(q)));
        }
        // Each row is first its own one-pixel band. append joins neighbouring rows with equal
        // spans, so the straight middle becomes a single band.
        if (l + inset < rr - inset) g.append(y, y + 1, Spans{{l + inset, rr - inset}});
    }
    return g;
}

Region Region::ellipse(const RECT& r) {
    // The corner ellipse here is the whole rectangle, so c is half the height and every row away
    // from the exact middle is inset.
    return round_rectangle(r, std::abs(r.right - r.left), std::abs(r.bottom - r.top));
}

Region Region::combine(const Region& a, const Region& b, Op op) {
    // The band edges of both regions cut the rows into slabs in which neither side changes its
    // spans. Each slab [ys[i], ys[i+1]) is therefore combined once, from the spans found at its
    // top. Slabs come in rising order as append needs, so empty results are dropped and results
    // equal to the slab above are joined.
    std::vector<LONG> ys;
    for (const auto& band : a.bands_) ys.push_back(band.top), ys.push_back(band.bottom);
    for (const auto& band : b.bands_) ys.push_back(band.top), ys.push_back(band.bottom);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Region out;
    for (std::size_t i = 0; i + 1 < ys.size(); ++i)
        out.append(ys[i], ys[i + 1], combine_spans(spans_at(a.bands_, ys[i]), spans_at(b.bands_, ys[i]), op));
    return out;
}

void Region::offset(LONG dx, LONG dy) {
    // Moves every band and span by the same amounts, which keeps their order and so the normal
    // form.
    for (auto& band : bands_) {
        band.top += dy;
        band.bottom += dy;
        for (auto& s : band.spans) s.first += dx, s.second += dx;
    }
}

bool Region::contains(POINT p) const { return inside(spans_at(bands_, p.y), p.x); }

RECT Region::box() const {
    if (bands_.empty()) return RECT{0, 0, 0, 0};
    // Top comes from the first band and bottom from the last, since bands are in rising order.
    // Within a band the spans are sorted, so its first and last spans give its left and right.
    // append never keeps a band without spans, so front() and back() exist.
    RECT r{bands_.front().spans.front().first, bands_.front().top, bands_.front().spans.back().second, bands_.back().bottom};
    for (const auto& band : bands_) {
        r.left = std::min(r.left, band.spans.front().first);
        r.right = std::max(r.right, band.spans.back().second);
    }
    return r;
}

int Region::kind() const {
    if (bands_.empty()) return NULLREGION;
    // Only one band holding one span is a single rectangle. Anything else, even two stacked
    // rectangles of different widths, is complex.
    return (bands_.size() == 1 && bands_.front().spans.size() == 1) ? SIMPLEREGION : COMPLEXREGION;
}

}  // namespace win32

namespace {

// owner is null while the region is free. Once set, DeleteObject refuses the handle, and the entry
// is erased when that window sets another region or is forgotten.
struct RegionObject {
    win32::Region region;
    HWND owner = nullptr;  // the window that took it
};

win32::HandleTable<RegionObject>& objects() {
    // The table is allocated and never deleted, so it is not destroyed at exit.
    static auto* o = new win32::HandleTable<RegionObject>(0x30010);
    return *o;
}

HRGN make(win32::Region r) {
    std::lock_guard<std::mutex> lk(objects().lock());
    return reinterpret_cast<HRGN>(objects().add_locked(RegionObject{std::move(r), nullptr}));
}

// Callers must already hold objects().lock().
RegionObject* find_locked(HRGN h) { return objects().find_locked(h); }

}  // namespace

namespace win32 {
const Region* region_of(HRGN h) {
    std::lock_guard<std::mutex> lk(objects().lock());
    auto* o = find_locked(h);
    return o ? &o->region : nullptr;
}
}  // namespace win32

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    return make(win32::Region::rectangle(RECT{left, top, right, bottom}));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    if (!rect) return nullptr;
    return make(win32::Region::rectangle(*rect));
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipse_width, int ellipse_height) {
    return make(win32::Region::round_rectangle(RECT{left, top, right, bottom}, ellipse_width, ellipse_height));
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
    return make(win32::Region::ellipse(RECT{left, top, right, bottom}));
}

int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode) {
    // All lookups and the assignment happen under one lock. RGN_COPY needs only source1, so
    // source2 is looked up only for the other modes.
    std::lock_guard<std::mutex> lk(objects().lock());
    auto* d = find_locked(destination);
    auto* a = find_locked(source1);
    if (!d || !a) return ERROR_REGION;
    if (mode == RGN_COPY) {
        d->region = a->region;
        return d->region.kind();
    }
    auto* b = find_locked(source2);
    if (!b) return ERROR_REGION;
    win32::Region::Op op;
    switch (mode) {
        case RGN_AND: op = win32::Region::Op::and_; break;
        case RGN_OR: op = win32::Region::Op::or_; break;
        case RGN_XOR: op = win32::Region::Op::xor_; break;
        case RGN_DIFF: op = win32::Region::Op::diff; break;
        default: return ERROR_REGION;
    }
    // combine builds a new region before it is assigned, so the destination may also be one of the
    // sources.
    d->region = win32::Region::combine(a->region, b->region, op);
    return d->region.kind();
}

BOOL EqualRgn(HRGN a, HRGN b) {
    std::lock_guard<std::mutex> lk(objects().lock());
    auto* x = find_locked(a);
    auto* y = find_locked(b);
    // An unknown handle answers 0, the same value as FALSE.
    if (!x || !y) return ERROR_REGION;
    return x->region == y->region ? TRUE : FALSE;
}

int OffsetRgn(HRGN region, int dx, int dy) {
    std::lock_guard<std::mutex> lk(objects().lock());
    auto* r = find_locked(region);
    if (!r) return ERROR_REGION;
    r->region.offset(dx, dy);
    return r->region.kind();
}

BOOL PtInRegion(HRGN region, int x, int y) {
    std::lock_guard<std::mutex> lk(objects().lock());
    auto* r = find_locked(region);
    return r && r->region.contains(POINT{x, y});
}

int GetRgnBox(HRGN region, LPRECT box) {
    std::lock_guard<std::mutex> lk(objects().lock());
    auto* r = find_locked(region);
    if (!r || !box) return ERROR_REGION;
    *box = r->region.box();
    return r->region.kind();
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> lk(objects().lock());
    auto* r = objects().find_locked(object);
    // A region that a window owns is refused here. It leaves the table only through the window's
    // own erase.
    if (!r || r->owner) return FALSE;
    return objects().erase_locked(object) ? TRUE : FALSE;
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
    auto w = win32::detail::find_window(hwnd);
    if (!w) return 0;
    {
        std::lock_guard<std::mutex> lk(objects().lock());
        // The region that the window held until now goes away with its handle.
        objects().erase_if_locked([&](const RegionObject& o) { return o.owner == hwnd; });
        if (region) {
            auto* r = find_locked(region);
            // The window keeps its own copy of the region, while the handle stays in the table
            // marked as owned by the window.
            if (!r) return 0;
            r->owner = hwnd;
            w->region = r->region;
        } else {
            w->region.reset();
        }
    }
    // Invalidation and notify_host run after the lock is released.
    if (redraw) InvalidateRect(hwnd, nullptr, TRUE);
    win32::detail::notify_host(hwnd);
    return 1;
}

int GetWindowRgn(HWND hwnd, HRGN region) {
    auto w = win32::detail::find_window(hwnd);
    if (!w || !w->region) return ERROR_REGION;
    std::lock_guard<std::mutex> lk(objects().lock());
    auto* r = find_locked(region);
    if (!r) return ERROR_REGION;
    // Overwrites the region behind the handle with a copy; the window's region is unchanged.
    r->region = *w->region;
    return r->region.kind();
}

namespace win32::detail {
// A window that goes away frees the region it owned.
void forget_window_region(HWND hwnd) {
    std::lock_guard<std::mutex> lk(objects().lock());
    objects().erase_if_locked([&](const RegionObject& o) { return o.owner == hwnd; });
}
}  // namespace win32::detail
