/*
 * Wraps the page engine's element handles in a counted holder and forwards DOM queries and edits
 * to the engine through it. Each constructor or copy takes a use on the handle, and the destructor
 * gives it back. Every member checks for a null handle first, and then yields zero, null or an
 * empty element without calling the engine. Selector queries are formatted printf-style into a
 * fixed buffer and run through a visitor trampoline that forwards each hit to a callback object.
 * The free functions read integer attributes and inner text, and build or set the VALUE objects of
 * form controls, clearing the temporary values they make.
 */
#include "platform/htmlayout/sdk/dom_element.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "platform/htmlayout/dom.h"
#include "platform/win32/text.h"

namespace htmlayout {
namespace dom {

namespace {

constexpr std::size_t selector_buffer = 2048;

// The engine hands back the opaque param, which must point to a callback; its answer is returned
// unchanged, so TRUE ends the visit.
BOOL visit_callback(HELEMENT he, LPVOID param) { return static_cast<callback*>(param)->on_element(he); }

// A selector formatted printf-style, at most selector_buffer - 1 bytes.
std::string format_selector(const char* format, va_list args) {
    char selector[selector_buffer];
    // vsnprintf cuts longer output at 2047 bytes and ends it with a NUL, so an overlong selector
    // is truncated rather than written past the buffer.
    std::vsnprintf(selector, sizeof selector, format, args);
    return selector;
}

}  // namespace

element& element::operator=(const element& other) {
    if (this != &other) {
        // The use on the incoming handle comes before the release of the old one, so assigning a
        // wrapper of the same handle cannot drop its last count in between.
        HELEMENT keep = other.he_;
        if (keep != nullptr) HTMLayout_UseElement(keep);
        unuse();
        he_ = keep;
    }
    return *this;
}

element& element::operator=(element&& other) noexcept {
    if (this != &other) {
        // The handle is taken over without touching its count; other is left empty so that its
        // destructor releases nothing.
        unuse();
        he_ = other.he_;
        other.he_ = nullptr;
    }
    return *this;
}

// A handle the engine refuses to count becomes null, so the wrapper never releases what it did not
// use. It is called only from constructors, where he_ is still null, so nothing is released here.
void element::use(HELEMENT he) { he_ = he != nullptr && HTMLayout_UseElement(he) == HLDOM_OK ? he : nullptr; }

void element::unuse() {
    if (he_ != nullptr) HTMLayout_UnuseElement(he_);
    he_ = nullptr;
}

element element::root_element(HWND hwnd) {
    HELEMENT root = nullptr;
    // If the lookup fails, root stays null and the result is an invalid element.
    HTMLayoutGetRootElement(hwnd, &root);
    return element(root);
}

element element::find_by_id(const wchar_t* id) const {
    find_first_callback found;
    // The visitor stops at the first hit; found stays empty when nothing matches or this element
    // is invalid.
    if (he_ != nullptr) HTMLayoutVisitElements(he_, nullptr, "id", id, visit_callback, &found, 0);
    return found.found;
}

element element::find_first(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    // format_selector consumes the va_list, so it is ended right after and not reused.
    std::string selector = format_selector(format, args);
    va_end(args);
    find_first_callback found;
    if (he_ != nullptr) HTMLayoutSelectElements(he_, selector.c_str(), visit_callback, &found);
    return found.found;
}

bool element::test(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    std::string selector = format_selector(format, args);
    va_end(args);
    HELEMENT found = nullptr;
    // A depth of 1 keeps the upward search to this element alone, so a matching ancestor does not
    // count.
    if (he_ != nullptr) HTMLayoutSelectParent(he_, selector.c_str(), 1, &found);
    return found != nullptr;
}

element element::parent() const {
    HELEMENT p = nullptr;
    if (he_ != nullptr) HTMLayoutGetParentElement(he_, &p);
    return element(p);
}

unsigned element::children_count() const {
    UINT n = 0;
    // Zero here is also what an invalid element reports.
    if (he_ != nullptr) HTMLayoutGetChildrenCount(he_, &n);
    return n;
}

element element::child(unsigned index) const {
    HELEMENT c = nullptr;
    if (he_ != nullptr) HTMLayoutGetNthChild(he_, index, &c);
    return element(c);
}

unsigned element::index() const {
    UINT i = 0;
    if (he_ != nullptr) HTMLayoutGetElementIndex(he_, &i);
    return i;
}

const wchar_t* element::get_attribute(const char* name) const {
    LPCWSTR v = nullptr;
    if (he_ != nullptr) HTMLayoutGetAttributeByName(he_, name, &v);
    return v;
}

std::wstring element::attribute(const char* name) const {
    const wchar_t* v = get_attribute(name);
    // Copies the engine's text into an owned string, so the result outlives later changes to the
    // element.
    return v != nullptr ? v : L"";
}

void element::set_attribute(const char* name, const wchar_t* value) {
    if (he_ != nullptr) HTMLayoutSetAttributeByName(he_, name, value);
}

const wchar_t* element::get_style_attribute(const char* name) const {
    LPCWSTR v = nullptr;
    if (he_ != nullptr) HTMLayoutGetStyleAttribute(he_, name, &v);
    return v;
}

void element::set_style_attribute(const char* name, const wchar_t* value) {
    if (he_ != nullptr) HTMLayoutSetStyleAttribute(he_, name, value);
}

unsigned element::get_state() const {
    UINT s = 0;
    if (he_ != nullptr) HTMLayoutGetElementState(he_, &s);
    return s;
}

void element::set_state(unsigned to_set, unsigned to_clear, bool update) {
    if (he_ != nullptr) HTMLayoutSetElementState(he_, to_set, to_clear, update ? TRUE : FALSE);
}

}  // namespace dom

int get_int_attribute(HELEMENT he, const char* name, int fallback) {
    // Only names starting with '-' are read. For "-step" the attribute "step" is tried first, then
    // the style property "-step".
    if (he == nullptr || name == nullptr || name[0] != '-') return fallback;
    // The temporary wrapper holds a use on he only while the lookups run.
    dom::element e(he);
    const wchar_t* text = e.get_attribute(name + 1);
    if (text == nullptr) text = e.get_style_attribute(name);
    if (text == nullptr) return fallback;
    wchar_t* end = nullptr;
    // wcstol skips leading blanks and stops at the first non-digit, so "12px" gives 12 and "px"
    // leaves end at text, which gives the fallback.
    long value = std::wcstol(text, &end, 10);
    return end == text ? fallback : static_cast<int>(value);
}

std::shared_ptr<const std::wstring> element_text(HELEMENT he) {
    std::string utf8;
    if (he != nullptr) {
        // The engine passes UTF-8 bytes with their length; assign replaces the string with them
        // before the conversion to wide text.
        HTMLayoutGetElementInnerTextCB(
            he, [](LPCSTR text, UINT length, LPVOID param) { static_cast<std::string*>(param)->assign(text, length); },
            &utf8);
    }
    return std::make_shared<const std::wstring>(win32::from_utf8(utf8));
}

VALUE text_value(const std::wstring& text) {
    VALUE v;
    ValueInit(&v);
    // size() counts wide characters, cast to the engine's UINT length.
    ValueStringDataSet(&v, text.c_str(), static_cast<UINT>(text.size()), 0);
    return v;
}

VALUE control_value(HELEMENT he) {
    VALUE v;
    // Initializing first means a failed read still leaves a value the caller can clear.
    ValueInit(&v);
    HTMLayoutControlGetValue(he, &v);
    return v;
}

void set_control_text(HELEMENT he, const std::wstring& text) {
    VALUE v = text_value(text);
    HTMLayoutControlSetValue(he, &v);
    // The temporary is cleared once the control has been given its value.
    ValueClear(&v);
}

void set_control_number(HELEMENT he, int number, UINT type) {
    VALUE v;
    ValueInit(&v);
    ValueIntDataSet(&v, number, type, 0);
    HTMLayoutControlSetValue(he, &v);
    ValueClear(&v);
}

}  // namespace htmlayout
