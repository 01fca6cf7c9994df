// The engine's functions, over the views of platform/htmlayout/view.h.
#include <string>
#include <type_traits>

#include "platform/htmlayout/controls.h"
#include "platform/htmlayout/htmlayout.h"
#include "platform/htmlayout/selector.h"
#include "platform/htmlayout/view.h"
#include "platform/win32/text.h"

using page_engine::ControlValue;
using page_engine::Entry;
using page_engine::Node;
using page_engine::View;

namespace {

std::string narrow(LPCWSTR text) { return text != nullptr ? win32::to_utf8(text) : std::string(); }

// Elements that a search visits, taken before the callbacks run so that a callback may change
// the tree; answers whether a callback stopped the visit.
template <class Match>
bool visit(HELEMENT he, DWORD depth, Match&& match, HTMLayoutElementCallback callback, LPVOID param) {
    std::vector<Node*> found;
    page_engine::walk_elements(he, depth, [&](Node* e) {
        if (match(e)) {
            e->retain();
            found.push_back(e);
        }
        return false;
    });
    bool stopped = false;
    for (Node* e : found) {
        if (!stopped && callback(e, param)) stopped = true;
        e->release();
    }
    return stopped;
}

// Runs `work` with the view of an element that is in a page; the element's own failure otherwise.
template <class Work>
HLDOM_RESULT with_view(HELEMENT he, Work&& work) {
    Entry entry;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    View* view = View::of(he);
    if (view == nullptr) return HLDOM_PASSIVE_HANDLE;
    if constexpr (std::is_void_v<decltype(work(*view))>) {
        work(*view);
        return HLDOM_OK;
    } else {
        return work(*view);
    }
}

// Writes what `read` answers for an element into `out`.
template <class T, class Read>
HLDOM_RESULT read_into(HELEMENT he, T* out, Read&& read) {
    if (out == nullptr) return HLDOM_INVALID_PARAMETER;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    *out = read();
    return HLDOM_OK;
}

HLDOM_RESULT select_elements(HELEMENT he, const std::string& selectors, HTMLayoutElementCallback callback,
                             LPVOID param) {
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    auto list = page_engine::SelectorList::parse(selectors);
    if (!list || callback == nullptr) return HLDOM_INVALID_PARAMETER;
    visit(he, 0, [&](Node* e) { return list->matches(e, he); }, callback, param);
    return HLDOM_OK;
}

}  // namespace

// ---- Window and page ----

LRESULT HTMLayoutProcND(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, BOOL* pbHandled) {
    Entry entry;
    BOOL handled = FALSE;
    LRESULT result = 0;
    if (msg == WM_NCDESTROY) {
        View::forget(hwnd);
    } else if (IsWindow(hwnd)) {
        result = View::attach(hwnd).handle_message(msg, wParam, lParam, handled);
    }
    if (pbHandled != nullptr) *pbHandled = handled;
    return result;
}

BOOL HTMLayoutLoadHtml(HWND hwnd, LPCBYTE pb, DWORD cb) {
    Entry entry;
    if (!IsWindow(hwnd) || pb == nullptr || cb == 0) return FALSE;
    return View::attach(hwnd).load(std::string_view(reinterpret_cast<const char*>(pb), cb)) ? TRUE : FALSE;
}

BOOL HTMLayoutSetCallback(HWND hwnd, LPHTMLAYOUT_NOTIFY cb, LPVOID cbParam) {
    Entry entry;
    if (!IsWindow(hwnd)) return FALSE;
    View::attach(hwnd).set_callback(cb, cbParam);
    return TRUE;
}

BOOL HTMLayoutDataReady(HWND hwnd, LPCWSTR uri, LPCBYTE data, DWORD dataLength) {
    Entry entry;
    View* view = View::find(hwnd);
    if (view == nullptr || uri == nullptr || (data == nullptr && dataLength > 0)) return FALSE;
    view->data_ready(narrow(uri), std::string(reinterpret_cast<const char*>(data), dataLength));
    return TRUE;
}

HLDOM_RESULT HTMLayoutWindowAttachEventHandler(HWND hwnd, ElementEventProc pep, LPVOID tag, UINT subscription) {
    Entry entry;
    if (!IsWindow(hwnd)) return HLDOM_INVALID_HWND;
    if (pep == nullptr) return HLDOM_INVALID_PARAMETER;
    View::attach(hwnd).attach_window_handler(pep, tag, subscription);
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutWindowDetachEventHandler(HWND hwnd, ElementEventProc pep, LPVOID tag) {
    Entry entry;
    View* view = View::find(hwnd);
    if (view == nullptr) return HLDOM_INVALID_HWND;
    return view->detach_window_handler(pep, tag) ? HLDOM_OK : HLDOM_INVALID_PARAMETER;
}

BOOL HTMLayoutSetMediaType(HWND hwnd, LPCWSTR mediaType) {
    Entry entry;
    if (!IsWindow(hwnd) || mediaType == nullptr) return FALSE;
    View::attach(hwnd).set_media_type(narrow(mediaType));
    return TRUE;
}

BOOL HTMLayoutSetOption(HWND hwnd, UINT option, UINT value) {
    Entry entry;
    if (!IsWindow(hwnd)) return FALSE;
    View::attach(hwnd).set_option(option, value);
    return TRUE;
}

HLDOM_RESULT HTMLayoutGetRootElement(HWND hwnd, HELEMENT* phe) {
    if (phe == nullptr) return HLDOM_INVALID_PARAMETER;
    *phe = nullptr;
    View* view = View::find(hwnd);
    if (view == nullptr) return HLDOM_INVALID_HWND;
    *phe = view->root();
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetElementHwnd(HELEMENT he, HWND* p_hwnd, BOOL) {
    if (he == nullptr || p_hwnd == nullptr) return HLDOM_INVALID_PARAMETER;
    View* view = View::of(he);
    *p_hwnd = view != nullptr ? view->hwnd() : nullptr;
    return view != nullptr ? HLDOM_OK : HLDOM_PASSIVE_HANDLE;
}

HLDOM_RESULT HTMLayoutUpdateElementEx(HELEMENT he, UINT flags) {
    return with_view(he, [&](View& view) {
        if (flags & (RESET_STYLE_THIS | RESET_STYLE_DEEP)) view.mirror().style_changed(he);
        if (flags & (MEASURE_INPLACE | MEASURE_DEEP)) view.mirror().relayout();
        view.repaint(he);
        if (flags & REDRAW_NOW) view.settle();
    });
}

HLDOM_RESULT HTMLayoutUpdateElement(HELEMENT he, BOOL remeasure) {
    return HTMLayoutUpdateElementEx(he, remeasure ? MEASURE_DEEP : 0);
}

BOOL HTMLayoutPaint(HWND hwnd, cairo_t* cr, HDC hdc, const RECT* area) {
    Entry entry;
    View* view = View::find(hwnd);
    if (view == nullptr || cr == nullptr || view->root() == nullptr) return FALSE;
    RECT all{};
    GetClientRect(hwnd, &all);
    view->paint(cr, hdc, area != nullptr ? *area : all);
    return TRUE;
}

// ---- Elements ----

HLDOM_RESULT HTMLayout_UseElement(HELEMENT he) {
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    he->retain();
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayout_UnuseElement(HELEMENT he) {
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    he->release();
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutVisitElements(HELEMENT he, LPCSTR tagName, LPCSTR attributeName, LPCWSTR attributeValue,
                                    HTMLayoutElementCallback callback, LPVOID param, DWORD depth) {
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    if (callback == nullptr) return HLDOM_INVALID_PARAMETER;
    std::string tag = tagName != nullptr ? page_engine::lower_ascii(tagName) : "";
    std::string name = attributeName != nullptr ? page_engine::lower_ascii(attributeName) : "";
    std::string value = narrow(attributeValue);
    visit(
        he, depth,
        [&](Node* e) {
            if (!tag.empty() && tag != "*" && e->tag() != tag) return false;
            if (name.empty()) return true;
            const std::string* v = e->attribute(name);
            return v != nullptr && (attributeValue == nullptr || *v == value);
        },
        callback, param);
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSelectElements(HELEMENT he, LPCSTR CSS_selectors, HTMLayoutElementCallback callback,
                                     LPVOID param) {
    if (CSS_selectors == nullptr) return HLDOM_INVALID_PARAMETER;
    return select_elements(he, CSS_selectors, callback, param);
}

HLDOM_RESULT HTMLayoutSelectElementsW(HELEMENT he, LPCWSTR CSS_selectors, HTMLayoutElementCallback callback,
                                      LPVOID param) {
    if (CSS_selectors == nullptr) return HLDOM_INVALID_PARAMETER;
    return select_elements(he, narrow(CSS_selectors), callback, param);
}

HLDOM_RESULT HTMLayoutSelectParent(HELEMENT he, LPCSTR selector, UINT depth, HELEMENT* heFound) {
    if (heFound == nullptr || selector == nullptr) return HLDOM_INVALID_PARAMETER;
    *heFound = nullptr;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    auto list = page_engine::SelectorList::parse(selector);
    if (!list) return HLDOM_INVALID_PARAMETER;
    UINT level = 1;
    for (Node* n = he; n != nullptr; n = n->parent(), ++level) {
        if (list->matches(n)) {
            *heFound = n;
            break;
        }
        if (depth != 0 && level >= depth) break;
    }
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetParentElement(HELEMENT he, HELEMENT* p_parent_he) {
    return read_into(he, p_parent_he, [&] { return he->parent(); });
}

HLDOM_RESULT HTMLayoutGetChildrenCount(HELEMENT he, UINT* count) {
    return read_into(he, count, [&] { return static_cast<UINT>(he->element_children().size()); });
}

HLDOM_RESULT HTMLayoutGetNthChild(HELEMENT he, UINT n, HELEMENT* phe) {
    if (phe == nullptr) return HLDOM_INVALID_PARAMETER;
    *phe = nullptr;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    std::vector<Node*> children = he->element_children();
    if (n >= children.size()) return HLDOM_INVALID_PARAMETER;
    *phe = children[n];
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetElementIndex(HELEMENT he, UINT* p_index) {
    return read_into(he, p_index, [&] {
        int index = he->element_index();
        return index < 0 ? 0 : static_cast<UINT>(index);
    });
}

HLDOM_RESULT HTMLayoutGetElementType(HELEMENT he, LPCSTR* p_type) {
    return read_into(he, p_type, [&] { return he->tag().c_str(); });
}

HLDOM_RESULT HTMLayoutGetAttributeByName(HELEMENT he, LPCSTR name, LPCWSTR* p_value) {
    if (name == nullptr || p_value == nullptr) return HLDOM_INVALID_PARAMETER;
    *p_value = nullptr;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    std::string key = page_engine::lower_ascii(name);
    if (const std::string* v = he->attribute(key)) *p_value = he->keep_wide("@" + key, win32::from_utf8(*v));
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSetAttributeByName(HELEMENT he, LPCSTR name, LPCWSTR value) {
    Entry entry;
    if (name == nullptr) return HLDOM_INVALID_PARAMETER;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    if (value == nullptr) {
        he->remove_attribute(name);
    } else {
        he->set_attribute(name, narrow(value));
    }
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetAttributeCount(HELEMENT he, LPUINT p_count) {
    if (p_count == nullptr) return HLDOM_INVALID_PARAMETER;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    *p_count = static_cast<UINT>(he->attributes().size());
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetStyleAttribute(HELEMENT he, LPCSTR name, LPCWSTR* p_value) {
    if (name == nullptr || p_value == nullptr) return HLDOM_INVALID_PARAMETER;
    *p_value = nullptr;
    return with_view(he, [&](View& view) -> HLDOM_RESULT {
        view.settle();
        std::string key = page_engine::lower_ascii(name);
        if (const char* v = view.mirror().style_property(he, key.c_str())) {
            *p_value = he->keep_wide("%" + key, win32::from_utf8(v));
        }
        return HLDOM_OK;
    });
}

HLDOM_RESULT HTMLayoutSetStyleAttribute(HELEMENT he, LPCSTR name, LPCWSTR value) {
    if (name == nullptr) return HLDOM_INVALID_PARAMETER;
    return with_view(he, [&](View& view) -> HLDOM_RESULT {
        view.set_style(he, name, value != nullptr ? std::optional<std::string>(narrow(value)) : std::nullopt);
        return HLDOM_OK;
    });
}

HLDOM_RESULT HTMLayoutGetElementState(HELEMENT he, UINT* pstateBits) {
    return read_into(he, pstateBits, [&] { return he->states(); });
}

HLDOM_RESULT HTMLayoutSetElementState(HELEMENT he, UINT stateBitsToSet, UINT stateBitsToClear, BOOL updateView) {
    Entry entry;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    View* view = View::of(he);
    if (view == nullptr) {
        he->set_states((he->states() | stateBitsToSet) & ~stateBitsToClear);
        return HLDOM_OK;
    }
    view->set_states(he, stateBitsToSet, stateBitsToClear);
    if (updateView) view->settle();
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetElementLocation(HELEMENT he, LPRECT p_location, UINT areas) {
    if (p_location == nullptr) return HLDOM_INVALID_PARAMETER;
    *p_location = RECT{0, 0, 0, 0};
    return with_view(he, [&](View& view) -> HLDOM_RESULT {
        view.location(he, areas, *p_location);
        return HLDOM_OK;
    });
}

HLDOM_RESULT HTMLayoutGetElementIntrinsicWidths(HELEMENT he, INT* pMinWidth, INT* pMaxWidth) {
    return with_view(he, [&](View& view) -> HLDOM_RESULT {
        int min_width = 0;
        int max_width = 0;
        if (!view.settle() || !view.mirror().intrinsic_widths(he, min_width, max_width)) return HLDOM_OPERATION_FAILED;
        // Written minimum first, so a caller that passes one variable for both gets the maximum.
        if (pMinWidth != nullptr) *pMinWidth = min_width;
        if (pMaxWidth != nullptr) *pMaxWidth = max_width;
        return HLDOM_OK;
    });
}

HLDOM_RESULT HTMLayoutGetElementIntrinsicHeight(HELEMENT he, INT forWidth, INT* pHeight) {
    if (pHeight == nullptr) return HLDOM_INVALID_PARAMETER;
    return with_view(he, [&](View& view) -> HLDOM_RESULT {
        int height = 0;
        if (!view.settle() || !view.mirror().intrinsic_height(he, forWidth, height)) return HLDOM_OPERATION_FAILED;
        *pHeight = height;
        return HLDOM_OK;
    });
}

HLDOM_RESULT HTMLayoutIsElementVisible(HELEMENT he, BOOL* pVisible) {
    if (pVisible == nullptr) return HLDOM_INVALID_PARAMETER;
    *pVisible = FALSE;
    return with_view(he, [&](View& view) -> HLDOM_RESULT {
        *pVisible = view.settle() && view.mirror().displayed(he) ? TRUE : FALSE;
        return HLDOM_OK;
    });
}

HLDOM_RESULT HTMLayoutIsElementEnabled(HELEMENT he, BOOL* pEnabled) {
    if (pEnabled == nullptr) return HLDOM_INVALID_PARAMETER;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    *pEnabled = TRUE;
    for (Node* n = he; n != nullptr; n = n->parent()) {
        if (n->states() & STATE_DISABLED) *pEnabled = FALSE;
    }
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutScrollToView(HELEMENT he, UINT) {
    return with_view(he, [&](View& view) {
        view.scroll_to_view(he);
    });
}

HLDOM_RESULT HTMLayoutSetElementInnerText16(HELEMENT he, LPCWSTR utf16words, UINT length) {
    Entry entry;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    if (utf16words == nullptr && length > 0) return HLDOM_INVALID_PARAMETER;
    std::wstring text = utf16words != nullptr ? std::wstring(utf16words, length) : std::wstring();
    View::set_text(he, win32::to_utf8(text));
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSetElementHtml(HELEMENT he, const BYTE* html, DWORD htmlLength, UINT where) {
    if (html == nullptr && htmlLength > 0) return HLDOM_INVALID_PARAMETER;
    return with_view(he, [&](View& view) -> HLDOM_RESULT {
        std::string_view text(reinterpret_cast<const char*>(html), html != nullptr ? htmlLength : 0);
        return view.set_html(he, text, where) ? HLDOM_OK : HLDOM_INVALID_PARAMETER;
    });
}

HLDOM_RESULT HTMLayoutGetElementInnerTextCB(HELEMENT he, LPCSTR_RECEIVER rcv, LPVOID rcv_param) {
    if (rcv == nullptr) return HLDOM_INVALID_PARAMETER;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    std::string text = he->inner_text();
    rcv(text.c_str(), static_cast<UINT>(text.size()), rcv_param);
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutDeleteElement(HELEMENT he) {
    Entry entry;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    if (he->parent() == nullptr) return HLDOM_INVALID_PARAMETER;
    he->parent()->remove_child(he);
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutShowPopupAt(HELEMENT hePopup, POINT pos, BOOL) {
    return with_view(hePopup, [&](View& view) {
        view.show_popup(hePopup, hePopup->parent(), pos.x, pos.y);
    });
}

HLDOM_RESULT HTMLayoutHidePopup(HELEMENT he) {
    return with_view(he, [&](View& view) {
        view.hide_popup(he);
    });
}

HLDOM_RESULT HTMLayoutSetCapture(HELEMENT he) {
    return with_view(he, [&](View& view) {
        view.set_capture(he);
    });
}

HLDOM_RESULT HTMLayoutSetTimer(HELEMENT he, UINT milliseconds) {
    return with_view(he, [&](View& view) {
        view.set_timer(he, milliseconds);
    });
}

HLDOM_RESULT HTMLayoutAttachEventHandlerEx(HELEMENT he, ElementEventProc pep, LPVOID tag, UINT subscription) {
    if (pep == nullptr) return HLDOM_INVALID_PARAMETER;
    return with_view(he, [&](View& view) -> HLDOM_RESULT {
        view.attach_handler(he, pep, tag, subscription, "");
        INITIALIZATION_PARAMS p{BEHAVIOR_ATTACH};
        pep(tag, he, HANDLE_INITIALIZATION, &p);
        return HLDOM_OK;
    });
}

HLDOM_RESULT HTMLayoutAttachEventHandler(HELEMENT he, ElementEventProc pep, LPVOID tag) {
    return HTMLayoutAttachEventHandlerEx(he, pep, tag, HANDLE_ALL);
}

HLDOM_RESULT HTMLayoutDetachEventHandler(HELEMENT he, ElementEventProc pep, LPVOID tag) {
    Entry entry;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    View* view = View::of(he);
    if (view == nullptr || !view->detach_handler(he, pep, tag)) return HLDOM_INVALID_PARAMETER;
    INITIALIZATION_PARAMS p{BEHAVIOR_DETACH};
    pep(tag, he, HANDLE_INITIALIZATION, &p);
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutFindElement(HWND hwnd, POINT pt, HELEMENT* phe) {
    Entry entry;
    if (phe == nullptr) return HLDOM_INVALID_PARAMETER;
    *phe = nullptr;
    View* view = View::find(hwnd);
    if (view == nullptr) return HLDOM_INVALID_HWND;
    *phe = view->element_at(pt);
    return HLDOM_OK;
}

// ---- Events ----

HLDOM_RESULT HTMLayoutSendEvent(HELEMENT he, UINT appEventCode, HELEMENT heSource, UINT_PTR reason, BOOL* handled) {
    if (handled != nullptr) *handled = FALSE;
    return with_view(he, [&](View& view) -> HLDOM_RESULT {
        bool answered = view.send_event(he, appEventCode, heSource, reason);
        if (handled != nullptr) *handled = answered ? TRUE : FALSE;
        return HLDOM_OK;
    });
}

HLDOM_RESULT HTMLayoutPostEvent(HELEMENT he, UINT appEventCode, HELEMENT heSource, UINT_PTR reason) {
    return with_view(he, [&](View& view) {
        view.post_event(he, appEventCode, heSource, reason);
    });
}

HLDOM_RESULT HTMLayoutCallBehaviorMethod(HELEMENT he, METHOD_PARAMS* params) {
    if (params == nullptr) return HLDOM_INVALID_PARAMETER;
    return with_view(he, [&](View& view) -> HLDOM_RESULT {
        return view.call_method(he, params) ? HLDOM_OK : HLDOM_OK_NOT_HANDLED;
    });
}

// ---- Control values ----

HLDOM_RESULT HTMLayoutControlGetValue(HELEMENT he, VALUE* pval) {
    if (pval == nullptr) return HLDOM_INVALID_PARAMETER;
    if (he == nullptr) return HLDOM_INVALID_HANDLE;
    ControlValue v = page_engine::control_value(he);
    switch (v.type) {
    case ControlValue::Type::undefined: ValueClear(pval); break;
    case ControlValue::Type::boolean: ValueIntDataSet(pval, v.number, T_BOOL, 0); break;
    case ControlValue::Type::integer: ValueIntDataSet(pval, v.number, T_INT, 0); break;
    case ControlValue::Type::text: {
        std::wstring wide = win32::from_utf8(v.text);
        ValueStringDataSet(pval, wide.c_str(), static_cast<UINT>(wide.size()), 0);
        break;
    }
    }
    return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutControlSetValue(HELEMENT he, const VALUE* pval) {
    if (pval == nullptr) return HLDOM_INVALID_PARAMETER;
    return with_view(he, [&](View& view) -> HLDOM_RESULT {
        ControlValue v;
        INT n = 0;
        LPCWSTR chars = nullptr;
        UINT count = 0;
        if (ValueIntData(pval, &n) == HV_OK) {
            v.type = pval->t == T_BOOL ? ControlValue::Type::boolean : ControlValue::Type::integer;
            v.number = n;
        } else if (ValueStringData(pval, &chars, &count) == HV_OK) {
            v.type = ControlValue::Type::text;
            v.text = win32::to_utf8(std::wstring_view(chars, count));
        } else {
            return HLDOM_INVALID_PARAMETER;
        }
        page_engine::set_control_value(view, he, v);
        return HLDOM_OK;
    });
}
