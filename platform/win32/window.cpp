// Window objects: the table of windows, their creation and destruction, and the window tree. See
// platform/win32/window.h; the classes, positions, focus, painting, hooks and cursors are in the
// window_*.cpp files beside this one.
#include <algorithm>

#include "platform/win32/gdi.h"
#include "platform/win32/window_internal.h"

namespace win32::detail {

Table& table() {
    static Table* t = new Table;
    return *t;
}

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

std::shared_ptr<Window> window_or_error(HWND hwnd) {
    auto w = find_window(hwnd);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {

void remove_from_zorder_locked(Window& w) {
    auto& list = w.parent ? find_window_locked(w.parent)->children : table().top_level;
    list.erase(std::remove(list.begin(), list.end(), w.handle), list.end());
}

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
        (void)mm;  // the window hears the question; creation keeps the size it was given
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
