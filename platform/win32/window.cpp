// Window classes and window objects. See platform/win32/window.h.
#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_map>

#include "platform/win32/gdi.h"
#include "platform/win32/text.h"
#include "platform/win32/user_internal.h"

namespace win32::detail {
namespace {

struct ClassEntry {
    WNDCLASSW wc{};
    std::wstring name;  // the registered spelling; wc.lpszClassName points here
};

std::wstring fold(LPCWSTR s) { return upper_case(s ? s : L""); }

struct Table {
    std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows;
    std::uintptr_t next = 0x10010;
    std::vector<HWND> top_level;  // z-order, top first
    std::map<std::wstring, std::unique_ptr<ClassEntry>> classes;  // by folded name
    std::map<ATOM, std::wstring> atoms;
    ATOM next_atom = 0xC000;
};

Table& table() {
    static Table* t = new Table;
    return *t;
}

}  // namespace

std::mutex& table_lock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::shared_ptr<Window> find_window_locked(HWND hwnd) {
    auto it = table().windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return it == table().windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> find_window(HWND hwnd) {
    if (!hwnd) return nullptr;
    std::lock_guard<std::mutex> lk(table_lock());
    return find_window_locked(hwnd);
}

std::vector<HWND> top_level_windows() {
    std::lock_guard<std::mutex> lk(table_lock());
    return table().top_level;
}

std::vector<std::shared_ptr<Window>> thread_windows(const ThreadQueue& queue) {
    std::vector<std::shared_ptr<Window>> r;
    {
        std::lock_guard<std::mutex> lk(table_lock());
        for (auto& [h, w] : table().windows)
            if (w->queue.get() == &queue) r.push_back(w);
    }
    std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) {
        return reinterpret_cast<std::uintptr_t>(a->handle) < reinterpret_cast<std::uintptr_t>(b->handle);
    });
    return r;
}

POINT client_origin(const Window& w) {
    RECT r = screen_rect(w);
    return POINT{r.left + w.client.left, r.top + w.client.top};
}

RECT screen_rect(const Window& w) {
    RECT r = w.rect;
    if (w.parent) {
        if (auto p = find_window(w.parent)) {
            POINT o = client_origin(*p);
            OffsetRect(&r, o.x, o.y);
        }
    }
    return r;
}

void notify_host(HWND hwnd) {
    auto w = find_window(hwnd);
    if (w && !w->parent && w->queue->host) w->queue->host->top_level_changed(hwnd);
}

HWND window_to_paint(const ThreadQueue& queue, HWND filter) {
    for (auto& w : thread_windows(queue)) {
        if (!w->update || w->destroying) continue;
        if (filter && w->handle != filter) continue;
        // A hidden window keeps its invalid area until it shows.
        if (!IsWindowVisible(w->handle)) continue;
        return w->handle;
    }
    return nullptr;
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {

LONG width(const RECT& r) { return r.right - r.left; }
LONG height(const RECT& r) { return r.bottom - r.top; }

LPARAM size_lparam(const RECT& client) {
    return MAKELPARAM(static_cast<WORD>(width(client)), static_cast<WORD>(height(client)));
}

// Asks the window for its client area after its rectangle changed.
void calc_client(Window& w) {
    RECT proposed = w.rect;
    NCCALCSIZE_PARAMS params{};
    params.rgrc[0] = proposed;
    params.rgrc[1] = proposed;
    params.rgrc[2] = proposed;
    SendMessageW(w.handle, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    RECT c = params.rgrc[0];
    w.client = RECT{c.left - w.rect.left, c.top - w.rect.top, c.right - w.rect.left, c.bottom - w.rect.top};
    if (w.client.right < w.client.left) w.client.right = w.client.left;
    if (w.client.bottom < w.client.top) w.client.bottom = w.client.top;
}

WPARAM size_kind(const Window& w) {
    switch (w.show) {
        case ShowState::minimized: return SIZE_MINIMIZED;
        case ShowState::maximized: return SIZE_MAXIMIZED;
        case ShowState::normal: break;
    }
    return SIZE_RESTORED;
}

void send_size_and_move(Window& w, bool sized, bool moved) {
    // A minimised window reports an empty client area.
    if (sized) SendMessageW(w.handle, WM_SIZE, size_kind(w), w.show == ShowState::minimized ? 0 : size_lparam(w.client));
    if (moved) {
        RECT r = w.rect;
        POINT o{r.left + w.client.left, r.top + w.client.top};
        SendMessageW(w.handle, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(o.x), static_cast<WORD>(o.y)));
    }
}

// What a child window covered of its parent shows the parent again: the parent paints it.
void expose_parent(const Window& w, const RECT& covered) {
    if (w.parent && IsWindowVisible(w.parent)) InvalidateRect(w.parent, &covered, TRUE);
}

// Moves and sizes a window, with the messages that a change brings; answers whether the size changed.
bool place(Window& w, const RECT& r, bool frame_changed) {
    const bool sized = width(r) != width(w.rect) || height(r) != height(w.rect);
    const bool moved = r.left != w.rect.left || r.top != w.rect.top;
    const bool repaint = (sized || moved) && w.parent && w.visible;
    if (repaint) expose_parent(w, w.rect);
    w.rect = r;
    if (sized || frame_changed) calc_client(w);
    // The whole of the new client area: a child made empty and then placed has all of it to show.
    if (repaint) InvalidateRect(w.handle, nullptr, TRUE);
    if (w.show == ShowState::normal) w.normal_rect = w.rect;
    send_size_and_move(w, sized, moved);
    if (!w.parent) {
        if (sized) top_level_resized(w.handle);
        if (sized || moved) notify_host(w.handle);
    }
    return sized;
}

void remove_from_zorder_locked(Window& w) {
    auto& list = w.parent ? find_window_locked(w.parent)->children : table().top_level;
    list.erase(std::remove(list.begin(), list.end(), w.handle), list.end());
}

MINMAXINFO min_max_info(Window& w) {
    MINMAXINFO mm{};
    MONITORINFO mi{sizeof(MONITORINFO), {}, {}, 0};
    GetMonitorInfoW(MonitorFromWindow(w.handle, MONITOR_DEFAULTTONEAREST), &mi);
    mm.ptMaxSize = POINT{width(mi.rcWork), height(mi.rcWork)};
    mm.ptMaxPosition = POINT{0, 0};
    mm.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    mm.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    SendMessageW(w.handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    return mm;
}

struct HookEntry {
    HHOOK handle;
    HOOKPROC proc;
};
std::atomic<std::uintptr_t> next_hook{0x20010};

bool run_cbt_hooks(HWND hwnd, CREATESTRUCTW* cs) {
    auto q = current_queue();
    auto hooks = q->cbt_hooks;  // a hook may unhook itself
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        CBT_CREATEWNDW info{cs, nullptr};
        if (it->second(HCBT_CREATEWND, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&info)) != 0)
            return false;
    }
    return true;
}

// Destroys a window object that never finished its creation, or finishes a destruction.
void drop_window(HWND hwnd) {
    std::shared_ptr<Window> w;
    {
        std::lock_guard<std::mutex> lk(table_lock());
        w = find_window_locked(hwnd);
        if (!w) return;
        if (!w->parent || find_window_locked(w->parent)) remove_from_zorder_locked(*w);
        table().windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
    }
    forget_window_messages(hwnd);
    forget_window_region(hwnd);
    forget_surface(hwnd);
    auto q = w->queue;
    if (q->focus == hwnd) q->focus = nullptr;
    if (q->active == hwnd) q->active = nullptr;
    if (q->capture == hwnd) q->capture = nullptr;
}

void send_destroy(HWND hwnd) {
    auto w = find_window(hwnd);
    if (!w) return;
    SendMessageW(hwnd, WM_DESTROY, 0, 0);
    auto children = w->children;
    for (HWND c : children) {
        if (auto cw = find_window(c)) cw->destroying = true;
        send_destroy(c);
    }
}

void send_nc_destroy(HWND hwnd) {
    auto w = find_window(hwnd);
    if (!w) return;
    auto children = w->children;
    for (HWND c : children) send_nc_destroy(c);
    SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
    drop_window(hwnd);
}

// The window behind a handle, or null with ERROR_INVALID_WINDOW_HANDLE.
std::shared_ptr<Window> window_or_error(HWND hwnd) {
    auto w = find_window(hwnd);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

HCURSOR system_cursor(WORD id) { return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(0x70000 + id)); }

thread_local HCURSOR current_cursor = nullptr;

}  // namespace

namespace win32::detail {
void forget_window_messages(HWND hwnd) {
    auto w = find_window(hwnd);
    std::shared_ptr<ThreadQueue> q = w ? w->queue : current_queue();
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                    q->timers.end());
    std::lock_guard<std::mutex> lk(q->lock);
    q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                    q->posted.end());
}
}  // namespace win32::detail

// ---- Classes ----

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring key = IS_INTRESOURCE(wc->lpszClassName) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(wc->lpszClassName))
                                                          : fold(wc->lpszClassName);
    std::lock_guard<std::mutex> lk(table_lock());
    auto& t = table();
    if (t.classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto e = std::make_unique<ClassEntry>();
    e->wc = *wc;
    e->name = IS_INTRESOURCE(wc->lpszClassName) ? key : std::wstring(wc->lpszClassName);
    e->wc.lpszClassName = e->name.c_str();
    e->wc.lpszMenuName = nullptr;
    ATOM atom = t.next_atom++;
    t.atoms[atom] = key;
    t.classes[key] = std::move(e);
    return atom;
}

namespace {
// The class behind a name (or an atom written as a name).
ClassEntry* find_class_locked(LPCWSTR name) {
    auto& t = table();
    std::wstring key;
    if (IS_INTRESOURCE(name)) {
        auto it = t.atoms.find(static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name)));
        if (it == t.atoms.end()) return nullptr;
        key = it->second;
    } else {
        key = fold(name);
    }
    auto it = t.classes.find(key);
    return it == t.classes.end() ? nullptr : it->second.get();
}
}  // namespace

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
    std::lock_guard<std::mutex> lk(table_lock());
    auto* e = find_class_locked(class_name);
    if (!e) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    for (auto& [h, w] : table().windows)
        if (fold(w->class_name.c_str()) == fold(e->name.c_str())) {
            SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
            return FALSE;
        }
    std::wstring key = fold(e->name.c_str());
    for (auto it = table().atoms.begin(); it != table().atoms.end();)
        it = it->second == key ? table().atoms.erase(it) : std::next(it);
    table().classes.erase(key);
    return TRUE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR class_name, LPWNDCLASSW out) {
    if (!out || !class_name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lk(table_lock());
    auto* e = find_class_locked(class_name);
    if (!e) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *out = e->wc;
    return TRUE;
}

// ---- Creation and destruction ----

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int cx,
                     int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    auto q = current_queue();
    auto w = std::make_shared<Window>();
    {
        std::lock_guard<std::mutex> lk(table_lock());
        auto* e = class_name ? find_class_locked(class_name) : nullptr;
        if (!e) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        w->class_name = e->name;
        w->proc = e->wc.lpfnWndProc;
        w->class_style = e->wc.style;
        w->class_cursor = e->wc.hCursor;
        w->class_icon = e->wc.hIcon;
    }
    const bool child = (style & WS_CHILD) != 0;
    std::shared_ptr<Window> p;
    if (parent && parent != HWND_MESSAGE) {
        p = find_window(parent);
        if (!p) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (p->queue != q && child) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    } else if (child && parent != HWND_MESSAGE) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    w->instance = instance;
    w->style = style & ~WS_VISIBLE;
    w->ex_style = ex_style;
    w->text = window_name ? window_name : L"";
    w->queue = q;
    w->enabled = (style & WS_DISABLED) == 0;
    if (child) {
        w->parent = parent;
        w->id = reinterpret_cast<LONG_PTR>(menu);
    } else if (p) {
        // An owner is always a top-level window.
        HWND root = GetAncestor(parent, GA_ROOT);
        w->owner = root ? root : parent;
    }
    if (!child && (x == CW_USEDEFAULT || cx == CW_USEDEFAULT)) {
        MONITORINFO mi{sizeof(MONITORINFO), {}, {}, 0};
        GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
        if (x == CW_USEDEFAULT) x = mi.rcWork.left + 40, y = mi.rcWork.top + 40;
        if (cx == CW_USEDEFAULT) cx = width(mi.rcWork) * 3 / 4, cy = height(mi.rcWork) * 3 / 4;
    }
    w->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
    w->normal_rect = w->rect;
    w->client = RECT{0, 0, width(w->rect), height(w->rect)};
    HWND hwnd;
    {
        std::lock_guard<std::mutex> lk(table_lock());
        auto& t = table();
        hwnd = reinterpret_cast<HWND>(t.next);
        t.next += 2;
        w->handle = hwnd;
        t.windows.emplace(reinterpret_cast<std::uintptr_t>(hwnd), w);
        if (child)
            p->children.insert(p->children.begin(), hwnd);
        else
            t.top_level.insert(t.top_level.begin(), hwnd);
    }
    CREATESTRUCTW cs{param, instance, menu, parent, cy, cx, y, x, static_cast<LONG>(style), window_name, class_name, ex_style};
    if (!run_cbt_hooks(hwnd, &cs)) {
        drop_window(hwnd);
        return nullptr;
    }
    if (!child) {
        MINMAXINFO mm = min_max_info(*w);
        (void)mm;  // asked as Windows does; creation keeps the size it was given
    }
    w->created = true;
    if (!SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
        drop_window(hwnd);
        return nullptr;
    }
    calc_client(*w);
    if (SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!IsWindow(hwnd)) return nullptr;  // destroyed by its own creation handlers
    send_size_and_move(*w, true, true);
    if (style & WS_MAXIMIZE) ShowWindow(hwnd, SW_MAXIMIZE);
    if (style & WS_MINIMIZE) ShowWindow(hwnd, SW_MINIMIZE);
    if ((style & WS_VISIBLE) && IsWindow(hwnd)) ShowWindow(hwnd, SW_SHOW);
    if (!IsWindow(hwnd)) return nullptr;
    notify_host(hwnd);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    auto w = find_window(hwnd);
    if (!w || w->queue != current_queue()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->destroying) return TRUE;
    w->destroying = true;
    if (!w->parent && w->queue->host) w->queue->host->top_level_destroyed(hwnd);
    // Windows that it owns go first.
    for (HWND h : top_level_windows()) {
        auto o = find_window(h);
        if (o && o->owner == hwnd && !o->destroying) DestroyWindow(h);
    }
    if (w->visible) {
        w->visible = false;
        SendMessageW(hwnd, WM_SHOWWINDOW, FALSE, 0);
        expose_parent(*w, w->rect);
    }
    auto q = w->queue;
    if (q->capture && (q->capture == hwnd || IsChild(hwnd, q->capture))) ReleaseCapture();
    if (q->focus && (q->focus == hwnd || IsChild(hwnd, q->focus))) {
        q->focus = nullptr;
    }
    send_destroy(hwnd);
    send_nc_destroy(hwnd);
    return TRUE;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!proc) return 0;
    return proc(hwnd, message, wparam, lparam);
}

BOOL IsWindow(HWND hwnd) { return find_window(hwnd) != nullptr; }

HWND GetParent(HWND hwnd) {
    auto w = window_or_error(hwnd);
    if (!w) return nullptr;
    return w->parent ? w->parent : w->owner;
}

HWND GetWindow(HWND hwnd, UINT command) {
    auto w = find_window(hwnd);
    if (!w) return nullptr;
    std::lock_guard<std::mutex> lk(table_lock());
    if (command == GW_OWNER) return w->owner;
    if (command == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    const auto& list = w->parent ? find_window_locked(w->parent)->children : table().top_level;
    if (list.empty()) return nullptr;
    auto it = std::find(list.begin(), list.end(), hwnd);
    switch (command) {
        case GW_HWNDFIRST: return list.front();
        case GW_HWNDLAST: return list.back();
        case GW_HWNDNEXT: return (it == list.end() || it + 1 == list.end()) ? nullptr : *(it + 1);
        case GW_HWNDPREV: return (it == list.begin() || it == list.end()) ? nullptr : *(it - 1);
        default: return nullptr;
    }
}

HWND GetAncestor(HWND hwnd, UINT flags) {
    auto w = find_window(hwnd);
    if (!w) return nullptr;
    if (flags == GA_PARENT) return w->parent;
    while (w->parent) w = find_window(w->parent);
    if (flags == GA_ROOTOWNER)
        while (w->owner) w = find_window(w->owner);
    return w->handle;
}

BOOL IsChild(HWND parent, HWND hwnd) {
    auto w = find_window(hwnd);
    while (w && w->parent) {
        if (w->parent == parent) return TRUE;
        w = find_window(w->parent);
    }
    return FALSE;
}

HWND GetDlgItem(HWND parent, int id) {
    auto p = find_window(parent);
    if (!p) return nullptr;
    for (HWND c : p->children)
        if (auto w = find_window(c); w && w->id == id) return c;
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    auto w = find_window(hwnd);
    return w ? static_cast<int>(w->id) : 0;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    auto w = window_or_error(hwnd);
    if (!w) return 0;
    switch (index) {
        case GWL_STYLE: return static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0) | (w->enabled ? 0 : WS_DISABLED));
        case GWL_EXSTYLE: return w->ex_style;
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
        case GWLP_ID: return w->id;
        case GWLP_USERDATA: return w->user_data;
        default: SetLastError(1413); return 0;  // ERROR_INVALID_INDEX
    }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    auto w = window_or_error(hwnd);
    if (!w) return 0;
    LONG_PTR old = GetWindowLongPtrW(hwnd, index);
    switch (index) {
        case GWL_STYLE:
            w->style = static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_DISABLED);
            break;
        case GWL_EXSTYLE: w->ex_style = static_cast<DWORD>(value); break;
        case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); break;
        case GWLP_ID: w->id = value; break;
        case GWLP_USERDATA: w->user_data = value; break;
        default: SetLastError(1413); return 0;
    }
    return old;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const BOOL set = SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
    notify_host(hwnd);
    return set;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) { return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
    auto w = find_window(hwnd);
    if (!w) return 0;
    if (process_id) *process_id = 1;
    return w->queue->thread_id;
}

// ---- Position and show state ----

BOOL ShowWindow(HWND hwnd, int command) {
    auto w = window_or_error(hwnd);
    if (!w) return FALSE;
    const BOOL was_visible = w->visible ? TRUE : FALSE;
    auto show = [&] {
        if (!w->visible) {
            w->visible = true;
            SendMessageW(hwnd, WM_SHOWWINDOW, TRUE, 0);
            InvalidateRect(hwnd, nullptr, TRUE);  // a window that appears is painted
        }
    };
    switch (command) {
        case SW_HIDE:
            if (w->visible) {
                w->visible = false;
                SendMessageW(hwnd, WM_SHOWWINDOW, FALSE, 0);
                expose_parent(*w, w->rect);
            }
            break;
        case SW_SHOW:
        case SW_SHOWNA:
        case SW_SHOWNOACTIVATE:
            show();
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
            show();
            if (w->show != ShowState::minimized && !w->parent) {
                w->maximize_on_restore = w->show == ShowState::maximized;
                w->show = ShowState::minimized;
                if (!place(*w, RECT{MINIMIZED_POSITION, MINIMIZED_POSITION, MINIMIZED_POSITION + 160, MINIMIZED_POSITION + 28},
                           false))
                    SendMessageW(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
            }
            break;
        case SW_MAXIMIZE:
            show();
            if (w->show != ShowState::maximized && !w->parent) {
                const RECT before = w->show == ShowState::normal ? w->rect : w->normal_rect;
                w->normal_rect = before;
                w->show = ShowState::maximized;
                MONITORINFO mi{sizeof(MONITORINFO), {}, {}, 0};
                POINT centre{(before.left + before.right) / 2, (before.top + before.bottom) / 2};
                GetMonitorInfoW(MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST), &mi);
                MINMAXINFO mm = min_max_info(*w);
                LONG cx = std::clamp(mm.ptMaxSize.x, mm.ptMinTrackSize.x, std::max(mm.ptMinTrackSize.x, mm.ptMaxTrackSize.x));
                LONG cy = std::clamp(mm.ptMaxSize.y, mm.ptMinTrackSize.y, std::max(mm.ptMinTrackSize.y, mm.ptMaxTrackSize.y));
                LONG x = mi.rcWork.left + mm.ptMaxPosition.x;
                LONG y = mi.rcWork.top + mm.ptMaxPosition.y;
                if (!place(*w, RECT{x, y, x + cx, y + cy}, false)) SendMessageW(hwnd, WM_SIZE, SIZE_MAXIMIZED, size_lparam(w->client));
            }
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWDEFAULT:
            show();
            if (w->show == ShowState::minimized && w->maximize_on_restore && command == SW_RESTORE) {
                w->show = ShowState::normal;
                w->maximize_on_restore = false;
                return ShowWindow(hwnd, SW_MAXIMIZE) ? TRUE : was_visible;
            }
            if (w->show != ShowState::normal) {
                w->show = ShowState::normal;
                w->maximize_on_restore = false;
                if (!place(*w, w->normal_rect, false)) SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, size_lparam(w->client));
            }
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            break;
    }
    notify_host(hwnd);
    return was_visible;
}

BOOL IsWindowVisible(HWND hwnd) {
    auto w = find_window(hwnd);
    while (w) {
        if (!w->visible) return FALSE;
        if (!w->parent) return TRUE;
        w = find_window(w->parent);
    }
    return FALSE;
}

BOOL IsIconic(HWND hwnd) {
    auto w = find_window(hwnd);
    return w && w->show == ShowState::minimized;
}

BOOL IsZoomed(HWND hwnd) {
    auto w = find_window(hwnd);
    return w && w->show == ShowState::maximized;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
    auto w = window_or_error(hwnd);
    if (!w) return FALSE;
    if (placement == nullptr || placement->length != sizeof(WINDOWPLACEMENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    placement->flags = 0;
    placement->showCmd = w->show == ShowState::minimized   ? SW_SHOWMINIMIZED
                         : w->show == ShowState::maximized ? SW_SHOWMAXIMIZED
                                                           : SW_SHOWNORMAL;
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    RECT normal = w->show == ShowState::normal ? w->rect : w->normal_rect;
    if (!w->parent) {
        MONITORINFO primary{sizeof(MONITORINFO), {}, {}, 0};
        GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary);
        OffsetRect(&normal, -primary.rcWork.left, -primary.rcWork.top);
    }
    placement->rcNormalPosition = normal;
    return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
    auto w = window_or_error(hwnd);
    if (!w) return FALSE;
    if (!(flags & SWP_NOZORDER)) {
        std::lock_guard<std::mutex> lk(table_lock());
        auto& list = w->parent ? find_window_locked(w->parent)->children : table().top_level;
        list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
        if (insert_after == HWND_BOTTOM) {
            list.push_back(hwnd);
        } else {
            auto it = std::find(list.begin(), list.end(), insert_after);
            list.insert(it == list.end() ? list.begin() : it + 1, hwnd);
        }
    }
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) OffsetRect(&r, x - r.left, y - r.top);
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + std::max(cx, 0);
        r.bottom = r.top + std::max(cy, 0);
    }
    place(*w, r, (flags & SWP_FRAMECHANGED) != 0);
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL) {
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    auto w = window_or_error(hwnd);
    if (!w || !rect) return FALSE;
    *rect = screen_rect(*w);
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    auto w = window_or_error(hwnd);
    if (!w || !rect) return FALSE;
    *rect = RECT{0, 0, width(w->client), height(w->client)};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
    auto w = find_window(hwnd);
    if (!w || !point) return FALSE;
    POINT o = client_origin(*w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
    auto w = find_window(hwnd);
    if (!w || !point) return FALSE;
    POINT o = client_origin(*w);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    POINT a{0, 0}, b{0, 0};
    if (from && !ClientToScreen(from, &a)) return 0;
    if (to && !ClientToScreen(to, &b)) return 0;
    const LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return MAKELONG(static_cast<WORD>(static_cast<short>(dx)), static_cast<WORD>(static_cast<short>(dy)));
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    auto w = find_window(hwnd);
    if (!w) return FALSE;
    const BOOL was_disabled = w->enabled ? FALSE : TRUE;
    if (w->enabled != (enable != FALSE)) {
        w->enabled = enable != FALSE;
        if (!w->enabled) {
            auto q = w->queue;
            if (q->focus && (q->focus == hwnd || IsChild(hwnd, q->focus))) SetFocus(nullptr);
            if (q->capture == hwnd) ReleaseCapture();
        }
        SendMessageW(hwnd, WM_ENABLE, enable, 0);
        notify_host(hwnd);
    }
    return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    auto w = find_window(hwnd);
    return w && w->enabled;
}

// ---- Focus, activation, capture ----

HWND SetFocus(HWND hwnd) {
    auto q = current_queue();
    HWND old = q->focus;
    if (hwnd) {
        auto w = find_window(hwnd);
        if (!w || w->queue != q) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    if (old == hwnd) return old;
    q->focus = hwnd;
    if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd && q->focus == hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() { return current_queue()->focus; }

HWND SetActiveWindow(HWND hwnd) {
    auto q = current_queue();
    HWND old = q->active;
    if (hwnd) hwnd = GetAncestor(hwnd, GA_ROOT);
    if (old == hwnd) return old;
    q->active = hwnd;
    if (old && IsWindow(old)) {
        SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
        SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    }
    if (hwnd) {
        SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0);
        SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    }
    return old;
}

HWND GetActiveWindow() { return current_queue()->active; }
BOOL SetForegroundWindow(HWND hwnd) { return SetActiveWindow(hwnd) != hwnd || GetActiveWindow() == hwnd; }
HWND GetForegroundWindow() { return GetActiveWindow(); }

HWND SetCapture(HWND hwnd) {
    auto q = current_queue();
    HWND old = q->capture;
    if (!IsWindow(hwnd)) return old;
    q->capture = hwnd;
    if (old && old != hwnd && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture() {
    auto q = current_queue();
    HWND old = q->capture;
    q->capture = nullptr;
    if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() { return current_queue()->capture; }

// ---- Painting requests ----

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    auto w = find_window(hwnd);
    if (!w) return FALSE;
    RECT all{0, 0, width(w->client), height(w->client)};
    RECT r = rect ? *rect : all;
    if (!IntersectRect(&r, &r, &all)) return TRUE;
    if (w->update)
        UnionRect(&*w->update, &*w->update, &r);
    else
        w->update = r;
    w->erase = w->erase || erase;
    win32::detail::wake(*w->queue);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    auto w = find_window(hwnd);
    if (!w) return FALSE;
    if (!rect) {
        w->update.reset();
        w->erase = false;
        return TRUE;
    }
    // The invalid area is kept as one rectangle: validating part of it keeps all of it unless
    // the part covers it.
    if (w->update) {
        RECT both;
        if (IntersectRect(&both, &*w->update, rect) && EqualRect(&both, &*w->update)) w->update.reset();
    }
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
    auto w = find_window(hwnd);
    if (!w || !w->update) {
        if (rect) SetRectEmpty(rect);
        return FALSE;
    }
    if (rect) *rect = *w->update;
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    auto w = find_window(hwnd);
    if (!w) return FALSE;
    if (w->update) SendMessageW(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    auto w = find_window(hwnd);
    if (!w || !paint) return nullptr;
    *paint = PAINTSTRUCT{};
    paint->rcPaint = w->update.value_or(RECT{0, 0, 0, 0});
    paint->fErase = w->erase ? TRUE : FALSE;
    if (w->erase) SendMessageW(hwnd, WM_ERASEBKGND, 0, 0);
    w->update.reset();
    w->erase = false;
    paint->hdc = open_paint_context(hwnd, paint->rcPaint);
    return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (paint) close_context(paint->hdc);
    return TRUE;
}

// ---- Hooks ----

HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE, DWORD thread_id) {
    auto q = current_queue();
    if (kind != WH_CBT || !proc || (thread_id != 0 && thread_id != q->thread_id)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HHOOK h = reinterpret_cast<HHOOK>(next_hook.fetch_add(4));
    q->cbt_hooks.emplace_back(h, proc);
    return h;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
    auto q = current_queue();
    auto it = std::find_if(q->cbt_hooks.begin(), q->cbt_hooks.end(), [&](const auto& e) { return e.first == hook; });
    if (it == q->cbt_hooks.end()) {
        SetLastError(1404);  // ERROR_INVALID_HOOK_HANDLE
        return FALSE;
    }
    q->cbt_hooks.erase(it);
    return TRUE;
}

LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) {
    // Every hook of the thread is called in turn by the caller of the hooks.
    return 0;
}

// ---- Cursors ----

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (!instance && IS_INTRESOURCE(name)) {
        const WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        for (LPCWSTR known : {IDC_ARROW, IDC_IBEAM, IDC_WAIT, IDC_CROSS, IDC_SIZENWSE, IDC_SIZENESW, IDC_SIZEWE, IDC_SIZENS,
                              IDC_SIZEALL, IDC_NO, IDC_HAND})
            if (known == name) return system_cursor(id);
    }
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old = current_cursor;
    current_cursor = cursor;
    // Told even when it stays: the window under the pointer may be another one than before.
    if (auto host = current_queue()->host) host->cursor_changed(cursor);
    return old;
}

HCURSOR GetCursor() { return current_cursor; }

WORD cursor_id(HCURSOR cursor) {
    auto v = reinterpret_cast<std::uintptr_t>(cursor);
    return (v > 0x70000 && v < 0x80000) ? static_cast<WORD>(v - 0x70000) : 0;
}

// ---- Rectangles ----

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect) return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}
BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }
BOOL CopyRect(LPRECT to, const RECT* from) {
    if (!to || !from) return FALSE;
    *to = *from;
    return TRUE;
}
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
BOOL PtInRect(const RECT* r, POINT p) { return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom; }
BOOL OffsetRect(LPRECT r, int dx, int dy) {
    if (!r) return FALSE;
    r->left += dx, r->right += dx, r->top += dy, r->bottom += dy;
    return TRUE;
}
BOOL InflateRect(LPRECT r, int dx, int dy) {
    if (!r) return FALSE;
    r->left -= dx, r->right += dx, r->top -= dy, r->bottom += dy;
    return TRUE;
}
BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return FALSE;
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        SetRectEmpty(out);
        return FALSE;
    }
    *out = r;
    return TRUE;
}
BOOL UnionRect(LPRECT out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return FALSE;
    if (IsRectEmpty(a)) {
        *out = *b;
    } else if (IsRectEmpty(b)) {
        *out = *a;
    } else {
        *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                    std::max(a->bottom, b->bottom)};
    }
    return !IsRectEmpty(out);
}
