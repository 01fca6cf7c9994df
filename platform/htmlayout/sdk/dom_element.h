// Small operations over the page engine's elements and values for the program's handlers.
//
// htmlayout::dom::element holds one counted element handle (HTMLayout_UseElement, given back
// when the wrapper goes): an element kept in one stays valid after it left its page.
#pragma once

#include <memory>
#include <string>

#include "platform/htmlayout/htmlayout.h"

namespace htmlayout {
namespace dom {

// An element visitor: on_element answers TRUE to stop the visit.
class callback {
public:
    virtual ~callback() = default;
    virtual BOOL on_element(HELEMENT he) = 0;
};

class element {
public:
    element() = default;
    element(HELEMENT he) { use(he); }  // NOLINT: a handle converts to its wrapper
    element(const element& other) { use(other.he_); }
    element(element&& other) noexcept : he_(other.he_) { other.he_ = nullptr; }
    element& operator=(const element& other);
    element& operator=(element&& other) noexcept;
    ~element() { unuse(); }

    operator HELEMENT() const { return he_; }  // NOLINT
    bool is_valid() const { return he_ != nullptr; }

    static element root_element(HWND hwnd);
    // The first element under this one whose "id" is `id`, or none.
    element find_by_id(const wchar_t* id) const;
    // The first element under this one that the selector (formatted printf-style into 2048
    // bytes) matches, this element being :root; or none.
    element find_first(const char* format, ...) const;
    // Whether this element itself matches the selector (formatted the same way).
    bool test(const char* format, ...) const;

    element parent() const;
    unsigned children_count() const;
    element child(unsigned index) const;
    unsigned index() const;

    // null when absent.
    const wchar_t* get_attribute(const char* name) const;
    // The attribute's text; empty when absent.
    std::wstring attribute(const char* name) const;
    void set_attribute(const char* name, const wchar_t* value);
    const wchar_t* get_style_attribute(const char* name) const;
    void set_style_attribute(const char* name, const wchar_t* value);
    unsigned get_state() const;
    void set_state(unsigned to_set, unsigned to_clear, bool update = true);

    // A visitor that keeps the first element it is shown and stops.
    struct find_first_callback;

private:
    void use(HELEMENT he);
    void unuse();

    HELEMENT he_ = nullptr;
};

struct element::find_first_callback : callback {
    element found;
    BOOL on_element(HELEMENT he) override {
        found = he;
        return TRUE;
    }
};

}  // namespace dom

// "-name": the attribute "name" if the element has it, else the style property "-name"; the
// text as a base-10 integer. `fallback` when neither is there or the text starts with no number.
int get_int_attribute(HELEMENT he, const char* name, int fallback);

// The element's inner text, shared; empty for no element.
std::shared_ptr<const std::wstring> element_text(HELEMENT he);

// Values the caller clears with ValueClear: a text, and a form control's value.
VALUE text_value(const std::wstring& text);
VALUE control_value(HELEMENT he);

// A form control's new value (HTMLayoutControlSetValue): a text, or a whole number of the value
// type `type` (T_INT, T_BOOL).
void set_control_text(HELEMENT he, const std::wstring& text);
void set_control_number(HELEMENT he, int number, UINT type);

}  // namespace htmlayout
