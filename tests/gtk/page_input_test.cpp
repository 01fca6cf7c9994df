// A page view on the screen driven by the pointer: clicks on the page's buttons, hover, and a frame
// around the page whose caption band the page lets through to the frame's hit test, as the
// program's windows are built.
#include "tests/gtk/gtk_fixture.h"

#include "platform/htmlayout/dom.h"
#include "platform/htmlayout/htmlayout.h"
#include "platform/win32/text.h"
#include "tests/support/page_fixture.h"
#include "tests/support/test_window.h"

namespace gtk_tests {
namespace {

using testing_support::PageWindow;

struct Clicks {
    std::vector<std::string> sources;
    static BOOL record(LPVOID tag, HELEMENT, UINT group, LPVOID prms) {
        auto* p = static_cast<BEHAVIOR_EVENT_PARAMS*>(prms);
        if (group == HANDLE_BEHAVIOR_EVENT && p->cmd == BUTTON_CLICK)
            static_cast<Clicks*>(tag)->sources.push_back(PageWindow::id_of(p->he));
        return FALSE;
    }
};

// The first element under the view's root with the id, or null.
HELEMENT element(HWND view, const wchar_t* id) {
    HELEMENT root = nullptr;
    HTMLayoutGetRootElement(view, &root);
    HELEMENT found = nullptr;
    if (root == nullptr) return nullptr;
    HTMLayoutVisitElements(
        root, nullptr, "id", id,
        [](HELEMENT he, LPVOID out) -> BOOL {
            *static_cast<HELEMENT*>(out) = he;
            return TRUE;
        },
        &found, 0);
    return found;
}

POINT centre(HELEMENT he) {
    RECT r = PageWindow::location(he, VIEW_RELATIVE | BORDER_BOX);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class PageInputTest : public GtkTest {};

TEST_F(PageInputTest, ClicksAndHoverOnTheScreenReachThePagesElements) {
    PageWindow page(480, 333);
    ASSERT_TRUE(page.load_program_page("Default"));
    Clicks clicks;
    HTMLayoutWindowAttachEventHandler(page.hwnd(), &Clicks::record, &clicks, HANDLE_BEHAVIOR_EVENT);
    ASSERT_TRUE(run_until([&] { return host().frames_drawn(page.hwnd()) > 0; }));

    HELEMENT minimise = page.by_id("min_box");
    POINT m = centre(minimise);
    const unsigned long before = x().pixel(m.x, m.y);
    x().move(m.x, m.y);
    ASSERT_TRUE(run_until([&] { return (PageWindow::states(minimise) & STATE_HOVER) != 0; }));
    // The hover frame of the sprite is on the screen.
    EXPECT_TRUE(run_until([&] { return x().pixel(m.x, m.y) != before; }));

    POINT r = centre(page.by_id("record_button"));
    x().move(r.x, r.y);
    x().press();
    x().release();
    ASSERT_TRUE(run_until([&] { return !clicks.sources.empty(); }));
    EXPECT_EQ(clicks.sources, (std::vector<std::string>{"record_button"}));
    EXPECT_EQ(PageWindow::states(minimise) & STATE_HOVER, 0u);
}

// The page as the child of a frame: it lets the frame's caption band through, except its system
// buttons; the frame answers the band as its caption.
class FramedPageTest : public GtkTest {
protected:
    static LRESULT view_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_NCHITTEST) {
            POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
            ScreenToClient(h, &p);
            RECT boxes{};
            if (HELEMENT found = element(h, L"sys_boxes")) HTMLayoutGetElementLocation(found, &boxes, ROOT_RELATIVE | CONTENT_BOX);
            return p.y < 41 && !PtInRect(&boxes, p) ? HTTRANSPARENT : HTCLIENT;
        }
        if (m == WM_CREATE) HTMLayoutSetCallback(h, &FramedPageTest::notify, h);
        BOOL handled = FALSE;
        LRESULT r = HTMLayoutProcND(h, m, w, l, &handled);
        return handled ? r : DefWindowProcW(h, m, w, l);
    }

    static LRESULT notify(UINT, WPARAM, LPARAM lparam, LPVOID view) {
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        if (header->code != HLN_LOAD_DATA) return 0;
        auto* nm = reinterpret_cast<NMHL_LOAD_DATA*>(header);
        std::string bytes = testing_support::program_resource_at(win32::to_utf8(nm->uri));
        if (!bytes.empty()) {
            HTMLayoutDataReady(static_cast<HWND>(view), nm->uri, reinterpret_cast<LPCBYTE>(bytes.data()),
                               static_cast<DWORD>(bytes.size()));
        }
        return LOAD_OK;
    }

    void SetUp() override {
        GtkTest::SetUp();
        static const LPCWSTR view_class = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &FramedPageTest::view_proc;
            wc.lpszClassName = L"DorvexFramedPageView";
            RegisterClassW(&wc);
            return wc.lpszClassName;
        }();
        frames_.handler = [](HWND h, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
            if (m != WM_NCHITTEST) return std::nullopt;
            RECT r;
            GetWindowRect(h, &r);
            return GET_Y_LPARAM(l) - r.top < 41 ? HTCAPTION : HTCLIENT;
        };
        frame_ = frames_.create(WS_POPUP | WS_VISIBLE, RECT{200, 100, 680, 433});
        view_ = CreateWindowExW(0, view_class, L"", WS_CHILD | WS_VISIBLE, 0, 0, 480, 333, frame_, nullptr, nullptr,
                                nullptr);
        std::string html = testing_support::program_resource("Default", "HTML");
        ASSERT_TRUE(HTMLayoutLoadHtml(view_, reinterpret_cast<LPCBYTE>(html.data()), static_cast<DWORD>(html.size())));
        HTMLayoutWindowAttachEventHandler(view_, &Clicks::record, &clicks_, HANDLE_BEHAVIOR_EVENT);
        ASSERT_TRUE(run_until([&] { return host().frames_drawn(frame_) > 0; }));
    }

    testing_support::Windows frames_;
    HWND frame_ = nullptr;
    HWND view_ = nullptr;
    Clicks clicks_;
};

TEST_F(FramedPageTest, TheCaptionBandMovesTheFrameAndItsButtonsStayThePages) {
    x().move(300, 115);
    x().press();
    for (int i = 1; i <= 6; ++i) {
        x().move(300 + 10 * i, 115 + 5 * i);
        run_for(std::chrono::milliseconds(15));
    }
    x().release();
    // The window layer takes the new place at once; the X server moves the window a little later,
    // and a click before that would land beside the close box.
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(host().gtk_window(frame_)));
    ASSERT_TRUE(run_until([&] {
        RECT r;
        GetWindowRect(frame_, &r);
        gint left = 0, top = 0;
        gdk_window_get_origin(window, &left, &top);
        return r.left == 260 && r.top == 130 && left == 260 && top == 130;
    }));
    EXPECT_TRUE(clicks_.sources.empty());
    // The system buttons lie in the band but belong to the page.
    HELEMENT close = element(view_, L"close_box");
    ASSERT_NE(close, nullptr);
    POINT c = centre(close);
    x().move(260 + c.x, 130 + c.y);
    x().press();
    x().release();
    ASSERT_TRUE(run_until([&] { return !clicks_.sources.empty(); }));
    EXPECT_EQ(clicks_.sources, (std::vector<std::string>{"close_box"}));
    x().screenshot(250, 120, 500, 353, DORVEX_BINARY_DIR "/gtk-framed-page.png");
}

TEST_F(FramedPageTest, TheCursorIsWhatThePageAsksForAndTheFramesInItsBand) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(host().gtk_window(frame_)));
    GdkDisplay* display = gdk_window_get_display(window);
    auto at = [&](const wchar_t* id) {
        POINT c = centre(element(view_, id));
        return POINT{200 + c.x, 100 + c.y};
    };
    const struct {
        POINT screen;
        const char* cursor;
    } cases[] = {
        {at(L"record_button"), "pointer"},  // a button: "cursor: pointer"
        {at(L"help-button"), "pointer"},
        {POINT{440, 250}, "default"},       // the page's body: "cursor: default"
        {POINT{300, 115}, "default"},       // the frame's caption band
        {at(L"close_box"), "pointer"},      // a system button, the page's inside the band
        {at(L"slider0"), "default"},        // the slider, disabled: what holds it chooses
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cursor);
        GdkCursor* wanted = gdk_cursor_new_from_name(display, c.cursor);
        x().move(c.screen.x, c.screen.y);
        EXPECT_TRUE(run_until([&] { return gdk_window_get_cursor(window) == wanted; }))
            << "at (" << c.screen.x << ", " << c.screen.y << ")";
        g_object_unref(wanted);
    }
}

}  // namespace
}  // namespace gtk_tests
