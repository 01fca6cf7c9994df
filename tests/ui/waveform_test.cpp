// The waveform widget painted into image surfaces and read column by column: what shows of the
// newest samples, the seam between two pages, a restart, the gaps without levels, and a widget that
// was never set up.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/mfc/afxwin.h"
#include "platform/win32/resource.h"
#include "ui/waveform.h"

namespace {

constexpr int width = 446;
constexpr int height = 77;
constexpr int margin = 1;
constexpr int draw_width = width - 2 * margin;   // 444
constexpr int draw_height = height - 2 * margin;  // 75
constexpr int page_width = draw_width * 3 / 2;    // 666
constexpr int mid_row = margin + 37;

// A painted widget.
class Picture {
public:
    explicit Picture(const CMonitor& monitor)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy) {
        cairo_t* cr = cairo_create(surface_.get());
        monitor.paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface_.get());
    }
    std::uint32_t at(int x, int y) const {
        const int stride = cairo_image_surface_get_stride(surface_.get());
        const unsigned char* data = cairo_image_surface_get_data(surface_.get());
        return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    }
    bool same_as(const Picture& other) const {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at(x, y) != other.at(x, y)) return false;
        return true;
    }

private:
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
};

class Waveform : public ::testing::Test {
protected:
    Waveform() {
        win32::set_executable_resources(dorvex_embedded_resources());
        monitor.initialize(L"res-kv:monitor_back.png", height, margin, margin, width);
        background = std::make_unique<Picture>(monitor);
    }

    void samples(int n, float hi, float lo, bool draw = true) {
        for (int i = 0; i < n; ++i) monitor.add_sample(hi, lo, draw, false);
    }
    // The rows of a column where the envelope differs from the background, top first.
    std::vector<int> envelope_rows(const Picture& p, int x) const {
        std::vector<int> rows;
        for (int y = 0; y < height; ++y)
            if (p.at(x, y) != background->at(x, y)) rows.push_back(y);
        return rows;
    }
    bool drawn(const Picture& p, int x) const { return !envelope_rows(p, x).empty(); }
    // The first and the last column that show the envelope, if any.
    std::optional<std::pair<int, int>> drawn_span(const Picture& p) const {
        std::optional<std::pair<int, int>> span;
        for (int x = 0; x < width; ++x)
            if (drawn(p, x)) span = span ? std::pair{span->first, x} : std::pair{x, x};
        return span;
    }

    CMonitor monitor;
    std::unique_ptr<Picture> background;
};

}  // namespace

TEST_F(Waveform, TheNewestEightColumnsAreNotShownYet) {
    ASSERT_TRUE(monitor.ready());
    samples(8, 0.5f, 0.5f);
    EXPECT_TRUE(Picture(monitor).same_as(*background)) << "the first 8 columns show only the background";
    samples(1, 0.5f, 0.5f);
    Picture p(monitor);
    const auto span = drawn_span(p);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->second, margin + draw_width - 1) << "the newest shown column touches the right edge";
    EXPECT_GE(span->first, margin + draw_width - 2);
}

TEST_F(Waveform, TheEnvelopeGrowsFromTheRightEdgeAndStopsAtTheMargin) {
    samples(20, 0.5f, 0.5f);
    Picture p(monitor);
    // 20 columns, 8 of them not shown yet: 12 at the right edge of the drawing area.
    EXPECT_EQ(drawn_span(p), (std::pair{margin + draw_width - 12, margin + draw_width - 1}));
    // Half scale either way: the lines half-way between the mid-line and the edges.
    const std::vector<int> rows = envelope_rows(p, margin + draw_width - 5);
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(rows.front(), margin + 18, 1);
    EXPECT_NEAR(rows.back(), margin + 55, 1);
    EXPECT_EQ(envelope_rows(p, margin + draw_width), std::vector<int>{}) << "nothing over the right margin";

    // Once more than the strip's width is there, the slice is cut at the left margin.
    samples(500, 0.5f, 0.5f);
    Picture full(monitor);
    EXPECT_EQ(drawn_span(full), (std::pair{margin, margin + draw_width - 1}));
    EXPECT_FALSE(drawn(full, 0));
}

TEST_F(Waveform, ThePagesMeetWithoutAGap) {
    // Across the first change of page (column 666) and a little beyond.
    for (int columns : {page_width + 3, page_width + 8, page_width + 100, 2 * page_width + 30}) {
        monitor.add_sample(0, 0, false, true);
        samples(columns, 0.5f, 0.25f);
        Picture p(monitor);
        for (int x = margin; x < margin + draw_width; ++x) {
            const std::vector<int> rows = envelope_rows(p, x);
            ASSERT_FALSE(rows.empty()) << columns << " columns, x " << x;
            EXPECT_NEAR(rows.front(), margin + 18, 1) << columns << " columns, x " << x;
            EXPECT_NEAR(rows.back(), margin + 46, 1) << columns << " columns, x " << x;
        }
    }
}

TEST_F(Waveform, ARestartBeginsAgainAtTheRightEdge) {
    samples(page_width + 40, 0.9f, 0.9f);
    monitor.add_sample(0.7f, 0.7f, true, true);
    EXPECT_EQ(monitor.column(), -1);
    EXPECT_TRUE(Picture(monitor).same_as(*background)) << "the values of a restart are not drawn";
    samples(20, 0.2f, 0.2f);
    Picture p(monitor);
    EXPECT_EQ(drawn_span(p), (std::pair{margin + draw_width - 12, margin + draw_width - 1}))
        << "the stale pages stay hidden";
    // The first column starts from the mid-line; the next ones show the new levels alone.
    const std::vector<int> first = envelope_rows(p, margin + draw_width - 12);
    ASSERT_FALSE(first.empty());
    EXPECT_NEAR(first.front(), margin + 30, 1);
    EXPECT_NEAR(first.back(), margin + 45, 1);
    const std::vector<int> next = envelope_rows(p, margin + draw_width - 6);
    ASSERT_FALSE(next.empty());
    EXPECT_NEAR(next.front(), margin + 30, 1);
    EXPECT_NEAR(next.back(), margin + 45, 1);
}

TEST_F(Waveform, SilentTicksAreBridgedByOneStraightSegment) {
    // 40 ticks without levels, then one with full scale either way.
    samples(40, 0, 0, false);
    samples(1, 1.0f, 1.0f);
    samples(9, 0, 0, false);  // the segment moves into view; nothing more is drawn
    ASSERT_EQ(monitor.column(), 49);
    Picture p(monitor);
    // Column c of the page shows at x = 1 + 444 + 7 - 49 + c.
    const int first = margin + draw_width + 7 - 49;
    EXPECT_EQ(drawn_span(p), (std::pair{first, first + 40})) << "41 columns, none after the last level";
    for (int c = 0; c <= 40; ++c) {
        const std::vector<int> rows = envelope_rows(p, first + c);
        ASSERT_FALSE(rows.empty()) << c;
        // From the mid-line (37) to the top (0) and the bottom (74) on straight lines, drawn one
        // pixel wide: the line's outer edge in the middle of each column.
        const double edge = 37.0 * (c + 0.5) / 40 + 0.7;
        EXPECT_NEAR(rows.front(), std::max(margin + 37.0 - edge, double(margin)), 1.0) << c;
        EXPECT_NEAR(rows.back(), std::min(margin + 37.0 + edge, double(margin + 74)), 1.0) << c;
    }
}

TEST(WaveformSetUp, ASampleBeforeTheSetUpChangesNothing) {
    win32::set_executable_resources(dorvex_embedded_resources());
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, L"parent", WS_VISIBLE, 0, 0, 500, 100, nullptr, nullptr));
    CMonitor monitor;
    ASSERT_TRUE(monitor.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, width, height), &parent));
    UpdateWindow(monitor.m_hWnd);
    monitor.add_sample(0.5f, 0.5f, true, false);
    monitor.add_sample(0, 0, true, true);
    EXPECT_FALSE(monitor.ready());
    EXPECT_EQ(monitor.column(), -1);
    RECT invalid{};
    EXPECT_FALSE(GetUpdateRect(monitor.m_hWnd, &invalid, FALSE)) << "no repaint asked for";

    // An address that is not the program's: the widget stays unready.
    monitor.initialize(L"file:monitor_back.png", height, margin, margin, width);
    monitor.add_sample(0.5f, 0.5f, true, false);
    EXPECT_FALSE(monitor.ready());
    EXPECT_EQ(monitor.column(), -1);
    // A resource that does not exist.
    monitor.initialize(L"res-kv:no_such_image.png", height, margin, margin, width);
    EXPECT_FALSE(monitor.ready());

    monitor.initialize(L"res-kv:monitor_back.png", height, margin, margin, width);
    EXPECT_TRUE(monitor.ready());
    monitor.add_sample(0.5f, 0.5f, true, false);
    EXPECT_EQ(monitor.column(), 0);
    monitor.DestroyWindow();
    parent.DestroyWindow();
}
