// Files dragged from another window of the desktop (a GTK drag source offering text/uri-list,
// dragged with XTest through the X drag-and-drop protocol) and dropped on a window.
#include "tests/gtk/gtk_fixture.h"

#include "platform/win32/drop.h"
#include "tests/support/test_window.h"

namespace gtk_tests {
namespace {

using testing_support::Windows;

// A 100 by 100 window at (700, 100) that offers its URIs when dragged.
class DragSource {
public:
    explicit DragSource(std::vector<std::string> uris) : uris_(std::move(uris)) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_move(GTK_WINDOW(window_), 700, 100);
        gtk_window_set_default_size(GTK_WINDOW(window_), 100, 100);
        static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(window_, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
        g_signal_connect(window_, "drag-data-get", G_CALLBACK(&DragSource::data_get), this);
        g_signal_connect(window_, "drag-end", G_CALLBACK(&DragSource::on_end), this);
        gtk_widget_show(window_);
    }
    ~DragSource() { gtk_widget_destroy(window_); }
    bool mapped() const { return gtk_widget_get_mapped(window_); }
    bool ended() const { return ended_; }

private:
    static void data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
        auto* s = static_cast<DragSource*>(self);
        std::vector<gchar*> list;
        for (auto& u : s->uris_) list.push_back(u.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
    }
    static void on_end(GtkWidget*, GdkDragContext*, gpointer self) { static_cast<DragSource*>(self)->ended_ = true; }

    std::vector<std::string> uris_;
    GtkWidget* window_;
    bool ended_ = false;
};

class DropTest : public GtkTest {
protected:
    void drag_to(POINT target) {
        x().move(750, 150);
        run_for(std::chrono::milliseconds(50));
        x().press();
        run_for(std::chrono::milliseconds(50));
        for (int i = 1; i <= 12; ++i) {
            x().move(750 + (target.x - 750) * i / 12, 150 + (target.y - 150) * i / 12);
            run_for(std::chrono::milliseconds(40));
        }
        x().release();
    }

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
