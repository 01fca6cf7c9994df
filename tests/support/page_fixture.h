// A page engine view in a window of the loop, for the engine's tests: it serves load-data requests
// from a map, answers attach-behavior and create-control notifications from tables, and records
// what handlers see.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <cairo.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/htmlayout/dom.h"
#include "platform/htmlayout/htmlayout.h"
#include "platform/win32/clock.h"
#include "platform/win32/text.h"
#include "platform/win32/window.h"
#include "tests/support/message_pump.h"
#include "tests/support/program_resources.h"

namespace testing_support {

// Paints a view's whole client area into a new image surface (the caller destroys it).
inline cairo_surface_t* paint_view(HWND view) {
    RECT client{};
    GetClientRect(view, &client);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, client.right, client.bottom);
    cairo_t* cr = cairo_create(s);
    HTMLayoutPaint(view, cr, nullptr, nullptr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

class PageWindow {
public:
    // Served for load-data requests (by address), through HTMLayoutDataReady.
    std::map<std::string, std::string> resources;
    std::vector<std::string> requested;
    // Behaviors by name for attach-behavior notifications: procedure, tag, mask.
    struct Behavior {
        ElementEventProc proc;
        LPVOID tag;
        UINT mask;
    };
    std::map<std::string, Behavior> behaviors;
    std::vector<std::string> behaviors_asked;
    // When set, answers attach-behavior notifications instead of the table.
    std::function<LRESULT(NMHL_ATTACH_BEHAVIOR&)> attach_behavior;
    // Child windows made for create-control notifications, by the element's "type".
    std::vector<std::pair<std::string, HWND>> controls_created;
    std::vector<std::string> controls_destroyed;
    bool make_controls = false;
    // Serve "res-kv:NAME.TYPE" from the program's embedded resources.
    bool program_resources = false;

    explicit PageWindow(int width = 400, int height = 300) {
        hwnd_ = CreateWindowExW(0, window_class(), L"page", WS_VISIBLE, 0, 0, width, height, nullptr, nullptr, nullptr,
                                nullptr);
        HTMLayoutSetCallback(hwnd_, notify, this);
    }
    ~PageWindow() {
        if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
        win32::reset_thread_messages();
    }
    PageWindow(const PageWindow&) = delete;
    PageWindow& operator=(const PageWindow&) = delete;

    HWND hwnd() const { return hwnd_; }

    // The page of an RT_HTML resource of the program ("Default", "SettingBox", "messagebox").
    bool load_program_page(const std::string& name) {
        program_resources = true;
        std::string page = program_resource(name, "HTML");
        return !page.empty() && load(page);
    }

    bool load(const std::string& html) {
        return HTMLayoutLoadHtml(hwnd_, reinterpret_cast<LPCBYTE>(html.data()), static_cast<DWORD>(html.size())) != 0;
    }

    HELEMENT root() const {
        HELEMENT r = nullptr;
        HTMLayoutGetRootElement(hwnd_, &r);
        return r;
    }

    HELEMENT by_id(const std::string& id) const {
        HELEMENT found = nullptr;
        std::wstring wide(id.begin(), id.end());
        HTMLayoutVisitElements(
            root(), nullptr, "id", wide.c_str(),
            [](HELEMENT he, LPVOID p) -> BOOL {
                *static_cast<HELEMENT*>(p) = he;
                return TRUE;
            },
            &found, 0);
        return found;
    }

    // The first element that matches the selector, or null.
    HELEMENT first(const char* selector) const { return first_in(hwnd_, selector); }

    // The first element of a view's page that matches the selector, or null.
    static HELEMENT first_in(HWND view, const char* selector) {
        HELEMENT root = nullptr, found = nullptr;
        HTMLayoutGetRootElement(view, &root);
        if (root == nullptr) return nullptr;
        HTMLayoutSelectElements(
            root, selector,
            [](HELEMENT he, LPVOID p) -> BOOL {
                *static_cast<HELEMENT*>(p) = he;
                return TRUE;
            },
            &found);
        return found;
    }

    static std::string attribute(HELEMENT he, const char* name) {
        LPCWSTR v = nullptr;
        HTMLayoutGetAttributeByName(he, name, &v);
        return v ? narrow(v) : std::string("(none)");
    }

    static std::string style(HELEMENT he, const char* name) {
        LPCWSTR v = nullptr;
        HTMLayoutGetStyleAttribute(he, name, &v);
        return v ? narrow(v) : std::string("(none)");
    }

    static std::string text(HELEMENT he) {
        std::string out;
        HTMLayoutGetElementInnerTextCB(
            he, [](LPCSTR s, UINT n, LPVOID p) { static_cast<std::string*>(p)->assign(s, n); }, &out);
        return out;
    }

    static std::string id_of(HELEMENT he) {
        if (he == nullptr) return "(null)";
        LPCWSTR v = nullptr;
        HTMLayoutGetAttributeByName(he, "id", &v);
        if (v) return narrow(v);
        LPCSTR tag = nullptr;
        HTMLayoutGetElementType(he, &tag);
        return tag ? tag : "?";
    }

    static RECT location(HELEMENT he, UINT areas) {
        RECT r{};
        HTMLayoutGetElementLocation(he, &r, areas);
        return r;
    }

    static UINT states(HELEMENT he) {
        UINT s = 0;
        HTMLayoutGetElementState(he, &s);
        return s;
    }

    static bool visible(HELEMENT he) {
        BOOL v = FALSE;
        HTMLayoutIsElementVisible(he, &v);
        return v != FALSE;
    }

    // A control's value read as an integer (T_INT or T_BOOL), or `fallback`.
    static int int_value(HELEMENT he, int fallback = -1) {
        VALUE v;
        ValueInit(&v);
        HTMLayoutControlGetValue(he, &v);
        INT n = 0;
        int out = ValueIntData(&v, &n) == HV_OK ? n : fallback;
        ValueClear(&v);
        return out;
    }

    static void set_int_value(HELEMENT he, int n, UINT type = T_INT) {
        VALUE v;
        ValueInit(&v);
        ValueIntDataSet(&v, n, type, 0);
        HTMLayoutControlSetValue(he, &v);
        ValueClear(&v);
    }

    // The value-changed notice that the program sends a control after setting it.
    static void tell_changed(HELEMENT he) {
        BOOL handled = FALSE;
        HTMLayoutSendEvent(he, BUTTON_STATE_CHANGED, he, 0, &handled);
    }

    // Mouse messages straight to the view, in its client coordinates.
    void mouse(UINT message, int x, int y, WPARAM keys = 0) {
        SendMessageW(hwnd_, message, keys, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    }
    void click(int x, int y) {
        mouse(WM_MOUSEMOVE, x, y);
        mouse(WM_LBUTTONDOWN, x, y, MK_LBUTTON);
        mouse(WM_LBUTTONUP, x, y);
    }
    // A click in the middle of an element's border box.
    void click(HELEMENT he) {
        RECT r = location(he, VIEW_RELATIVE | BORDER_BOX);
        click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    void key(UINT virtual_key) {
        SendMessageW(hwnd_, WM_KEYDOWN, virtual_key, 0);
        SendMessageW(hwnd_, WM_KEYUP, virtual_key, 0);
    }

    // Paints the whole view into a new image surface (the caller destroys it).
    cairo_surface_t* paint() const { return paint_view(hwnd_); }

    static std::string narrow(const wchar_t* w) { return win32::to_utf8(w); }

private:
    static LPCWSTR window_class() {
        static const LPCWSTR name = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                BOOL handled = FALSE;
                LRESULT r = HTMLayoutProcND(h, m, w, l, &handled);
                return handled ? r : DefWindowProcW(h, m, w, l);
            };
            wc.lpszClassName = L"DorvexPageTestWindow";
            RegisterClassW(&wc);
            return wc.lpszClassName;
        }();
        return name;
    }

    static LRESULT notify(UINT, WPARAM, LPARAM lparam, LPVOID param) {
        auto* self = static_cast<PageWindow*>(param);
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        switch (header->code) {
        case HLN_LOAD_DATA: {
            auto* nm = reinterpret_cast<NMHL_LOAD_DATA*>(header);
            std::string uri = narrow(nm->uri);
            self->requested.push_back(uri);
            if (self->program_resources && uri.rfind("res-kv:", 0) == 0) {
                std::string bytes = program_resource_at(uri);
                if (!bytes.empty()) {
                    HTMLayoutDataReady(self->hwnd_, nm->uri, reinterpret_cast<LPCBYTE>(bytes.data()),
                                       static_cast<DWORD>(bytes.size()));
                }
                return LOAD_OK;
            }
            auto it = self->resources.find(uri);
            if (it == self->resources.end()) return LOAD_OK;
            HTMLayoutDataReady(self->hwnd_, nm->uri, reinterpret_cast<LPCBYTE>(it->second.data()),
                               static_cast<DWORD>(it->second.size()));
            return LOAD_OK;
        }
        case HLN_ATTACH_BEHAVIOR: {
            auto* nm = reinterpret_cast<NMHL_ATTACH_BEHAVIOR*>(header);
            self->behaviors_asked.push_back(nm->behaviorName);
            if (self->attach_behavior) return self->attach_behavior(*nm);
            auto it = self->behaviors.find(nm->behaviorName);
            if (it != self->behaviors.end()) {
                nm->elementProc = it->second.proc;
                nm->elementTag = it->second.tag;
                nm->elementEvents = it->second.mask;
            }
            return 0;
        }
        case HLN_CREATE_CONTROL: {
            auto* nm = reinterpret_cast<NMHL_CREATE_CONTROL*>(header);
            std::string type = attribute(nm->helement, "type");
            HWND child = nullptr;
            if (self->make_controls) {
                child = CreateWindowExW(0, window_class(), L"control", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                        nm->inHwndParent, nullptr, nullptr, nullptr);
            }
            nm->outControlHwnd = child;
            self->controls_created.emplace_back(type, child);
            return 0;
        }
        case HLN_DESTROY_CONTROL: {
            auto* nm = reinterpret_cast<NMHL_DESTROY_CONTROL*>(header);
            self->controls_destroyed.push_back(attribute(nm->helement, "type"));
            return 0;
        }
        default: return 0;
        }
    }

    HWND hwnd_;
};

// What handlers saw, one entry per call: "name:group:command", the command with "+s" in the
// sinking phase. Entries listed in answer_true make the handler answer TRUE.
struct EventLog {
    std::vector<std::string> entries;
    std::vector<std::string> answer_true;

    // The entries of one group, in order.
    std::vector<std::string> only(const std::string& group) const {
        std::vector<std::string> out;
        for (const auto& e : entries) {
            if (e.find(":" + group + ":") != std::string::npos) out.push_back(e);
        }
        return out;
    }
    void clear() { entries.clear(); }
};

// A handler writing into an EventLog under its own name; its tag is the Recorder.
struct Recorder {
    EventLog* log;
    std::string name;
    // The last behavior event's target and source, and the last mouse position.
    HELEMENT last_target = nullptr;
    HELEMENT last_source = nullptr;
    POINT last_pos{};

    static BOOL proc(LPVOID tag, HELEMENT, UINT group, LPVOID prms) {
        auto* self = static_cast<Recorder*>(tag);
        if (group == HANDLE_BEHAVIOR_EVENT) {
            self->last_target = static_cast<BEHAVIOR_EVENT_PARAMS*>(prms)->heTarget;
            self->last_source = static_cast<BEHAVIOR_EVENT_PARAMS*>(prms)->he;
        }
        if (group == HANDLE_MOUSE) self->last_pos = static_cast<MOUSE_PARAMS*>(prms)->pos;
        std::string entry = self->name + ":" + group_name(group) + ":" + command(group, prms);
        self->log->entries.push_back(entry);
        for (const auto& a : self->log->answer_true) {
            if (a == entry) return TRUE;
        }
        return FALSE;
    }

    static std::string group_name(UINT group) {
        switch (group) {
        case HANDLE_INITIALIZATION: return "init";
        case HANDLE_MOUSE: return "mouse";
        case HANDLE_KEY: return "key";
        case HANDLE_FOCUS: return "focus";
        case HANDLE_TIMER: return "timer";
        case HANDLE_SIZE: return "size";
        case HANDLE_DRAW: return "draw";
        case HANDLE_BEHAVIOR_EVENT: return "event";
        case HANDLE_METHOD_CALL: return "method";
        default: return std::to_string(group);
        }
    }

    static std::string command(UINT group, LPVOID prms) {
        UINT cmd = 0;
        switch (group) {
        case HANDLE_INITIALIZATION: cmd = static_cast<INITIALIZATION_PARAMS*>(prms)->cmd; break;
        case HANDLE_MOUSE: cmd = static_cast<MOUSE_PARAMS*>(prms)->cmd; break;
        case HANDLE_KEY: cmd = static_cast<KEY_PARAMS*>(prms)->cmd; break;
        case HANDLE_FOCUS: cmd = static_cast<FOCUS_PARAMS*>(prms)->cmd; break;
        case HANDLE_DRAW: cmd = static_cast<DRAW_PARAMS*>(prms)->cmd; break;
        case HANDLE_BEHAVIOR_EVENT: cmd = static_cast<BEHAVIOR_EVENT_PARAMS*>(prms)->cmd; break;
        case HANDLE_METHOD_CALL:
            if (static_cast<METHOD_PARAMS*>(prms)->methodID == XCALL) return static_cast<XCALL_PARAMS*>(prms)->method_name;
            return std::to_string(static_cast<METHOD_PARAMS*>(prms)->methodID);
        default: return "-";
        }
        std::string s = std::to_string(cmd & ~SINKING);
        if (cmd & SINKING) s += "+s";
        return s;
    }
};

// A page whose window handler records into `log` under the name "window".
struct RecordedPage {
    EventLog log;
    Recorder window{&log, "window"};
    PageWindow page;
    RecordedPage(const std::string& html, UINT mask) {
        page.load(html);
        HTMLayoutWindowAttachEventHandler(page.hwnd(), Recorder::proc, &window, mask);
    }
};

}  // namespace testing_support
