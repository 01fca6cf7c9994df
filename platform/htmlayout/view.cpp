// A page's view: its page and loading, its upkeep (behaviors, controls, layout, repaints and
// painting) and the changes of its elements. Its popups are in popups.cpp, its timers and posted
// events in timers.cpp, beside the other parts of a view (events.cpp, keyboard.cpp, tooltip.cpp,
// drop_list.cpp). See platform/htmlayout/view.h.
#include "platform/htmlayout/view.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/htmlayout/controls.h"
#include "platform/htmlayout/markup.h"
#include "platform/htmlayout/selector.h"
#include "platform/htmlayout/style_sheet.h"
#include "platform/htmlayout/view_internal.h"
#include "platform/win32/text.h"

namespace page_engine {

namespace {

std::map<HWND, std::unique_ptr<View>>& views() {
    static std::map<HWND, std::unique_ptr<View>> all;
    return all;
}

// Entries open on the UI thread, and the views whose windows went meanwhile.
int open_entries = 0;
std::vector<std::unique_ptr<View>>& gone_views() {
    static std::vector<std::unique_ptr<View>> gone;
    return gone;
}

std::unique_ptr<PageContainer> fixed_metrics() { return std::make_unique<FixedMetricsContainer>(); }

ContainerFactory container_factory = fixed_metrics;

std::vector<std::string> split_blanks(const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text ? text : "");
    for (std::string word; in >> word;) {
        if (word != "none") out.push_back(word);
    }
    return out;
}

// The engine loads file addresses itself when the callback leaves a request to it.
std::optional<std::string> read_local_file(const std::string& url) {
    std::string path;
    if (url.rfind("file://", 0) == 0) {
        path = url.substr(7);
    } else if (!url.empty() && url[0] == '/') {
        path = url;
    } else {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

RECT to_rect(const Box& b) { return RECT{b.x, b.y, b.x + b.width, b.y + b.height}; }

}  // namespace

void set_container_factory(ContainerFactory factory) { container_factory = factory ? factory : fixed_metrics; }

View* View::find(HWND hwnd) {
    auto it = views().find(hwnd);
    return it == views().end() ? nullptr : it->second.get();
}

View& View::attach(HWND hwnd) {
    auto& slot = views()[hwnd];
    if (!slot) slot = std::make_unique<View>(hwnd);
    return *slot;
}

View* View::of(const Node* element) {
    if (element == nullptr || element->document() == nullptr) return nullptr;
    return dynamic_cast<View*>(element->document()->observer());
}

void View::forget(HWND hwnd) {
    auto it = views().find(hwnd);
    if (it == views().end()) return;
    std::unique_ptr<View> gone = std::move(it->second);
    views().erase(it);
    gone->unload();
    if (open_entries > 0) gone_views().push_back(std::move(gone));
}

Entry::Entry() noexcept { ++open_entries; }

Entry::~Entry() {
    if (--open_entries > 0 || gone_views().empty()) return;
    // Deleting a view may enter the engine again (a handler told of its detaching).
    std::vector<std::unique_ptr<View>> done;
    done.swap(gone_views());
    done.clear();
}

View::View(HWND hwnd) : hwnd_(hwnd), container_(container_factory()) {
    container_->set_fetch([this](const std::string& url) { return fetch(url, HLRT_DATA_IMAGE); });
    mirror_ = std::make_unique<Mirror>(*container_);
    RECT client{};
    if (GetClientRect(hwnd, &client)) {
        width_ = client.right - client.left;
        height_ = client.bottom - client.top;
    }
    mirror_->set_viewport(width_, height_);
}

View::~View() { unload(); }

// ---- The page ----

void View::unload() {
    if (!document_) return;
    Node* root = document_->root();
    for (auto& p : popups_) {
        p.popup->hide_popup();
        release(p.popup);
        release(p.owner);
    }
    popups_.clear();
    drop_popup_capture();
    tooltip_hide(false);
    release(tip_element_);
    release(list_drag_);
    focus_mark_.reset();
    focus_by_keyboard_ = false;
    detach_behaviors(root);
    destroy_controls(root);
    kill_timers(root);
    release(hover_);
    release(focus_);
    release(capture_);
    release(pressed_);
    for (Node*& n : active_) release(n);
    active_.clear();
    for (auto& e : posted_) {
        release(e.target);
        release(e.source);
    }
    posted_.clear();
    for (Node*& n : repaints_) release(n);
    repaints_.clear();
    shown_.clear();
    shown_layouts_ = 0;
    document_.reset();
    data_.clear();
    container_->clear_images();
}

bool View::load(std::string_view html) {
    unload();
    document_ = std::make_unique<Document>(this);
    document_->set_root(parse_document(html));
    scroll_y_ = 0;
    load_style_sheet();
    initial_states(document_->root());
    behaviors_needed_ = true;
    mirror_->invalidate();
    settle();
    invalidate();
    return true;
}

void View::set_callback(LPHTMLAYOUT_NOTIFY callback, LPVOID param) {
    callback_ = callback;
    callback_param_ = param;
}

LRESULT View::notify(NMHDR& header) {
    header.hwndFrom = hwnd_;
    if (callback_ == nullptr) return 0;
    return callback_(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header), callback_param_);
}

std::optional<std::string> View::fetch(const std::string& url, UINT type) {
    auto cached = data_.find(url);
    if (cached != data_.end()) return cached->second;
    std::optional<std::string> result;
    bool discard = false;
    if (callback_ != nullptr) {
        std::wstring wide = win32::from_utf8(url);
        NMHL_LOAD_DATA request{};
        request.hdr.code = HLN_LOAD_DATA;
        request.uri = wide.c_str();
        request.dataType = type;
        request.principal = root();
        LRESULT answer = notify(request.hdr);
        if (answer == LOAD_DISCARD) {
            discard = true;
        } else if (request.outData != nullptr && request.outDataSize > 0) {
            result.emplace(static_cast<const char*>(request.outData), request.outDataSize);
        } else if (auto it = arrived_.find(url); it != arrived_.end()) {
            result = std::move(it->second);
            arrived_.erase(it);
        }
    }
    if (!result && !discard) result = read_local_file(url);
    data_[url] = result;
    return result;
}

void View::data_ready(const std::string& uri, std::string bytes) {
    auto it = data_.find(uri);
    if (it == data_.end()) {
        // Inside the load-data callback, or ahead of a request: kept for it.
        arrived_[uri] = std::move(bytes);
        return;
    }
    // A late answer to a request that found nothing: the page takes it now.
    it->second = std::move(bytes);
    if (document_) {
        container_->clear_images();
        load_style_sheet();
        mirror_->invalidate();
        invalidate();
    }
}

void View::load_style_sheet() {
    std::vector<std::pair<std::string, std::string>> sheets;  // (text, base address) in page order
    StyleFetch fetch_style = [this](const std::string& url) { return fetch(url, HLRT_DATA_STYLE); };
    walk_elements(document_->root(), 0, [&](Node* e) {
        if (e->tag() == "style") {
            std::string text;
            for (Node* child : e->children()) {
                if (!child->is_element()) text += child->text();
            }
            sheets.emplace_back(std::move(text), "");
        } else if (e->tag() == "link") {
            const std::string* rel = e->attribute("rel");
            const std::string* href = e->attribute("href");
            if (rel != nullptr && href != nullptr && lower_ascii(*rel).find("stylesheet") != std::string::npos) {
                std::string url = resolve_url("", *href);
                if (auto text = fetch_style(url)) sheets.emplace_back(std::move(*text), url);
            }
        }
        return false;
    });
    std::string all;
    for (const auto& [text, base] : sheets) all += flatten_style_sheet(text, base, media_type_, fetch_style);
    mirror_->set_style_sheet(all);
    document_->set_selector_attributes(attributes_in_selectors(all + master_style_sheet()));
}

void View::initial_states(Node* subtree) {
    auto apply = [](Node* e) {
        std::uint32_t s = e->states();
        if (e->attribute("disabled")) s |= STATE_DISABLED;
        const std::string* type = e->attribute("type");
        if (e->tag() == "input" && type && (*type == "radio" || *type == "checkbox") && e->attribute("checked")) {
            s |= STATE_CHECKED;
        }
        if (e->tag() == "option" && e->attribute("selected")) s |= STATE_CHECKED | STATE_CURRENT;
        e->set_states(s);
        if (e->tag() == "select") {
            // Without a selected option the first one is chosen, as in HTML.
            bool chosen = false;
            walk_elements(e, 0, [&](Node* o) {
                chosen = o->tag() == "option" && (o->attribute("selected") != nullptr);
                return chosen;
            });
            if (!chosen) {
                walk_elements(e, 0, [&](Node* o) {
                    if (o->tag() != "option") return false;
                    o->set_states(o->states() | STATE_CHECKED | STATE_CURRENT);
                    return true;
                });
            }
        }
        return false;
    };
    if (subtree->is_element()) apply(subtree);
    walk_elements(subtree, 0, apply);
}

void View::set_media_type(std::string type) {
    media_type_ = lower_ascii(type);
    if (!document_) return;
    load_style_sheet();
    behaviors_needed_ = true;
    invalidate();
}

void View::set_option(UINT option, UINT value) {
    if (option == HTMLAYOUT_TRANSPARENT_WINDOW) transparent_ = value != 0;
    invalidate();
}

void View::attach_window_handler(ElementEventProc proc, LPVOID tag, UINT mask) {
    for (auto& h : window_handlers_) {
        if (h.proc == proc && h.tag == tag) {
            h.mask = mask;
            return;
        }
    }
    window_handlers_.push_back({proc, tag, mask});
}

bool View::detach_window_handler(ElementEventProc proc, LPVOID tag) {
    auto it = std::find_if(window_handlers_.begin(), window_handlers_.end(),
                           [&](const WindowHandler& h) { return h.proc == proc && h.tag == tag; });
    if (it == window_handlers_.end()) return false;
    window_handlers_.erase(it);
    return true;
}

// ---- Upkeep ----

bool View::settle() {
    if (!document_) return false;
    if (settling_) return true;
    settling_ = true;
    // Attaching a behavior may change the page again; a few rounds settle any real page.
    for (int round = 0; round < 8 && document_; ++round) {
        mirror_->set_viewport(width_, height_);
        mirror_->update(*document_);
        if (!behaviors_needed_) break;
        behaviors_needed_ = false;
        attach_behaviors();
        if (document_) create_controls(document_->root());
    }
    if (document_) {
        mirror_->update(*document_);
        place_controls();
        size_events();
    }
    settling_ = false;
    if (document_) flush_repaints();
    return document_ != nullptr;
}

void View::attach_behaviors() {
    std::vector<Node*> elements{document_->root()};
    walk_elements(document_->root(), 0, [&](Node* e) {
        elements.push_back(e);
        return false;
    });
    for (Node* e : elements) e->retain();
    for (Node* e : elements) {
        if (e->document() == document_.get()) attach_behaviors_of(e);
    }
    for (Node* e : elements) e->release();
}

void View::attach_behaviors_of(Node* element) {
    std::vector<std::string> names = split_blanks(mirror_->style_property(element, "behavior"));
    auto& records = element->handlers();
    // Behaviors the element no longer names go first.
    for (std::size_t i = 0; i < records.size();) {
        if (!records[i].behavior.empty() &&
            std::find(names.begin(), names.end(), records[i].behavior) == names.end()) {
            HandlerRecord gone = records[i];
            records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
            if (gone.proc) {
                INITIALIZATION_PARAMS p{BEHAVIOR_DETACH};
                gone.proc(gone.tag, element, HANDLE_INITIALIZATION, &p);
            }
        } else {
            ++i;
        }
    }
    for (const std::string& name : names) {
        bool present = std::any_of(element->handlers().begin(), element->handlers().end(),
                                   [&](const HandlerRecord& r) { return r.behavior == name; });
        if (present) continue;
        ElementEventProc proc = nullptr;
        LPVOID tag = nullptr;
        UINT mask = 0;
        if (const BuiltinBehavior* builtin = find_builtin_behavior(name)) {
            proc = builtin->proc;
            mask = builtin->mask;
        } else {
            NMHL_ATTACH_BEHAVIOR request{};
            request.hdr.code = HLN_ATTACH_BEHAVIOR;
            request.element = element;
            request.behaviorName = name.c_str();
            notify(request.hdr);
            proc = request.elementProc;
            tag = request.elementTag;
            mask = request.elementEvents;
        }
        // A name nobody knows is remembered (without a procedure) so that it is asked once.
        attach_handler(element, proc, tag, mask, name);
        if (proc != nullptr) {
            INITIALIZATION_PARAMS p{BEHAVIOR_ATTACH};
            proc(tag, element, HANDLE_INITIALIZATION, &p);
        }
        if (!owns(element)) return;
    }
}

void View::attach_handler(Node* element, ElementEventProc proc, LPVOID tag, UINT mask, std::string behavior) {
    HandlerRecord r;
    r.proc = proc;
    r.tag = tag;
    r.mask = mask;
    r.behavior = std::move(behavior);
    element->handlers().push_back(std::move(r));
}

bool View::detach_handler(Node* element, ElementEventProc proc, LPVOID tag) {
    auto& records = element->handlers();
    auto it = std::find_if(records.begin(), records.end(),
                           [&](const HandlerRecord& r) { return r.proc == proc && r.tag == tag; });
    if (it == records.end()) return false;
    records.erase(it);
    return true;
}

void View::detach_behaviors(Node* subtree) {
    std::vector<Node*> elements;
    if (subtree->is_element()) elements.push_back(subtree);
    walk_elements(subtree, 0, [&](Node* e) {
        elements.push_back(e);
        return false;
    });
    for (Node* e : elements) {
        std::vector<HandlerRecord> records = std::move(e->handlers());
        e->handlers().clear();
        for (const HandlerRecord& r : records) {
            if (r.proc == nullptr) continue;
            INITIALIZATION_PARAMS p{BEHAVIOR_DETACH};
            r.proc(r.tag, e, HANDLE_INITIALIZATION, &p);
        }
    }
}

void View::create_controls(Node* subtree) {
    std::vector<Node*> widgets;
    walk_elements(subtree, 0, [&](Node* e) {
        const std::string* type = e->attribute("type");
        // A widget whose type names a behavior of the engine is one of its controls.
        if (e->tag() == "widget" && type != nullptr && find_builtin_behavior(*type) == nullptr && controls_.count(e) == 0) {
            widgets.push_back(e);
        }
        return false;
    });
    for (Node* e : widgets) {
        e->retain();
        controls_[e] = nullptr;
        NMHL_CREATE_CONTROL request{};
        request.hdr.code = HLN_CREATE_CONTROL;
        request.helement = e;
        request.inHwndParent = hwnd_;
        notify(request.hdr);
        controls_[e] = request.outControlHwnd;
    }
}

void View::destroy_controls(Node* subtree) {
    for (auto it = controls_.begin(); it != controls_.end();) {
        Node* e = it->first;
        if (!inside(e, subtree)) {
            ++it;
            continue;
        }
        NMHL_DESTROY_CONTROL request{};
        request.hdr.code = HLN_DESTROY_CONTROL;
        request.helement = e;
        request.inoutControlHwnd = it->second;
        if (it->second != nullptr) notify(request.hdr);
        if (request.inoutControlHwnd != nullptr && IsWindow(request.inoutControlHwnd)) {
            DestroyWindow(request.inoutControlHwnd);
        }
        it = controls_.erase(it);
        e->release();
    }
}

void View::place_controls() {
    for (auto& [element, window] : controls_) {
        if (window == nullptr || !IsWindow(window)) continue;
        RECT r{};
        bool shown = mirror_->displayed(element) && location(element, VIEW_RELATIVE | CONTENT_BOX, r);
        RECT now{};
        GetWindowRect(window, &now);
        POINT origin{now.left, now.top};
        ScreenToClient(hwnd_, &origin);
        if (shown && (origin.x != r.left || origin.y != r.top || now.right - now.left != r.right - r.left ||
                      now.bottom - now.top != r.bottom - r.top)) {
            MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        }
        if (shown != (IsWindowVisible(window) != FALSE)) ShowWindow(window, shown ? SW_SHOWNA : SW_HIDE);
    }
}

void View::size_events() {
    std::vector<Node*> sized;
    walk_elements(document_->root(), 0, [&](Node* e) {
        for (const HandlerRecord& r : e->handlers()) {
            if (r.proc && (r.mask & HANDLE_SIZE)) {
                sized.push_back(e);
                break;
            }
        }
        return false;
    });
    for (Node* e : sized) {
        Box b;
        mirror_->box(e, BoxKind::content, b);
        std::pair<int, int> size{b.width, b.height};
        if (e->last_size() == size) continue;
        e->last_size() = size;
        e->retain();
        call_handlers(e, HANDLE_SIZE, nullptr);
        e->release();
    }
}

bool View::location(const Node* element, UINT areas, RECT& out) {
    out = RECT{0, 0, 0, 0};
    if (!settle()) return false;
    BoxKind kind = BoxKind::content;
    switch (areas & 0xF0) {
    case PADDING_BOX: kind = BoxKind::padding; break;
    case BORDER_BOX: kind = BoxKind::border; break;
    case MARGIN_BOX: kind = BoxKind::margin; break;
    default: break;
    }
    Box b;
    if (!mirror_->box(element, kind, b)) return false;
    RECT r = to_rect(b);
    Box origin;
    switch (areas & 0x0F) {
    case VIEW_RELATIVE: OffsetRect(&r, 0, -scroll_y_); break;
    case SELF_RELATIVE:
        mirror_->box(element, BoxKind::border, origin);
        OffsetRect(&r, -origin.x, -origin.y);
        break;
    case CONTAINER_RELATIVE:
        if (element->parent() != nullptr && mirror_->box(element->parent(), BoxKind::content, origin)) {
            OffsetRect(&r, -origin.x, -origin.y);
        }
        break;
    default: break;
    }
    out = r;
    return true;
}

void View::invalidate() { InvalidateRect(hwnd_, nullptr, FALSE); }

void View::invalidate_box(const Box& b) {
    if (b.width <= 0 || b.height <= 0) return;
    RECT r{b.x, b.y - scroll_y_, b.x + b.width, b.y + b.height - scroll_y_};
    InvalidateRect(hwnd_, &r, FALSE);
}

void View::repaint(Node* element) {
    if (!document_ || element == nullptr || element->document() != document_.get()) return;
    if (std::find(repaints_.begin(), repaints_.end(), element) == repaints_.end()) {
        retain(element);
        repaints_.push_back(element);
    }
    // The next settling finds out where the element goes; one is on its way.
    if (!repaint_posted_) {
        repaint_posted_ = true;
        PostMessageW(hwnd_, WM_PAGE_REPAINT, 0, 0);
    }
}

void View::flush_repaints() {
    std::vector<Node*> changed;
    changed.swap(repaints_);
    // Where the changed elements were painted...
    for (Node* e : changed) {
        auto it = shown_.find(e);
        if (it != shown_.end()) invalidate_box(it->second.extent);
    }
    if (mirror_->layouts() != shown_layouts_) {
        // ...what the layout moved, sized, showed or hid...
        PaintedBoxes now;
        mirror_->painted_boxes(now);
        for (const auto& [node, painted] : now) {
            auto before = shown_.find(node);
            if (before == shown_.end()) {
                invalidate_box(painted.extent);
                continue;
            }
            const Box& a = before->second.border;
            const Box& b = painted.border;
            if (a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height) {
                invalidate_box(before->second.border);
                invalidate_box(painted.border);
            }
            shown_.erase(before);
        }
        for (const auto& [node, painted] : shown_) invalidate_box(painted.extent);
        shown_ = std::move(now);
        shown_layouts_ = mirror_->layouts();
    }
    // ...and where they are now.
    for (Node*& e : changed) {
        auto it = shown_.find(e);
        if (it != shown_.end()) invalidate_box(it->second.extent);
        release(e);
    }
    update_focus_mark();
}

void View::scroll_to_view(const Node* element) {
    if (!settle()) return;
    Box b;
    if (!mirror_->box(element, BoxKind::border, b)) return;
    int top = scroll_y_;
    if (b.y + b.height > top + height_) top = b.y + b.height - height_;
    if (b.y < top) top = b.y;
    top = std::max(0, std::min(top, std::max(0, mirror_->page_height() - height_)));
    if (top != scroll_y_) {
        scroll_y_ = top;
        invalidate();
    }
}

void View::paint(cairo_t* cr, HDC hdc, const RECT& area) {
    if (!settle()) return;
    cairo_save(cr);
    cairo_rectangle(cr, area.left, area.top, area.right - area.left, area.bottom - area.top);
    cairo_clip(cr);
    if (!transparent_) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    Box clip{area.left, area.top + scroll_y_, area.right - area.left, area.bottom - area.top};
    mirror_->paint(cr, 0, -scroll_y_, clip);
    cairo_restore(cr);
    if (!document_) return;
    // Draw handlers paint over the page, content then foreground, in document order.
    std::vector<Node*> drawn;
    walk_elements(document_->root(), 0, [&](Node* e) {
        for (const HandlerRecord& r : e->handlers()) {
            if (r.proc && (r.mask & HANDLE_DRAW) && mirror_->displayed(e)) {
                e->retain();
                drawn.push_back(e);
                break;
            }
        }
        return false;
    });
    for (UINT layer : {DRAW_CONTENT, DRAW_FOREGROUND}) {
        for (Node* e : drawn) {
            if (!owns(e)) continue;
            DRAW_PARAMS p{};
            p.cmd = layer;
            p.hdc = hdc;
            location(e, VIEW_RELATIVE | CONTENT_BOX, p.area);
            RECT common;
            if (!IntersectRect(&common, &p.area, &area)) continue;
            call_handlers(e, HANDLE_DRAW, &p);
        }
    }
    for (Node* e : drawn) e->release();
    if (!document_ || !settle()) return;
    // Over the page: the focus mark, then the open popups above everything, then the tooltip.
    cairo_save(cr);
    cairo_rectangle(cr, area.left, area.top, area.right - area.left, area.bottom - area.top);
    cairo_clip(cr);
    paint_focus_mark(cr, area);
    for (const OpenPopup& p : popups_) mirror_->paint_over(cr, p.popup, 0, -scroll_y_, clip);
    paint_list_bars(cr, area);
    paint_tooltip(cr, area);
    cairo_restore(cr);
}

Node* View::element_at(POINT p) {
    if (!settle()) return nullptr;
    // Open popups lie above the page, the latest on top.
    for (auto it = popups_.rbegin(); it != popups_.rend(); ++it) {
        if (Node* hit = mirror_->element_in(it->popup, p.x, p.y + scroll_y_)) return retarget(hit);
    }
    return retarget(mirror_->element_at(p.x, p.y + scroll_y_, p.x, p.y));
}

Node* View::retarget(Node* hit) const {
    Node* outermost = nullptr;
    for (Node* n = hit; n != nullptr; n = n->parent()) {
        if (n->states() & STATE_DISABLED) outermost = n;
    }
    if (outermost == nullptr) return hit;
    return outermost->parent() != nullptr ? outermost->parent() : outermost;
}

// ---- Element changes ----

void View::set_states(Node* element, UINT set, UINT clear) {
    if ((set & STATE_FOCUS) && focus_ != element) {
        set_focus(element, false);
    } else if ((clear & STATE_FOCUS) && focus_ == element) {
        set_focus(nullptr, false);
    }
    set &= ~static_cast<UINT>(STATE_FOCUS);
    clear &= ~static_cast<UINT>(STATE_FOCUS);
    change_states(element, (element->states() | set) & ~clear);
}

void View::change_states(Node* element, std::uint32_t states) {
    std::uint32_t old = element->states();
    if (states == old) return;
    element->set_states(states);
    // An element of a page that went with its window keeps its states and nothing more.
    if (!owns(element)) return;
    for (const Box& b : mirror_->state_changed(element, old)) invalidate_box(b);
    repaint(element);
}

void View::set_style(Node* element, const std::string& name, const std::optional<std::string>& value) {
    std::string key = lower_ascii(name);
    if (value) {
        element->set_override(key, normalize_style_value(key, *value));
    } else if (!element->remove_override(key)) {
        return;
    }
    mirror_->style_changed(element);
    if (key == "behavior") behaviors_needed_ = true;
    repaint(element);
}

bool View::set_html(Node* element, std::string_view html, UINT where) {
    std::vector<Node*> nodes = parse_fragment(html);
    Node* parent = element->parent();
    bool outer = where == SOH_REPLACE || where == SOH_INSERT_BEFORE || where == SOH_INSERT_AFTER;
    if ((outer && parent == nullptr) || where > SOH_INSERT_AFTER) {
        for (Node* n : nodes) {
            n->retain();
            n->release();
        }
        return false;
    }
    Node* into = outer ? parent : element;
    std::size_t at = 0;
    switch (where) {
    case SIH_REPLACE_CONTENT: element->remove_all_children(); break;
    case SIH_INSERT_AT_START: at = 0; break;
    case SIH_APPEND_AFTER_LAST: at = element->children().size(); break;
    default: {
        const auto& siblings = parent->children();
        at = static_cast<std::size_t>(std::find(siblings.begin(), siblings.end(), element) - siblings.begin());
        if (where == SOH_INSERT_AFTER) ++at;
    }
    }
    if (where == SIH_REPLACE_CONTENT) at = 0;
    element->retain();
    for (Node* n : nodes) {
        into->insert_child(at++, n);
        initial_states(n);
    }
    if (where == SOH_REPLACE && element->parent() == parent) parent->remove_child(element);
    element->release();
    return true;
}

void View::set_text(Node* element, const std::string& text) {
    View* view = View::of(element);
    // A text replacing a text changes only the element's text boxes: the mirror keeps the rest.
    if (view != nullptr) {
        view->text_changing_ = element;
        view->text_changed_ = false;
    }
    element->remove_all_children();
    if (!text.empty()) element->append_child(Node::make_text(text));
    if (view == nullptr) return;
    const bool undisturbed = view->text_changing_ == element;
    view->text_changing_ = nullptr;
    // A handler that changed the page meanwhile (set_text again, deep inside) leaves it to a new build.
    if (!undisturbed || (view->text_changed_ && !view->mirror_->replace_text(element))) {
        view->mirror_->invalidate();
        view->behaviors_needed_ = true;
    }
}

void View::remove(Node* element) {
    if (element->parent() != nullptr) element->parent()->remove_child(element);
}

void View::on_detach(Node* subtree) {
    for (std::size_t i = 0; i < popups_.size();) {
        if (inside(popups_[i].popup, subtree) || inside(popups_[i].owner, subtree)) {
            hide_popup(popups_[i].popup);
        } else {
            ++i;
        }
    }
    if (inside(tip_element_, subtree)) {
        tooltip_hide(false);
        release(tip_element_);
    }
    if (inside(list_drag_, subtree)) release(list_drag_);
    if (inside(hover_, subtree)) release(hover_);
    if (inside(focus_, subtree)) release(focus_);
    if (inside(capture_, subtree)) release(capture_);
    if (inside(pressed_, subtree)) release(pressed_);
    for (Node*& n : active_) {
        if (inside(n, subtree)) release(n);
    }
    active_.erase(std::remove(active_.begin(), active_.end(), nullptr), active_.end());
    kill_timers(subtree);
    destroy_controls(subtree);
    detach_behaviors(subtree);
}

void View::on_structure_changed(Node* where) {
    if (where == text_changing_) {
        // set_text decides when it is done.
        text_changed_ = true;
    } else {
        mirror_->invalidate();
        behaviors_needed_ = true;
    }
    repaint(where);
}

void View::on_attribute_changed(Node* element, const std::string& name) {
    mirror_->attribute_changed(element, name);
    // Draw handlers may read it.
    repaint(element);
}

}  // namespace page_engine
