// The page view template: a child window whose whole client area the page engine renders from
// one of the program's pages (an RT_HTML resource). CLayoutView<T> gives its views (T: the main
// view, the message box's, the settings dialog's) the window class, the engine's handling of
// every window message, the loading of the page with the eight layout values its style sheet
// declares for the frame around it, element lookups that log what is missing, the hit test that
// lets the frame be dragged and sized through the page's caption band and border, the place of
// the page's system buttons, and the pages' "res-kv:" resources.
//
// A view names its page and what the log says when the page cannot be loaded (page_resource,
// page_load_failure); its WM_CREATE installs the engine's callback and the view's own event
// handler, loads the page and lets the view finish (on_page_loaded). A view registers a window
// class of its own name by naming it (window_class_name). Everything runs on the UI thread.
#pragma once

#include <string>

#include "common/logging.h"
#include "platform/htmlayout/htmlayout.h"
#include "platform/htmlayout/sdk/behavior.h"
#include "platform/htmlayout/sdk/dom_element.h"
#include "platform/mfc/afxwin.h"

// Posted by a frame on every change of its size; wParam 1 when it is maximised, else 0.
inline constexpr UINT WM_SYSBOXES_POSITION = WM_USER + 16;
// A message that a page view answers with 0 itself, unless the engine takes it: neither the view's
// message map nor the default window procedure sees it.
inline constexpr UINT WM_VIEW_SWALLOWED = WM_USER + 100;

// What a view answers for a page's load-data request: the notification's result (LOAD_OK: the
// engine goes on by itself; LOAD_DISCARD: the request is dropped) and, for one of the program's
// resources, its bytes.
struct PageData {
    LRESULT answer;
    LPCBYTE data;
    DWORD size;
};

// "res-kv:NAME.TYPE" is the resource NAME of type TYPE in `module` (the last point ends the name;
// no point, or the type "HTML" in any case, is an RT_HTML page or style sheet). Another address,
// and a resource that does not exist, are left to the engine; an empty address, and a resource
// that exists but cannot be read, are dropped. Addresses are cut at 259 characters.
PageData find_page_data(HMODULE module, LPCWSTR address);
// Serves a load-data request of the view's page from the program's resources.
LRESULT load_resource_data(HWND view, LPCWSTR address);

// The hit test of a frame whose page draws its caption band and borders, for a point in window
// coordinates: sizing borders `border` wide round a window of the given size (none for 0), the
// caption band `caption_height` high at the top.
LRESULT frame_hit_test(POINT point, int width, int height, int border, int caption_height);
// The same for a dialog's frame without sizing borders, at a screen point (WM_NCHITTEST).
LRESULT dialog_hit_test(HWND dialog, POINT screen, int caption_height);

// A copy of the window class `base` of the program's instance under the name `name` (a text that
// lives as long as the process), with `icon` when one is given; the name, or null when `base` is
// unknown or the copy cannot be registered.
LPCWSTR register_class_copy(LPCWSTR base, LPCWSTR name, HICON icon = nullptr);

namespace layout_view_detail {

// "PAGE :: dom ( WHAT ) = nullptr".
void log_missing_element(const std::wstring& page_name, const std::wstring& what);

}  // namespace layout_view_detail

template <class T>
class CLayoutView : public CWnd, public htmlayout::event_handler {
public:
    CLayoutView() : htmlayout::event_handler(HANDLE_ALL) {}

    BOOL PreCreateWindow(CREATESTRUCT& cs) override {
        if (!CWnd::PreCreateWindow(cs)) return FALSE;
        cs.style &= ~static_cast<LONG>(WS_BORDER);
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, LoadCursorW(nullptr, IDC_ARROW));
        if (T::window_class_name == nullptr) return TRUE;
        // Registered once per process; a registration that failed fails every later creation.
        static const LPCWSTR own_class = register_class_copy(cs.lpszClass, T::window_class_name);
        if (own_class == nullptr) return FALSE;
        cs.lpszClass = own_class;
        return TRUE;
    }

    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
        if (!composited && message == WM_SIZE) {
            HELEMENT root = nullptr;
            if (HTMLayoutGetRootElement(m_hWnd, &root) == HLDOM_OK && root != nullptr)
                HTMLayoutUpdateElementEx(root, MEASURE_DEEP);
        }
        BOOL handled = FALSE;
        LRESULT result = HTMLayoutProcND(m_hWnd, message, wparam, lparam, &handled);
        if (handled) return result;
        if (message == WM_VIEW_SWALLOWED) return 0;
        return CWnd::WindowProc(message, wparam, lparam);
    }

    // Loads the page `name` and reads its layout values; false when the page could not be loaded.
    BOOL LoadHtmlResource(LPCWSTR name) {
        HINSTANCE instance = AfxGetInstanceHandle();
        HRSRC found = FindResourceW(instance, name, RT_HTML);
        HGLOBAL loaded = found != nullptr ? LoadResource(instance, found) : nullptr;
        auto* bytes = loaded != nullptr ? static_cast<LPCBYTE>(LockResource(loaded)) : nullptr;
        DWORD size = found != nullptr ? SizeofResource(instance, found) : 0;
        if (bytes == nullptr || size == 0 || !HTMLayoutLoadHtml(m_hWnd, bytes, size)) return FALSE;
        page_name = CString(name) + L".htm";
        hit_test_reported_ = false;
        bool ok = true;
        htmlayout::dom::element root = root_element(ok);
        if (root.is_valid()) {
            client_min_width = htmlayout::get_int_attribute(root, "-client_min_width", -1);
            client_max_width = htmlayout::get_int_attribute(root, "-client_max_width", -1);
            client_min_height = htmlayout::get_int_attribute(root, "-client_min_height", -1);
            client_max_height = htmlayout::get_int_attribute(root, "-client_max_height", -1);
            xp_frame_delta = htmlayout::get_int_attribute(root, "-xp_frame_delta", -1);
            xp_caption_height = htmlayout::get_int_attribute(root, "-xp_caption_height", -1);
            xp_round_corner = htmlayout::get_int_attribute(root, "-xp_round_corner", -1);
            dwn_bottom_height = htmlayout::get_int_attribute(root, "-dwn_bottom_height", -1);
        }
        return TRUE;
    }

    // The page's root element, or none (logged, and `ok` cleared).
    htmlayout::dom::element root_element(bool& ok) {
        htmlayout::dom::element root = htmlayout::dom::element::root_element(m_hWnd);
        if (!root.is_valid()) missing(L"root", ok);
        return root;
    }

    // The first element under `root` whose "id" is `id`, or none (logged, and `ok` cleared).
    htmlayout::dom::element find_element(const wchar_t* id, bool& ok, HELEMENT root) {
        htmlayout::dom::element found;
        if (root != nullptr) found = htmlayout::dom::element(root).find_by_id(id);
        if (!found.is_valid()) missing(std::wstring(L"id:") + id, ok);
        return found;
    }

    // The engine's notifications that a view answers itself; a view with hosted windows (one
    // per <widget>) declares its own, public, under these names.
    LRESULT on_create_control(NMHL_CREATE_CONTROL&) { return 0; }
    LRESULT on_destroy_control(NMHL_DESTROY_CONTROL&) { return 0; }

    // The frame's layout values from the page's root element (its attribute "client_min_width"
    // over the style property "-client_min_width"); -1 where the page gives none.
    int client_min_width = -1;
    int client_max_width = -1;
    int client_min_height = -1;
    int client_max_height = -1;
    int xp_frame_delta = -1;
    int xp_caption_height = -1;
    int xp_round_corner = -1;
    int dwn_bottom_height = -1;
    // Set by the owner when it has extended its frame into the page with desktop composition:
    // the page then takes the whole window and the hit test is left to the default.
    bool composited = false;

    // What a view names (each hides these): its window class's own name, when it has one; its page
    // and the log line for a page that cannot be loaded, when the template loads the page.
    static constexpr const wchar_t* window_class_name = nullptr;
    static constexpr const wchar_t* page_resource = nullptr;
    static constexpr const wchar_t* page_load_failure = nullptr;

protected:
    // The view's page, loaded once the engine's callback and the view's handler are in place; a
    // page that cannot be loaded is logged and fails the window's creation. Then the view's own
    // steps (on_page_loaded), whose answer is the creation's.
    int OnCreate(LPCREATESTRUCT cs) {
        if (CWnd::OnCreate(cs) == -1) return -1;
        attach_page_handlers();
        if (T::page_resource == nullptr) return 0;
        if (!LoadHtmlResource(T::page_resource)) {
            write_log(T::page_load_failure);
            return -1;
        }
        return static_cast<T*>(this)->on_page_loaded();
    }
    int on_page_loaded() { return 0; }

    // The engine's callback and this view's own handler for every event group.
    void attach_page_handlers() {
        HTMLayoutSetCallback(m_hWnd, &CLayoutView::notify, this);
        HTMLayoutWindowAttachEventHandler(m_hWnd, htmlayout::element_proc, static_cast<htmlayout::event_handler*>(this),
                                          HANDLE_ALL);
    }

    BOOL OnEraseBkgnd(HDC) { return TRUE; }

    // Over the body's content and the system buttons the view is the client; elsewhere (the
    // caption band, the border) the frame beneath gets the hit test.
    LRESULT OnNcHitTest(CPoint point) {
        if (composited || xp_caption_height == -1) return Default();
        // Mouse moves come without end: a page that lacks these elements is logged once.
        quiet_lookups_ = hit_test_reported_;
        bool ok = true;
        htmlayout::dom::element root = root_element(ok);
        htmlayout::dom::element body;
        if (root.is_valid()) body = root.find_first("body");
        if (!body.is_valid()) missing(L"body", ok);
        htmlayout::dom::element boxes = find_element(L"sys_boxes", ok, root);
        quiet_lookups_ = false;
        if (!ok) {
            hit_test_reported_ = true;
            return Default();
        }
        ScreenToClient(&point);
        RECT body_box{}, boxes_box{};
        HTMLayoutGetElementLocation(body, &body_box, ROOT_RELATIVE | CONTENT_BOX);
        HTMLayoutGetElementLocation(boxes, &boxes_box, ROOT_RELATIVE | CONTENT_BOX);
        return ::PtInRect(&body_box, point) || ::PtInRect(&boxes_box, point) ? HTCLIENT : HTTRANSPARENT;
    }

    // A maximised frame has no border: the system buttons move up into its place.
    LRESULT OnSysBoxesPosition(WPARAM maximised, LPARAM) {
        bool ok = true;
        htmlayout::dom::element root = root_element(ok);
        htmlayout::dom::element boxes = find_element(L"sys_boxes", ok, root);
        if (ok && xp_frame_delta > 0)
            boxes.set_style_attribute("top", maximised != 0 ? std::to_wstring(xp_frame_delta - 1).c_str() : L"0");
        return 0;
    }

    // What the page's close box does in a dialog: the frame's close command, as the system's
    // close box sends it (the dialog ends as cancelled).
    void close_frame() {
        if (CWnd* frame = GetParent()) frame->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    // What the page's OK and Cancel buttons do in a dialog: it ends with `result`. Nothing for a
    // view whose frame is no dialog.
    void end_dialog(int result) {
        if (auto* dialog = dynamic_cast<CDialog*>(GetParent())) dialog->EndDialog(result);
    }

    // The loaded page's resource name and ".htm", for the log.
    CString page_name;

    DECLARE_MESSAGE_MAP()

private:
    static LRESULT notify(UINT, WPARAM, LPARAM lparam, LPVOID param) {
        T* view = static_cast<T*>(static_cast<CLayoutView*>(param));
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        switch (header->code) {
        case HLN_CREATE_CONTROL: return view->on_create_control(*reinterpret_cast<NMHL_CREATE_CONTROL*>(header));
        case HLN_LOAD_DATA: return load_resource_data(view->m_hWnd, reinterpret_cast<NMHL_LOAD_DATA*>(header)->uri);
        case HLN_DESTROY_CONTROL: return view->on_destroy_control(*reinterpret_cast<NMHL_DESTROY_CONTROL*>(header));
        case HLN_ATTACH_BEHAVIOR: return htmlayout::on_attach_behavior(*reinterpret_cast<NMHL_ATTACH_BEHAVIOR*>(header));
        default: return 0;
        }
    }

    void missing(const std::wstring& what, bool& ok) {
        if (!quiet_lookups_) layout_view_detail::log_missing_element(page_name.str(), what);
        ok = false;
    }

    bool hit_test_reported_ = false;
    bool quiet_lookups_ = false;
};

BEGIN_TEMPLATE_MESSAGE_MAP(CLayoutView, T, CWnd)
ON_WM_CREATE()
ON_WM_ERASEBKGND()
ON_WM_NCHITTEST()
ON_MESSAGE(WM_SYSBOXES_POSITION, OnSysBoxesPosition)
END_MESSAGE_MAP()
