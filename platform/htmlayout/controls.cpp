#include "platform/htmlayout/controls.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/htmlayout/selector.h"
#include "platform/htmlayout/view.h"

namespace page_engine {

namespace {

enum class ControlKind { select, radio, checkbox, text_input, text };

bool has_behavior(const Node* e, std::string_view name) {
    for (const HandlerRecord& r : e->handlers()) {
        if (r.behavior == name) return true;
    }
    return false;
}

ControlKind kind_of(const Node* e) {
    if (e->tag() == "select" || has_behavior(e, "select") || has_behavior(e, "dropdown-select")) {
        return ControlKind::select;
    }
    if (e->tag() == "textarea") return ControlKind::text_input;
    if (e->tag() == "input") {
        const std::string* type = e->attribute("type");
        if (type != nullptr && *type == "radio") return ControlKind::radio;
        if (type != nullptr && *type == "checkbox") return ControlKind::checkbox;
        return ControlKind::text_input;
    }
    return ControlKind::text;
}

std::optional<int> as_integer(const std::string& text) {
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i >= text.size()) return std::nullopt;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
    }
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < INT_MIN || v > INT_MAX) return std::nullopt;
    return static_cast<int>(v);
}

std::string option_value(const Node* option) {
    const std::string* v = option->attribute("value");
    return v != nullptr ? *v : option->inner_text();
}

// The first option with all of the state bits, or null.
Node* option_with(const Node* select, std::uint32_t bits) {
    for (Node* o : options_of(select)) {
        if ((o->states() & bits) == bits) return o;
    }
    return nullptr;
}

Node* chosen_option(const Node* select) { return option_with(select, STATE_CHECKED); }

// The state bits on this one of the nodes (none when null), off the others.
void mark_only(View& view, const std::vector<Node*>& nodes, const Node* one, std::uint32_t bits) {
    for (Node* n : nodes) {
        if (n == one) {
            if ((n->states() & bits) != bits) view.set_states(n, bits, 0);
        } else if (n->states() & bits) {
            view.set_states(n, 0, bits);
        }
    }
}

void mark_only(View& view, Node* select, Node* option, std::uint32_t bits) {
    mark_only(view, options_of(select), option, bits);
}

void choose_option(View& view, Node* select, Node* option) {
    mark_only(view, select, option, STATE_CHECKED | STATE_CURRENT);
    select->clear_orphan_value();
}

void check_radio(View& view, Node* radio) {
    const std::string* name = radio->attribute("name");
    if (name != nullptr && view.root() != nullptr) {
        walk_elements(view.root(), 0, [&](Node* e) {
            if (e != radio && kind_of(e) == ControlKind::radio && e->attribute("name") && *e->attribute("name") == *name) {
                view.set_states(e, 0, STATE_CHECKED);
            }
            return false;
        });
    }
    view.set_states(radio, STATE_CHECKED, 0);
}

bool within(const Node* n, const Node* e) { return n != nullptr && (n == e || e->is_ancestor_of(n)); }

// The elements under one (not itself) with the tag, in document order.
std::vector<Node*> elements_tagged(const Node* within, std::string_view tag) {
    std::vector<Node*> out;
    walk_elements(within, 0, [&](Node* e) {
        if (e->tag() == tag) out.push_back(e);
        return false;
    });
    return out;
}

template <class T>
T* params_as(LPVOID prms) {
    return static_cast<T*>(prms);
}

bool main_button(const MOUSE_PARAMS* p) { return (p->button_state & MAIN_MOUSE_BUTTON) != 0; }

bool press_command(UINT cmd) { return cmd == MOUSE_DOWN || cmd == MOUSE_DCLICK; }

// A release over the element that was also pressed inside it.
bool released_inside(View& view, Node* he, const MOUSE_PARAMS* p) {
    return p->cmd == MOUSE_UP && main_button(p) && within(view.pressed(), he) && within(p->target, he);
}

// Enter or Space presses a focused button or link; a radio or checkbox takes only Space, Enter
// being the dialog's.
bool activation_key(LPVOID prms, Node* he, bool enter = true) {
    auto* k = params_as<KEY_PARAMS>(prms);
    return k->cmd == KEY_DOWN && k->target == he && ((enter && k->key_code == VK_RETURN) || k->key_code == VK_SPACE);
}

// Presses are taken (so that nothing around reacts), a release inside sends `code`.
BOOL clicking(Node* he, UINT group, LPVOID prms, UINT code) {
    View* view = View::of(he);
    if (view == nullptr) return FALSE;
    if (group == HANDLE_MOUSE) {
        auto* p = params_as<MOUSE_PARAMS>(prms);
        if (press_command(p->cmd) && main_button(p)) return TRUE;
        if (p->cmd == MOUSE_UP && main_button(p)) {
            if (released_inside(*view, he, p)) view->send_event(he, code, he, 0);
            return TRUE;
        }
    } else if (group == HANDLE_KEY && activation_key(prms, he)) {
        view->send_event(he, code, he, 0);
        return TRUE;
    }
    return FALSE;
}

BOOL button_proc(LPVOID, HELEMENT he, UINT group, LPVOID prms) { return clicking(he, group, prms, BUTTON_CLICK); }

BOOL hyperlink_proc(LPVOID, HELEMENT he, UINT group, LPVOID prms) {
    return clicking(he, group, prms, HYPERLINK_CLICK);
}

BOOL check_proc(LPVOID, HELEMENT he, UINT group, LPVOID prms) {
    View* view = View::of(he);
    if (view == nullptr) return FALSE;
    bool toggle = false;
    if (group == HANDLE_MOUSE) {
        auto* p = params_as<MOUSE_PARAMS>(prms);
        if (press_command(p->cmd) && main_button(p)) return TRUE;
        if (p->cmd != MOUSE_UP || !main_button(p)) return FALSE;
        toggle = released_inside(*view, he, p);
        if (!toggle) return TRUE;
    } else if (group == HANDLE_KEY && activation_key(prms, he, false)) {
        toggle = true;
    } else {
        return FALSE;
    }
    bool was = (he->states() & STATE_CHECKED) != 0;
    if (kind_of(he) == ControlKind::radio) {
        check_radio(*view, he);
    } else {
        view->set_states(he, was ? 0 : STATE_CHECKED, was ? STATE_CHECKED : 0);
    }
    bool changed = was != ((he->states() & STATE_CHECKED) != 0);
    he->retain();
    view->send_event(he, BUTTON_CLICK, he, 0);
    if (changed && he->document() != nullptr) view->send_event(he, BUTTON_STATE_CHANGED, he, 0);
    he->release();
    return TRUE;
}

// The menu of a popup-menu owner: what its "menu" attribute selects, else its first <menu> or
// <popup> child.
Node* menu_of(View& view, Node* owner) {
    if (const std::string* sel = owner->attribute("menu")) {
        auto list = SelectorList::parse(*sel);
        Node* found = nullptr;
        if (list && view.root() != nullptr) {
            walk_elements(view.root(), 0, [&](Node* e) {
                if (list->matches(e)) found = e;
                return found != nullptr;
            });
        }
        return found;
    }
    for (Node* child : owner->element_children()) {
        if (child->tag() == "menu" || child->tag() == "popup") return child;
    }
    return nullptr;
}

bool usable(const Node* item) { return item != nullptr && !(item->states() & STATE_DISABLED); }

// A menu's items, in order.
std::vector<Node*> items_of(const Node* menu) { return elements_tagged(menu, "li"); }

// The item that an open menu marks (the keys' and the pointer's alike), or null.
Node* marked_item(const Node* menu) {
    for (Node* item : items_of(menu)) {
        if (item->states() & STATE_CURRENT) return item;
    }
    return nullptr;
}

void mark_item(View& view, Node* menu, const Node* item) { mark_only(view, items_of(menu), item, STATE_CURRENT); }

// Opened by a key, the menu marks its first item, so that Enter at once chooses it; opened by the
// pointer, none.
void toggle_menu(View& view, Node* owner, bool by_key) {
    Node* menu = menu_of(view, owner);
    if (menu == nullptr) return;
    if (view.popup_open(menu)) {
        view.hide_popup(menu);
        return;
    }
    const std::vector<Node*> items = items_of(menu);
    const auto first = std::find_if(items.begin(), items.end(), usable);
    mark_item(view, menu, by_key && first != items.end() ? *first : nullptr);
    RECT r{};
    view.location(owner, VIEW_RELATIVE | BORDER_BOX, r);
    view.show_popup(menu, owner, r.left, r.bottom);
}

// The open menu closes and the item tells the owner that it was chosen.
void choose_item(View& view, Node* menu, Node* item) {
    Node* owner = view.popup_owner(menu);
    item->retain();
    menu->retain();
    if (owner != nullptr) owner->retain();
    view.hide_popup(menu);
    view.send_event(item, MENU_ITEM_CLICK, owner != nullptr ? owner : menu, 0);
    if (owner != nullptr) owner->release();
    menu->release();
    item->release();
}

// The usable item `step` places from the marked one, round the menu's end to its other end (from
// before the first item with none marked); null when no item is usable.
Node* item_after(const std::vector<Node*>& items, const Node* marked, int step) {
    const int count = static_cast<int>(items.size());
    int at = static_cast<int>(std::find(items.begin(), items.end(), marked) - items.begin());
    if (at == count) at = step > 0 ? -1 : count;
    for (int i = 0; i < count; ++i) {
        at = ((at + step) % count + count) % count;
        if (usable(items[static_cast<std::size_t>(at)])) return items[static_cast<std::size_t>(at)];
    }
    return nullptr;
}

// The next usable item after the marked one whose text starts with the character, whatever its
// case, round the menu; null when none does.
Node* item_starting_with(const std::vector<Node*>& items, const Node* marked, unsigned character) {
    if (character > 0x7F || !std::isalnum(static_cast<int>(character))) return nullptr;
    const int wanted = std::tolower(static_cast<int>(character));
    Node* found = nullptr;
    const Node* from = marked;
    for (std::size_t i = 0; i < items.size() && found == nullptr; ++i) {
        Node* next = item_after(items, from, 1);
        if (next == nullptr) return nullptr;
        const std::string text = next->inner_text();
        const auto letter =
            std::find_if(text.begin(), text.end(), [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
        if (letter != text.end() && std::tolower(static_cast<unsigned char>(*letter)) == wanted) found = next;
        from = next;
    }
    return found;
}

// The keys of an open menu, which reach its owner (the focus stays there): the arrows, Home and
// End mark an item, a letter the next item starting with it, Enter or Space chooses the marked
// item (or closes the menu when none is marked), Escape closes it.
bool menu_key(View& view, Node* menu, const KEY_PARAMS& k) {
    const std::vector<Node*> items = items_of(menu);
    Node* marked = marked_item(menu);
    if (k.cmd == KEY_CHAR) {
        if (Node* item = item_starting_with(items, marked, k.key_code)) mark_item(view, menu, item);
        return true;
    }
    if (k.cmd != KEY_DOWN) return false;
    switch (k.key_code) {
    case VK_DOWN:
    case VK_UP:
        if (Node* item = item_after(items, marked, k.key_code == VK_DOWN ? 1 : -1)) mark_item(view, menu, item);
        return true;
    case VK_HOME:
    case VK_END:
        // The first usable item from the other end.
        if (Node* item = item_after(items, nullptr, k.key_code == VK_HOME ? 1 : -1)) mark_item(view, menu, item);
        return true;
    case VK_RETURN:
    case VK_SPACE:
        if (usable(marked)) {
            choose_item(view, menu, marked);
        } else {
            view.hide_popup(menu);
        }
        return true;
    case VK_ESCAPE: view.hide_popup(menu); return true;
    default: return false;
    }
}

BOOL popup_menu_proc(LPVOID, HELEMENT he, UINT group, LPVOID prms) {
    View* view = View::of(he);
    if (view == nullptr) return FALSE;
    if (group == HANDLE_MOUSE) {
        auto* p = params_as<MOUSE_PARAMS>(prms);
        if (!main_button(p)) return FALSE;
        if (press_command(p->cmd)) {
            toggle_menu(*view, he, false);
            return TRUE;
        }
        // Opening the menu is all a press does: no click follows.
        return p->cmd == MOUSE_UP ? TRUE : FALSE;
    }
    if (group != HANDLE_KEY) return FALSE;
    auto* k = params_as<KEY_PARAMS>(prms);
    if (k->target != he) return FALSE;
    Node* menu = menu_of(*view, he);
    if (menu != nullptr && view->popup_open(menu)) return menu_key(*view, menu, *k) ? TRUE : FALSE;
    if (activation_key(prms, he)) {
        toggle_menu(*view, he, true);
        return TRUE;
    }
    return FALSE;
}

// The item under the pointer, or null.
Node* item_at(Node* menu, Node* target) {
    for (Node* n = target; n != nullptr && n != menu; n = n->parent()) {
        if (n->tag() == "li") return n;
    }
    return nullptr;
}

BOOL menu_proc(LPVOID, HELEMENT he, UINT group, LPVOID prms) {
    View* view = View::of(he);
    if (view == nullptr || group != HANDLE_MOUSE) return FALSE;
    auto* p = params_as<MOUSE_PARAMS>(prms);
    Node* item = item_at(he, p->target);
    // The pointer marks the item it moves over, as the keys do: one mark for both.
    if (p->cmd == MOUSE_MOVE) {
        if (item != marked_item(he)) mark_item(*view, he, usable(item) ? item : nullptr);
        return FALSE;
    }
    if (!main_button(p)) return FALSE;
    if (press_command(p->cmd)) return TRUE;
    if (p->cmd != MOUSE_UP) return FALSE;
    if (!usable(item)) return TRUE;
    choose_item(*view, he, item);
    return TRUE;
}

void choose_and_tell(View& view, Node* select, Node* option) {
    Node* before = chosen_option(select);
    bool changed = before != option || select->orphan_value() != nullptr;
    choose_option(view, select, option);
    if (changed) view.send_event(select, BUTTON_STATE_CHANGED, select, 0);
}

// Up (-1) or down (+1) a list of options; with none chosen, the first.
void step_option(View& view, Node* select, int step) {
    std::vector<Node*> options = options_of(select);
    if (options.empty()) return;
    Node* now = chosen_option(select);
    std::size_t at = 0;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == now) at = i;
    }
    if (now != nullptr) {
        if (step < 0 && at > 0) --at;
        if (step > 0 && at + 1 < options.size()) ++at;
    }
    choose_and_tell(view, select, options[at]);
}

Node* option_at(Node* select, Node* target) {
    Node* option = nullptr;
    for (Node* n = target; n != nullptr && n != select; n = n->parent()) {
        if (n->tag() == "option") option = n;
    }
    return option;
}

// A list of options that stays open: a press chooses.
BOOL list_select_proc(LPVOID, HELEMENT he, UINT group, LPVOID prms) {
    View* view = View::of(he);
    if (view == nullptr) return FALSE;
    if (group == HANDLE_MOUSE) {
        auto* p = params_as<MOUSE_PARAMS>(prms);
        if (!main_button(p) || !press_command(p->cmd)) return FALSE;
        Node* option = option_at(he, p->target);
        if (option != nullptr && !(option->states() & STATE_DISABLED)) choose_and_tell(*view, he, option);
        return TRUE;
    }
    if (group == HANDLE_KEY) {
        auto* k = params_as<KEY_PARAMS>(prms);
        if (k->cmd != KEY_DOWN || k->target != he || (k->key_code != VK_UP && k->key_code != VK_DOWN)) return FALSE;
        step_option(*view, he, k->key_code == VK_UP ? -1 : 1);
        return TRUE;
    }
    return FALSE;
}

Node* current_option(const Node* select) { return option_with(select, STATE_CURRENT); }

// The option that an open list marks (the keys' and the pointer's), the others unmarked.
void set_current(View& view, Node* select, Node* option) { mark_only(view, select, option, STATE_CURRENT); }

void open_list(View& view, Node* select) {
    RECT r{};
    view.location(select, VIEW_RELATIVE | CONTENT_BOX, r);
    view.show_popup(select, select, 0, r.bottom - r.top);
    view.place_list(select);
}

// The open list closes with its marked option chosen.
void choose_current(View& view, Node* select) {
    Node* option = current_option(select);
    select->retain();
    if (option != nullptr) option->retain();
    view.hide_popup(select);
    if (usable(option) && select->document() != nullptr) choose_and_tell(view, select, option);
    if (option != nullptr) option->release();
    select->release();
}

// Moves the open list's mark by `step` options, within the list, and scrolls it into the rows.
void move_current(View& view, Node* select, int step) {
    std::vector<Node*> options = options_of(select);
    if (options.empty()) return;
    const int count = static_cast<int>(options.size());
    int at = -1;
    for (int i = 0; i < count; ++i) {
        if (options[static_cast<std::size_t>(i)]->states() & STATE_CURRENT) at = i;
    }
    at = at < 0 ? (step > 0 ? 0 : count - 1) : std::clamp(at + step, 0, count - 1);
    set_current(view, select, options[static_cast<std::size_t>(at)]);
    const Node::DropList& list = select->drop_list();
    if (list.rows == 0) return;
    if (at < list.first) view.scroll_list(select, at);
    if (at >= list.first + list.rows) view.scroll_list(select, at - list.rows + 1);
}

// The rows a notch of the wheel scrolls an open list by.
constexpr int wheel_rows = 3;

BOOL select_proc(LPVOID, HELEMENT he, UINT group, LPVOID prms) {
    View* view = View::of(he);
    if (view == nullptr) return FALSE;
    bool open = view->popup_open(he);
    if (group == HANDLE_MOUSE) {
        auto* p = params_as<MOUSE_PARAMS>(prms);
        Node* option = option_at(he, p->target);
        if (p->cmd == MOUSE_WHEEL) {
            const int notches = static_cast<int>(p->button_state);
            if (open) {
                view->scroll_list(he, he->drop_list().first - notches * wheel_rows);
                return TRUE;
            }
            // A closed drop-down that has the focus steps through its options.
            if (view->focus() != he || notches == 0) return FALSE;
            step_option(*view, he, notches > 0 ? -1 : 1);
            return TRUE;
        }
        // The pointer marks the option it moves over (a list scrolled under a resting pointer
        // keeps its mark).
        if (open && p->cmd == MOUSE_MOVE && usable(option)) {
            if (!(option->states() & STATE_CURRENT)) set_current(*view, he, option);
            return FALSE;
        }
        if (!main_button(p)) return FALSE;
        if (press_command(p->cmd)) {
            if (!open) {
                open_list(*view, he);
            } else if (option == nullptr) {
                view->hide_popup(he);
            }
            return TRUE;
        }
        if (p->cmd == MOUSE_UP) {
            // The release of the press that opened the list leaves it open.
            if (open && !view->opened_by_this_press(he) && usable(option)) {
                he->retain();
                view->hide_popup(he);
                choose_and_tell(*view, he, option);
                he->release();
            }
            return TRUE;
        }
        return FALSE;
    }
    if (group == HANDLE_KEY) {
        auto* k = params_as<KEY_PARAMS>(prms);
        if (k->cmd != KEY_DOWN || k->target != he) return FALSE;
        if (open) {
            const Node::DropList& list = he->drop_list();
            const int page = std::max(1, (list.rows > 0 ? list.rows : static_cast<int>(options_of(he).size())) - 1);
            switch (k->key_code) {
            case VK_UP: move_current(*view, he, -1); return TRUE;
            case VK_DOWN: move_current(*view, he, 1); return TRUE;
            case VK_PRIOR: move_current(*view, he, -page); return TRUE;
            case VK_NEXT: move_current(*view, he, page); return TRUE;
            case VK_HOME: move_current(*view, he, -static_cast<int>(options_of(he).size())); return TRUE;
            case VK_END: move_current(*view, he, static_cast<int>(options_of(he).size())); return TRUE;
            case VK_RETURN:
            case VK_F4: choose_current(*view, he); return TRUE;
            case VK_ESCAPE: view->hide_popup(he); return TRUE;
            case VK_TAB: view->hide_popup(he); return FALSE;
            default: return FALSE;
            }
        }
        switch (k->key_code) {
        case VK_F4: open_list(*view, he); return TRUE;
        case VK_UP: step_option(*view, he, -1); return TRUE;
        case VK_DOWN: step_option(*view, he, 1); return TRUE;
        case VK_HOME:
        case VK_END: {
            std::vector<Node*> options = options_of(he);
            if (!options.empty()) choose_and_tell(*view, he, k->key_code == VK_HOME ? options.front() : options.back());
            return TRUE;
        }
        default: return FALSE;
        }
    }
    return FALSE;
}

const BuiltinBehavior builtins[] = {
    {"button", button_proc, HANDLE_MOUSE | HANDLE_KEY},
    {"hyperlink", hyperlink_proc, HANDLE_MOUSE | HANDLE_KEY},
    {"radio", check_proc, HANDLE_MOUSE | HANDLE_KEY},
    {"checkbox", check_proc, HANDLE_MOUSE | HANDLE_KEY},
    {"popup-menu", popup_menu_proc, HANDLE_MOUSE | HANDLE_KEY},
    {"menu", menu_proc, HANDLE_MOUSE},
    {"dropdown-select", select_proc, HANDLE_MOUSE | HANDLE_KEY},
    {"select", list_select_proc, HANDLE_MOUSE | HANDLE_KEY},
};

// Every element of the page that the selector text matches.
std::vector<Node*> select_in_page(View& view, const std::string& selector) {
    std::vector<Node*> out;
    auto list = SelectorList::parse(selector);
    if (!list || view.root() == nullptr) return out;
    walk_elements(view.root(), 0, [&](Node* e) {
        if (list->matches(e)) out.push_back(e);
        return false;
    });
    return out;
}

void run_actions(View& view, Node* control, const char* text) {
    if (text == nullptr) return;
    std::string s(text);
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        std::size_t name_start = i;
        while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '_')) ++i;
        std::string name = s.substr(name_start, i - name_start);
        if (name.empty() || i >= s.size() || s[i] != '(') return;  // the rest is not an action list
        int depth = 0;
        std::size_t arg_start = i + 1;
        for (; i < s.size(); ++i) {
            if (s[i] == '(') ++depth;
            if (s[i] == ')' && --depth == 0) break;
        }
        if (i >= s.size()) return;
        std::string arg = s.substr(arg_start, i - arg_start);
        ++i;
        while (!arg.empty() && std::isspace(static_cast<unsigned char>(arg.back()))) arg.pop_back();
        while (!arg.empty() && std::isspace(static_cast<unsigned char>(arg.front()))) arg.erase(0, 1);
        if (name == "show" || name == "hide") {
            for (Node* e : select_in_page(view, arg)) view.set_style(e, "display", name == "show" ? "block" : "none");
        } else if (name == "tab") {
            ControlValue v = control_value(control);
            std::optional<int> n = v.type == ControlValue::Type::integer ? std::optional<int>(v.number) : as_integer(v.text);
            std::vector<Node*> tabs = select_in_page(view, arg);
            for (std::size_t k = 0; k < tabs.size(); ++k) {
                bool shown = n && static_cast<int>(k) + 1 == *n;
                view.set_style(tabs[k], "display", shown ? "block" : "none");
            }
        } else if (name == "call") {
            XCALL_PARAMS call{};
            call.methodID = XCALL;
            call.method_name = arg.c_str();
            ValueInit(&call.retval);
            view.call_method(control, &call);
            ValueClear(&call.retval);
        }
        if (control->document() == nullptr) return;
    }
}

}  // namespace

std::vector<Node*> options_of(const Node* select) { return elements_tagged(select, "option"); }

void drop_list_closed(View& view, Node* select) {
    select->drop_list() = {};
    for (Node* o : options_of(select)) {
        const bool chosen = (o->states() & STATE_CHECKED) != 0;
        if (chosen != ((o->states() & STATE_CURRENT) != 0)) view.set_states(o, chosen ? STATE_CURRENT : 0, chosen ? 0 : STATE_CURRENT);
    }
    view.restyle_options(select);
}

const BuiltinBehavior* find_builtin_behavior(std::string_view name) {
    for (const BuiltinBehavior& b : builtins) {
        if (name == b.name) return &b;
    }
    return nullptr;
}

ControlValue control_value(const Node* element) {
    ControlValue v;
    switch (kind_of(element)) {
    case ControlKind::select: {
        std::string text;
        if (const std::string* orphan = element->orphan_value()) {
            text = *orphan;
        } else if (Node* o = chosen_option(element)) {
            text = option_value(o);
        } else {
            return v;
        }
        if (auto n = as_integer(text)) {
            v.type = ControlValue::Type::integer;
            v.number = *n;
        } else {
            v.type = ControlValue::Type::text;
        }
        v.text = text;
        return v;
    }
    case ControlKind::radio:
    case ControlKind::checkbox:
        v.type = ControlValue::Type::boolean;
        v.number = (element->states() & STATE_CHECKED) ? 1 : 0;
        return v;
    case ControlKind::text_input:
        v.type = ControlValue::Type::text;
        v.text = element->attribute("value") ? *element->attribute("value") : std::string();
        return v;
    case ControlKind::text:
        v.type = ControlValue::Type::text;
        v.text = element->inner_text();
        return v;
    }
    return v;
}

void set_control_value(View& view, Node* element, const ControlValue& value) {
    std::string text = value.type == ControlValue::Type::text ? value.text : std::to_string(value.number);
    bool truthy = value.type == ControlValue::Type::text ? !value.text.empty() : value.number != 0;
    switch (kind_of(element)) {
    case ControlKind::select: {
        for (Node* o : options_of(element)) {
            if (option_value(o) == text) {
                choose_option(view, element, o);
                return;
            }
        }
        for (Node* o : options_of(element)) view.set_states(o, 0, STATE_CHECKED | STATE_CURRENT);
        element->set_orphan_value(text);
        return;
    }
    case ControlKind::radio:
        if (truthy) {
            check_radio(view, element);
        } else {
            view.set_states(element, 0, STATE_CHECKED);
        }
        return;
    case ControlKind::checkbox: view.set_states(element, truthy ? STATE_CHECKED : 0, truthy ? 0 : STATE_CHECKED); return;
    case ControlKind::text_input: element->set_attribute("value", text); return;
    case ControlKind::text: view.set_text(element, text); return;
    }
}

void run_style_scripts(View& view, Node* control) {
    if (!view.settle()) return;
    control->retain();
    auto property = [&](const char* name) {
        const char* v = view.mirror().style_property(control, name);
        return std::string(v != nullptr ? v : "");
    };
    std::string change = property("-on-change");
    std::string check = property("-on-check");
    run_actions(view, control, change.c_str());
    if (control->document() != nullptr && (control->states() & STATE_CHECKED)) run_actions(view, control, check.c_str());
    control->release();
}

}  // namespace page_engine
