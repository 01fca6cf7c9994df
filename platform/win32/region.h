// Regions kept as data: sets of pixels described by horizontal bands of spans, as GDI keeps them.
// Right and bottom edges are outside, as for every GDI rectangle. A region given to a window with
// SetWindowRgn belongs to the window from then on (DeleteObject refuses it) and limits where the
// window can be hit by the mouse.
#pragma once

#include <utility>
#include <vector>

#include "platform/win32/message.h"

namespace win32 {

// A set of pixels: bands of rows [top, bottom), each with sorted, separate spans [left, right).
// Always normalised (no empty band, neighbouring bands differ), so two equal sets compare equal.
class Region {
public:
    struct Band {
        LONG top;
        LONG bottom;
        std::vector<std::pair<LONG, LONG>> spans;
        bool operator==(const Band&) const = default;
    };
    enum class Op { and_, or_, xor_, diff };

    Region() = default;
    static Region rectangle(const RECT& r);
    // The rectangle with corners rounded by an ellipse of the given width and height.
    static Region round_rectangle(const RECT& r, int ellipse_width, int ellipse_height);
    static Region ellipse(const RECT& r);

    static Region combine(const Region& a, const Region& b, Op op);
    void offset(LONG dx, LONG dy);
    bool contains(POINT p) const;
    bool empty() const { return bands_.empty(); }
    RECT box() const;
    // 1 (NULLREGION), 2 (SIMPLEREGION: one rectangle) or 3 (COMPLEXREGION).
    int kind() const;
    const std::vector<Band>& bands() const { return bands_; }
    bool operator==(const Region&) const = default;

private:
    void append(LONG top, LONG bottom, std::vector<std::pair<LONG, LONG>> spans);
    std::vector<Band> bands_;
};

}  // namespace win32

inline constexpr int ERROR_REGION = 0;  // GDI's ERROR result of region calls
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;

HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipse_width, int ellipse_height);
HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
// The destination must exist already; answers the kind of the result, or ERROR_REGION.
int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode);
BOOL EqualRgn(HRGN a, HRGN b);
int OffsetRgn(HRGN region, int dx, int dy);
BOOL PtInRegion(HRGN region, int x, int y);
int GetRgnBox(HRGN region, LPRECT box);
// Regions and the other GDI objects of this layer; FALSE for a region that a window owns.
BOOL DeleteObject(HGDIOBJ object);

// The window takes the region (null removes it); the region is in window coordinates.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);
// Copies the window's region into an existing region; ERROR_REGION when the window has none.
int GetWindowRgn(HWND hwnd, HRGN region);

namespace win32 {
// The region behind a handle (null for a handle that is not a region), for drivers and tests.
const Region* region_of(HRGN region);
}  // namespace win32
