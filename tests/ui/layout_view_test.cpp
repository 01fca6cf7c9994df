// The page view template on the program's main page and on pages of the tests' own: the hit test
// that lets the frame be dragged through the caption band, the system buttons' place, the layout
// values, the "res-kv:" resources and the log lines of failed lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logging.h"
#include "platform/win32/text.h"
#include "tests/support/main_page.h"
#include "tests/support/shell_fixtures.h"
#include "tests/support/temp_dir.h"
#include "ui/layout_view.h"

using testing_support::log_messages;
using testing_support::ProgramResources;
using testing_support::TempDir;

namespace {

// A view of one page, as the program's views are made.
class PageView : public CLayoutView<PageView> {
public:
    explicit PageView(std::wstring page) : page_(std::move(page)) {}
    bool loaded = false;

protected:
    // If the base window fails to create, returning -1 aborts window creation. The page handlers
    // are attached before the page loads.
    int OnCreate(LPCREATESTRUCT cs) {
        if (CWnd::OnCreate(cs) == -1) return -1;
        attach_page_handlers();
        // A page name with no resource leaves loaded false, as the "none" view shows. OnCreate
        // still returns 0, so the window exists with no document.
        loaded = LoadHtmlResource(page_.c_str()) != FALSE;
        return 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    std::wstring page_;
};

// Only WM_CREATE is routed here. Every other message, including WM_NCHITTEST, goes to CLayoutView.
BEGIN_MESSAGE_MAP(PageView, CLayoutView<PageView>)
ON_WM_CREATE()
END_MESSAGE_MAP()

constexpr POINT screen_origin{100, 50};

// The view as a 480 × 333 child of a top-level window whose client area starts at screen_origin.
struct Shown {
    HWND parent;
    PageView view;
    explicit Shown(const std::wstring& page) : view(page) {
        // The function-local static registers the frame class once per process, and every Shown
        // shares it.
        static const LPCWSTR frame_class = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = DefWindowProcW;
            wc.lpszClassName = L"DorvexLayoutViewTestFrame";
            RegisterClassW(&wc);
            return wc.lpszClassName;
        }();
        // A popup has no frame, so its client area starts at screen_origin, (100, 50).
        parent = CreateWindowExW(0, frame_class, L"", WS_POPUP | WS_VISIBLE, screen_origin.x, screen_origin.y, 480, 333,
                                 nullptr, nullptr, nullptr, nullptr);
        // The view fills the parent's 480 × 333 client area at 0,0, so view coordinates are parent
        // client coordinates.
        view.CreateEx(0, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 480, 333, parent, nullptr);
    }
    ~Shown() {
        // Destroying the parent destroys the child view with it. Thread messages are then reset so
        // none carry into the next test.
        DestroyWindow(parent);
        win32::reset_thread_messages();
    }
    LRESULT hit(int x, int y) {
        // WM_NCHITTEST carries screen coordinates, so the origin is added: hit(60, 20) sends (160,
        // 70).
        return SendMessageW(view, WM_NCHITTEST, 0, MAKELPARAM(screen_origin.x + x, screen_origin.y + y));
    }
    HELEMENT element(const wchar_t* id) {
        // The success flag is thrown away here. A failed lookup still yields an invalid element
        // and a log line.
        bool ok = true;
        return view.find_element(id, ok, view.root_element(ok));
    }
    RECT box(const wchar_t* id) {
        RECT r{};
        // The content box in root-relative coordinates, the same frame as hit()'s x and y in these
        // tests.
        HTMLayoutGetElementLocation(element(id), &r, ROOT_RELATIVE | CONTENT_BOX);
        return r;
    }
    std::string style(const wchar_t* id, const char* name) {
        LPCWSTR v = nullptr;
        HTMLayoutGetStyleAttribute(element(id), name, &v);
        // "(none)" when the element has no such style attribute.
        return v ? win32::to_utf8(v) : "(none)";
    }
};

struct LayoutView : ::testing::Test {
    TempDir tmp{"dorvex-layout-view"};
    std::string log = tmp / "log.txt";
    // Logging goes to a temp file so log_messages can check which lookups failed.
    LayoutView() { init_logging(std::wstring(log.begin(), log.end())); }
};

// This page has a caption height but no sys_boxes element, so the hit test's lookup of the buttons
// fails.
const std::string page_with_caption_only = R"(<html><head><style>
html { -xp_caption_height: 41; -xp_frame_delta: 5 }
body { margin: 0; padding: 41px 1px 1px 1px }
</style></head><body><p>no system buttons</p></body></html>)";

const std::string page_with_delta_five = R"(<html><head><style>
html { -xp_caption_height: 30; -xp_frame_delta: 5 }
#sys_boxes { position: absolute; top: 5px; right: 5px; width: 60px; height: 20px }
</style></head><body><div id="sys_boxes"></div></body></html>)";

// No -xp_ values at all, so every layout value reads as -1.
const std::string page_without_values = R"(<html><body style="margin: 0; padding: 41px 1px 1px 1px">
<div id="sys_boxes" style="position: absolute; top: 2px; left: 2px; width: 50px; height: 20px"></div></body></html>)";

// Each of client_min_width and xp_round_corner is given both as an attribute and as a style value,
// with different values.
const std::string page_with_odd_values = R"(<html client_min_width="300" xp_round_corner="x9"><head><style>
html { -client_min_width: 480; -client_max_width: wide; -client_min_height: 333; -xp_round_corner: 9;
       -dwn_bottom_height: 12px }
</style></head><body></body></html>)";

}  // namespace

TEST_F(LayoutView, TheMainPagesCaptionBandDragsTheFrameAndTheRestIsTheViews) {
    ProgramResources resources;
    Shown shown(L"Default");
    ASSERT_TRUE(shown.view.loaded);
    EXPECT_EQ(shown.view.xp_caption_height, 41) << "read through the imported style sheet";
    const RECT boxes = shown.box(L"sys_boxes");
    ASSERT_GT(boxes.right - boxes.left, 0);
    ASSERT_LT(boxes.bottom, 41) << "the system buttons lie in the caption band";
    struct Case {
        const char* where;
        int x, y;
        LRESULT expected;
    };
    // Worked bounds, from the 41/1/1/1 padding pattern: a width of 480 gives x = 0 as the left
    // border, 1..478 as the client and 479 as the right border. A height of 333 gives rows 0..40
    // as the caption, 41..331 as the client and 332 as the bottom border. So (240, 40) is the
    // caption's last row and (1, 41) is the client's first pixel.
    const Case cases[] = {
        {"caption band, left", 60, 20, HTTRANSPARENT},
        {"caption band, middle", 240, 40, HTTRANSPARENT},
        {"system buttons", (boxes.left + boxes.right) / 2, (boxes.top + boxes.bottom) / 2, HTCLIENT},
        {"system buttons' first pixel", boxes.left, boxes.top, HTCLIENT},
        {"client area's first pixel", 1, 41, HTCLIENT},
        {"client area", 240, 200, HTCLIENT},
        {"client area's last pixel", 478, 331, HTCLIENT},
        {"left border", 0, 200, HTTRANSPARENT},
        {"right border", 479, 200, HTTRANSPARENT},
        {"bottom border", 240, 332, HTTRANSPARENT},
    };
    for (const Case& c : cases) EXPECT_EQ(shown.hit(c.x, c.y), c.expected) << c.where;
    // An empty log means every element the hit test looked up was found.
    EXPECT_EQ(log_messages(log), std::vector<std::string>{}) << "nothing missing";
}

TEST_F(LayoutView, APageWithoutTheCaptionValueGetsTheDefaultHitTestEverywhere) {
    ProgramResources resources({{L"plain", page_without_values}});
    Shown shown(L"plain");
    ASSERT_TRUE(shown.view.loaded);
    // A caption height of -1 turns off the special hit test. Caption and border points alike
    // answer HTCLIENT.
    EXPECT_EQ(shown.view.xp_caption_height, -1);
    for (POINT p : {POINT{240, 10}, POINT{0, 200}, POINT{10, 10}, POINT{240, 200}})
        EXPECT_EQ(shown.hit(p.x, p.y), HTCLIENT) << p.x << "," << p.y;
}

TEST_F(LayoutView, AMissingElementOfTheHitTestIsLoggedOncePerPage) {
    ProgramResources resources({{L"captioned", page_with_caption_only}});
    Shown shown(L"captioned");
    ASSERT_TRUE(shown.view.loaded);
    // Five hits, one lookup failure logged. The line names the page as "captioned.htm" and the id
    // it looked for.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(shown.hit(240, 10 + i), HTCLIENT) << "the default";
    EXPECT_EQ(log_messages(log), std::vector<std::string>{"captioned.htm :: dom ( id:sys_boxes ) = nullptr"});
    // Loading the page again starts a new page for logging, so one more failed lookup is written
    // even across two hits.
    ASSERT_TRUE(shown.view.LoadHtmlResource(L"captioned"));
    shown.hit(240, 10);
    shown.hit(240, 11);
    EXPECT_EQ(log_messages(log).size(), 2u) << "once more for the page loaded again";
}

TEST_F(LayoutView, TheSystemButtonsMoveIntoTheBorderOfAMaximisedFrame) {
    ProgramResources resources({{L"delta5", page_with_delta_five}});
    {
        Shown main(L"Default");
        // In both pages the maximised top is the frame delta less one: the main page's delta of 1
        // gives "0", and a delta of 5 gives "4px". Restoring sets "0" on both, not the page's own
        // 5px.
        ASSERT_EQ(main.view.xp_frame_delta, 1);
        SendMessageW(main.view, WM_SYSBOXES_POSITION, 1, 0);
        EXPECT_EQ(main.style(L"sys_boxes", "top"), "0") << "maximised";
        SendMessageW(main.view, WM_SYSBOXES_POSITION, 0, 0);
        EXPECT_EQ(main.style(L"sys_boxes", "top"), "0") << "restored";
    }
    Shown shown(L"delta5");
    ASSERT_EQ(shown.view.xp_frame_delta, 5);
    EXPECT_EQ(shown.style(L"sys_boxes", "top"), "5px") << "the page's own";
    SendMessageW(shown.view, WM_SYSBOXES_POSITION, 1, 0);
    EXPECT_EQ(shown.style(L"sys_boxes", "top"), "4px") << "maximised";
    EXPECT_EQ(shown.box(L"sys_boxes").top, 4);
    SendMessageW(shown.view, WM_SYSBOXES_POSITION, 0, 0);
    EXPECT_EQ(shown.style(L"sys_boxes", "top"), "0") << "restored";
}

TEST_F(LayoutView, TheLayoutValuesPreferTheAttributeAndAreMinusOneWhenNotANumber) {
    ProgramResources resources({{L"odd", page_with_odd_values}});
    Shown main(L"Default");
    const PageView& m = main.view;
    std::vector<int> given;
    // main_page::frame_values must list the main page's values in this order: min/max width,
    // min/max height, frame delta, caption height, round corner, bottom height.
    for (const main_page::FrameValue& v : main_page::frame_values) given.push_back(v.value);
    EXPECT_EQ((std::vector<int>{m.client_min_width, m.client_max_width, m.client_min_height, m.client_max_height,
                                m.xp_frame_delta, m.xp_caption_height, m.xp_round_corner, m.dwn_bottom_height}),
              given);
    Shown odd(L"odd");
    const PageView& o = odd.view;
    // The attribute's 300 is read, not the style's 480. xp_round_corner's attribute "x9" is read
    // too, and is not a number, so it gives -1 though the style says 9.
    EXPECT_EQ(o.client_min_width, 300) << "the attribute wins over the style";
    EXPECT_EQ(o.client_max_width, -1) << "not a number";
    EXPECT_EQ(o.client_min_height, 333);
    EXPECT_EQ(o.xp_round_corner, -1) << "the attribute, which is not a number, is the one read";
    EXPECT_EQ(o.dwn_bottom_height, 12) << "a number with a unit reads as its number";
    EXPECT_EQ(o.xp_caption_height, -1);
}

TEST_F(LayoutView, LookupsThatFailLogWhatIsMissingAndClearTheFlag) {
    ProgramResources resources;
    Shown shown(L"Default");
    // One flag is shared by every lookup. A failure sets it false, and no later success sets it
    // back.
    bool ok = true;
    htmlayout::dom::element root = shown.view.root_element(ok);
    EXPECT_TRUE(root.is_valid());
    EXPECT_TRUE(shown.view.find_element(L"record_button", ok, root).is_valid());
    EXPECT_TRUE(ok);
    EXPECT_FALSE(shown.view.find_element(L"no_such_button", ok, root).is_valid());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(shown.view.find_element(L"play_button", ok, root).is_valid());
    EXPECT_FALSE(ok) << "a later lookup that succeeds never sets the flag again";

    PageView empty(L"none");
    // The second view is a child of shown.parent, so it is destroyed along with Shown.
    empty.CreateEx(0, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, shown.parent, nullptr);
    EXPECT_FALSE(empty.loaded);
    bool ok2 = true;
    EXPECT_FALSE(empty.root_element(ok2).is_valid());
    EXPECT_FALSE(ok2);
    EXPECT_FALSE(empty.find_element(L"msg", ok2, nullptr).is_valid());
    // With no page loaded, the page name in the log is empty, hence lines beginning " :: dom". A
    // null root still logs the id that was asked for.
    EXPECT_EQ(log_messages(log), (std::vector<std::string>{"Default.htm :: dom ( id:no_such_button ) = nullptr",
                                                           " :: dom ( root ) = nullptr", " :: dom ( id:msg ) = nullptr"}));
}

TEST(PageData, ResKvAddressesNameTheProgramsResources) {
    const std::string page = "<html></html>", image = "\x89PNG....", dotted = "a.b";
    // The "empty" entry shares the image bytes but with size 0, to test a resource that exists yet
    // has nothing to read.
    const win32::EmbeddedResource entries[] = {
        {L"STYLES", RT_HTML, reinterpret_cast<const unsigned char*>(page.data()), page.size()},
        {L"xpframe", L"PNG", reinterpret_cast<const unsigned char*>(image.data()), image.size()},
        {L"a.b", L"PNG", reinterpret_cast<const unsigned char*>(dotted.data()), dotted.size()},
        {L"empty", L"PNG", reinterpret_cast<const unsigned char*>(image.data()), 0},
    };
    const win32::ResourceTable table{entries, 4, nullptr, 0};
    HMODULE module = win32::make_resource_module(table);
    struct Case {
        const wchar_t* address;
        LRESULT answer;
        const std::string* bytes;  // null: nothing served
    };
    // Seven characters of scheme plus 260 x's push "STYLES" past the point where the name is cut,
    // so no entry matches even though STYLES exists.
    const std::wstring long_address = L"res-kv:" + std::wstring(260, L'x') + L"STYLES";
    const Case cases[] = {
        {L"res-kv:STYLES", LOAD_OK, &page},              // no point: a page or style sheet
        {L"res-kv:STYLES.HTML", LOAD_OK, &page},         // "HTML" in any case is one too
        {L"res-kv:styles.html", LOAD_OK, &page},
        {L"res-kv:xpframe.png", LOAD_OK, &image},        // names and types without regard to case
        {L"res-kv:XPFRAME.PNG", LOAD_OK, &image},
        {L"res-kv:a.b.png", LOAD_OK, &dotted},           // the last point ends the name
        {L"res-kv:xpframe.gif", LOAD_OK, nullptr},       // missing: left to the engine
        {L"res-kv:missing", LOAD_OK, nullptr},
        {L"res-kv:empty.png", LOAD_DISCARD, nullptr},    // there, but nothing to read: dropped
        {L"http://example.com/x.png", LOAD_OK, nullptr}, // other schemes: the engine's
        {L"file:///tmp/STYLES", LOAD_OK, nullptr},
        {L"", LOAD_DISCARD, nullptr},
        {nullptr, LOAD_DISCARD, nullptr},
        {long_address.c_str(), LOAD_OK, nullptr},        // cut before the name's end
    };
    for (const Case& c : cases) {
        PageData d = find_page_data(module, c.address);
        // Labels are cut to 40 characters so the long address does not flood the failure output.
        const std::string label = c.address ? win32::to_utf8(c.address).substr(0, 40) : "(null)";
        EXPECT_EQ(d.answer, c.answer) << label;
        if (c.bytes == nullptr) {
            EXPECT_EQ(d.data, nullptr) << label;
        } else {
            ASSERT_NE(d.data, nullptr) << label;
            // Compares exactly size bytes, so a served block that is too long or too short fails.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data), d.size), *c.bytes) << label;
        }
    }
}
