/*
 * Implements the main frame: it creates its view, sizes and places itself from the page's layout
 * values and the saved position, and replaces the system's non-client handling with its own.
 * OnCreate creates the view, computes the starting size, positions the window through
 * initial_window_position and binds the view to the controller. OnDestroy writes the restored
 * position back to the settings. OnSize, OnGetMinMaxInfo, OnNcHitTest and OnSetCursor read the
 * layout getters, so changing a default or a page value moves all of them together. The destructor
 * releases the controller in its body, before the view member is destroyed.
 */
#include "ui/main_frame.h"

#include <algorithm>
#include <string>

#include "app/app_controller.h"
#include "app/settings_manager.h"
#include "common/conversions.h"
#include "platform/win32/region.h"

namespace {

constexpr WORD frame_resource = 128;

// Layout values for what the page does not give.
constexpr int default_width = 500;
constexpr int default_height = 500;
constexpr int default_frame_delta = 8;
constexpr int default_caption_height = 32;
constexpr int default_corner_radius = 9;

// Any value of zero or below counts as not given: given_or(0, 500) gives 500, given_or(-3, 32)
// gives 32, and given_or(620, 500) gives 620.
int given_or(int value, int fallback) { return value > 0 ? value : fallback; }

}  // namespace

POINT initial_window_position(int saved_x, int saved_y, int width, int height, int screen_width, int screen_height) {
    // A screen of zero width or height leaves nothing to centre on or clamp against, so the window
    // opens at the origin.
    if (screen_width == 0 || screen_height == 0) return POINT{0, 0};
    // Only both coordinates equal to the marker mean the position was never saved. A single marked
    // coordinate goes through the clamp below, where a negative value becomes 0. Centring example:
    // a screen 1920 wide and a window 516 wide give x = 702.
    if (saved_x == main_settings::no_position && saved_y == main_settings::no_position)
        return POINT{(screen_width - width) / 2, (screen_height - height) / 2};
    // A place beyond the screen (a monitor that is gone, a hand-edited file with any number in
    // it) is brought back as far as the window must come to be whole on the screen; wide
    // arithmetic, since a saved value may be as large as an int goes.
    auto fit = [](int saved, int size, int screen) {
        // last is the greatest coordinate at which the window still ends on the screen, or 0 when
        // the window is larger than the screen. Example: screen 1920 and width 516 give last 1404;
        // a saved 5000 becomes 1404 and a saved -40 becomes 0.
        const long long last = std::max(0LL, static_cast<long long>(screen) - size);
        return static_cast<LONG>(std::clamp(static_cast<long long>(saved), 0LL, last));
    };
    return POINT{fit(saved_x, width, screen_width), fit(saved_y, height, screen_height)};
}

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_SETFOCUS()
ON_WM_ERASEBKGND()
ON_WM_SIZE()
ON_WM_GETMINMAXINFO()
ON_WM_NCHITTEST()
ON_WM_NCLBUTTONDOWN()
ON_WM_SETCURSOR()
ON_WM_NCCALCSIZE()
ON_WM_NCPAINT()
ON_WM_NCACTIVATE()
END_MESSAGE_MAP()

CMainFrame::CMainFrame() : CMainFrame(std::make_unique<app_controller>()) {}

CMainFrame::CMainFrame(std::unique_ptr<app_core> controller) : controller_(std::move(controller)) {
    // The icon is kept for the window's lifetime and set as both the large and the small icon in
    // OnCreate.
    icon_ = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(frame_resource));
}

CMainFrame::~CMainFrame() {
    // The controller goes before the view its callbacks reach.
    controller_.reset();
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
    // Static locals mean the name is built and the class registered on the first call only; later
    // frames reuse the stored class name. A null result from that first registration is also kept,
    // so every later creation returns FALSE as well.
    static const std::wstring name = L"Karvelin." + std::wstring(product_name) + L".Frame";
    // A copy of the framework's frame class under the program's own name, with its icon.
    static LPCWSTR registered =
        register_class_copy(cs.lpszClass, name.c_str(), LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(frame_resource)));
    if (registered == nullptr) return FALSE;
    cs.lpszClass = registered;
    // With no extended style, no menu and no caption style, the whole window becomes client area
    // (see OnNcCalcSize), and the page draws its own caption.
    cs.dwExStyle = 0;
    cs.hMenu = nullptr;
    cs.style &= ~static_cast<LONG>(WS_CAPTION);
    return TRUE;
}

// max_width falls back to the same default as min_width. Without page values the frame therefore
// has a fixed width of 500 + 2 × 8 = 516.
int CMainFrame::min_width() const { return given_or(view_.client_min_width, default_width); }
int CMainFrame::max_width() const { return given_or(view_.client_max_width, default_width); }
int CMainFrame::min_height() const { return given_or(view_.client_min_height, default_height); }
int CMainFrame::frame_delta() const { return given_or(view_.xp_frame_delta, default_frame_delta); }
int CMainFrame::caption_height() const { return given_or(view_.xp_caption_height, default_caption_height); }
int CMainFrame::corner_radius() const { return given_or(view_.xp_round_corner, default_corner_radius); }

BOOL CMainFrame::OnCmdMsg(UINT id, int code, void* extra, void* handler_info) {
    // The view gets the first chance at every command, so its handlers take precedence over the
    // frame's.
    if (view_.OnCmdMsg(id, code, extra, handler_info)) return TRUE;
    return CFrameWnd::OnCmdMsg(id, code, extra, handler_info);
}

int CMainFrame::OnCreate(LPCREATESTRUCT cs) {
    // The view is created as the first pane; a failed creation returns -1, which makes the
    // window's creation fail.
    if (CFrameWnd::OnCreate(cs) == -1) return -1;
    if (!view_.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, CRect(), this, AFX_IDW_PANE_FIRST))
        return -1;
    view_.DragAcceptFiles(TRUE);

    // The frame starts at its minimum size: with the defaults that is 500 + 2 × 8 = 516 wide by
    // 500 high. Only the width gets a border band on each side.
    const int width = min_width() + 2 * frame_delta();
    const int height = min_height();
    const main_settings& settings = main_settings::instance();
    const POINT at = initial_window_position(settings.winx, settings.winy, width, height,
                                             GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));
    // SWP_FRAMECHANGED makes the system recompute the non-client area after the style change made
    // in PreCreateWindow, so the empty OnNcCalcSize takes effect at once.
    SetWindowPos(nullptr, at.x, at.y, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);

    view_.composited = false;
    HTMLayoutSetMediaType(view_.m_hWnd, L"screen");
    HTMLayoutSetOption(view_.m_hWnd, HTMLAYOUT_TRANSPARENT_WINDOW, FALSE);
    SetIcon(icon_, TRUE);
    SetIcon(icon_, FALSE);
    // Binding comes last, after the page options are set; a false result fails the creation.
    return view_.bind_controller(controller_.get()) ? 0 : -1;
}

void CMainFrame::OnDestroy() {
    // The place the window has when it is neither minimised nor maximised: a window closed while
    // minimised opens where the user last saw it. The placement is in workspace coordinates.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(WINDOWPLACEMENT);
    RECT r{};
    if (GetWindowPlacement(m_hWnd, &placement)) {
        // The normal position is relative to the primary monitor's work area, so adding that
        // area's origin turns it into screen coordinates. For example, a taskbar 40 pixels high on
        // the top edge moves the saved y down by 40.
        MONITORINFO primary{sizeof(MONITORINFO), {}, {}, 0};
        GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary);
        r = placement.rcNormalPosition;
        OffsetRect(&r, primary.rcWork.left, primary.rcWork.top);
    } else {
        // Without a placement, the current window rectangle is stored instead.
        GetWindowRect(&r);
    }
    main_settings& settings = main_settings::instance();
    settings.winx = r.left;
    settings.winy = r.top;
    // The standard destroy handling runs only after the position has been stored.
    Default();
}

void CMainFrame::OnSetFocus(CWnd*) {
    if (view_.m_hWnd != nullptr) view_.SetFocus();
}

void CMainFrame::OnSize(UINT type, int cx, int cy) {
    CFrameWnd::OnSize(type, cx, cy);
    RECT window{};
    GetWindowRect(&window);
    const bool maximised = IsZoomed() != FALSE;
    // The view gets the maximised flag, 1 or 0, by a posted message, which it handles after this
    // one returns.
    if (view_.m_hWnd != nullptr) view_.PostMessage(WM_SYSBOXES_POSITION, maximised ? 1 : 0, 0);
    HRGN region;
    if (maximised) {
        // The work area, only as wide as the page and its borders.
        MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
        GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &info);
        RECT r = info.rcWork;
        // Maximised, the region is cut to the page's maximum width plus its borders: 516 pixels
        // with the defaults. Offsetting by the window's origin makes the region window-relative. A
        // window maximised at -8,-8 on a work area starting at 0,0 gets a region starting at 8,8,
        // which hides the border band.
        r.right = r.left + max_width() + 2 * frame_delta();
        OffsetRect(&r, -window.left, -window.top);
        region = CreateRectRgnIndirect(&r);
    } else {
        // One pixel is added to the width and the height so that the rounded region reaches the
        // window's right and bottom edges. The same radius is used for both axes of the corner
        // ellipse.
        region = CreateRoundRectRgn(0, 0, window.right - window.left + 1, window.bottom - window.top + 1, corner_radius(),
                                    corner_radius());
    }
    // An equal region is not given again: that would repaint the whole window for nothing.
    HRGN current = CreateRectRgn(0, 0, 0, 0);
    // An equal region is deleted here; otherwise SetWindowRgn takes ownership of it. A window with
    // no region yet makes GetWindowRgn return ERROR_REGION, which also leads to SetWindowRgn.
    if (GetWindowRgn(m_hWnd, current) != ERROR_REGION && EqualRgn(current, region)) DeleteObject(region);
    else SetWindowRgn(m_hWnd, region, TRUE);
    DeleteObject(current);
}

void CMainFrame::OnGetMinMaxInfo(MINMAXINFO* info) {
    MONITORINFO monitor{sizeof(MONITORINFO), {}, {}, 0};
    GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
    // Maximised, the window starts frame_delta pixels before the monitor's edge, so its border
    // band lies off screen, and the height gets 2 × frame_delta back. With the defaults, a work
    // area 1040 high gives a maximum height of 1056.
    info->ptMaxPosition = POINT{-frame_delta(), -frame_delta()};
    info->ptMinTrackSize = POINT{min_width() + 2 * frame_delta(), min_height()};
    info->ptMaxTrackSize =
        POINT{max_width() + 2 * frame_delta(), monitor.rcWork.bottom - monitor.rcWork.top + 2 * frame_delta()};
    Default();
}

LRESULT CMainFrame::OnNcHitTest(CPoint point) {
    // The whole window is client area, so client coordinates are also window-relative, which is
    // what frame_hit_test is given.
    ScreenToClient(&point);
    RECT window{};
    GetWindowRect(&window);
    return frame_hit_test(point, window.right - window.left, window.bottom - window.top, frame_delta(), caption_height());
}

void CMainFrame::OnNcLButtonDown(UINT hit, CPoint point) {
    WPARAM command = 0;
    // Each border hit code becomes SC_SIZE plus the matching WMSZ edge, the form in which
    // WM_SYSCOMMAND starts sizing from that edge.
    switch (hit) {
    case HTLEFT: command = SC_SIZE + WMSZ_LEFT; break;
    case HTRIGHT: command = SC_SIZE + WMSZ_RIGHT; break;
    case HTTOP: command = SC_SIZE + WMSZ_TOP; break;
    case HTTOPLEFT: command = SC_SIZE + WMSZ_TOPLEFT; break;
    case HTTOPRIGHT: command = SC_SIZE + WMSZ_TOPRIGHT; break;
    case HTBOTTOM: command = SC_SIZE + WMSZ_BOTTOM; break;
    case HTBOTTOMLEFT: command = SC_SIZE + WMSZ_BOTTOMLEFT; break;
    case HTBOTTOMRIGHT: command = SC_SIZE + WMSZ_BOTTOMRIGHT; break;
    case HTSYSMENU: command = SC_MOUSEMENU; break;
    default: break;
    }
    // The caption (moved by the default handling) and everything while maximised.
    if (command == 0 || IsZoomed()) {
        Default();
        return;
    }
    // The WORD casts put each coordinate into 16 bits of lParam. A negative coordinate, on a
    // monitor left of or above the primary one, keeps its two's-complement form.
    SendMessage(WM_SYSCOMMAND, command, MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y)));
}

BOOL CMainFrame::OnSetCursor(CWnd* window, UINT hit, UINT message) {
    // A maximised frame cannot be sized, so it uses the standard cursors.
    if (IsZoomed()) return CFrameWnd::OnSetCursor(window, hit, message);
    // Returning FALSE leaves the cursor to the child window the pointer is over.
    if (window != nullptr && window != this) return FALSE;
    LPCWSTR cursor = nullptr;
    switch (hit) {
    case HTLEFT:
    case HTRIGHT: cursor = IDC_SIZEWE; break;
    case HTTOP:
    case HTBOTTOM: cursor = IDC_SIZENS; break;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT: cursor = IDC_SIZENWSE; break;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT: cursor = IDC_SIZENESW; break;
    default: break;
    }
    if (cursor != nullptr) SetCursor(LoadCursorW(nullptr, cursor));
    else CFrameWnd::OnSetCursor(window, hit, message);
    // TRUE ends cursor processing in both cases, including when the base class chose the cursor.
    return TRUE;
}
