// Files dragged from another window of the desktop (a GTK drag source offering text/uri-list,
// dragged with XTest through the X drag-and-drop protocol) and dropped on a window.
#include "tests/gtk/gtk_fixture.h"

#include "platform/win32/drop.h"
#include "tests/gtk/drag_source.h"
#include "tests/support/test_window.h"

namespace gtk_tests {
namespace {

using testing_support::Windows;

class DropTest : public GtkTest {
protected:
    void drag_to(POINT target) { drag_from_source(x(), target); }

    static std::vector<std::wstring> dropped_paths(HDROP drop) {
        std::vector<std::wstring> paths;
        const UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < n; ++i) {
            std::wstring p(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
            p.resize(DragQueryFileW(drop, i, p.data(), static_cast<UINT>(p.size())));
            paths.push_back(p);
        }
        return paths;
    }

    Windows windows_;
};

TEST_F(DropTest, DroppedFilesReachTheWindowThatAcceptsThemWithFullPathsAndThePoint) {
    std::vector<std::wstring> paths;
    POINT at{};
    windows_.handler = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_DROPFILES) return std::nullopt;
        auto drop = reinterpret_cast<HDROP>(w);
        paths = dropped_paths(drop);
        DragQueryPoint(drop, &at);
        DragFinish(drop);
        return 0;
    };
    HWND frame = windows_.create(WS_POPUP | WS_VISIBLE, RECT{100, 100, 500, 400});
    HWND view = windows_.create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 400, 300}, frame);
    DragAcceptFiles(view, TRUE);
    DragSource source({"file:///tmp/rec/A%20take.WAV", "file:///tmp/rec/%C3%A9t%C3%A9.mp3"});
    ASSERT_TRUE(run_until([&] { return source.mapped() && host().frames_drawn(frame) > 0; }));
    drag_to(POINT{300, 250});
    ASSERT_TRUE(run_until([&] { return !paths.empty(); })) << "no drop arrived";
    EXPECT_EQ(paths, (std::vector<std::wstring>{L"/tmp/rec/A take.WAV", L"/tmp/rec/\u00e9t\u00e9.mp3"}));
    EXPECT_EQ(at.x, 200);
    EXPECT_EQ(at.y, 150);
    EXPECT_TRUE(run_until([&] { return source.ended(); }));
    EXPECT_EQ(win32::open_drops(), 0u);
}

TEST_F(DropTest, AWindowThatTakesNoFilesGetsNoDrop) {
    HWND frame = windows_.create(WS_POPUP | WS_VISIBLE, RECT{100, 100, 500, 400});
    DragSource source({"file:///tmp/rec/a.wav"});
    ASSERT_TRUE(run_until([&] { return source.mapped() && host().frames_drawn(frame) > 0; }));
    drag_to(POINT{300, 250});
    EXPECT_TRUE(run_until([&] { return source.ended(); }));
    run_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(windows_.log.only({WM_DROPFILES}).empty());
    EXPECT_EQ(win32::open_drops(), 0u);
}

}  // namespace
}  // namespace gtk_tests
