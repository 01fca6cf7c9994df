/*
 * Gives a list's children, its items, a current and an expanded state. In expandable_list, mouse
 * presses and ACTIVATE_CHILD on an item's caption, and the Up and Down keys, all go through
 * set_current_item. expandable_list keeps the chosen item open when it is chosen again, while
 * collapsible_list's set_current_item folds it shut and scrolls the item into view each time.
 * Opening and closing set the item's states and post ELEMENT_EXPANDED or ELEMENT_COLLAPSED.
 */
#include "ui/list_behaviors.h"

#include "platform/htmlayout/sdk/dom_element.h"
#include "platform/htmlayout/sdk/event_reasons.h"

namespace htmlayout {

namespace {

constexpr UINT key_up = 0x26;
constexpr UINT key_down = 0x28;

// The item (a child of the list) that an event's target is in, when the target is inside an
// item's heading; else none.
dom::element target_item(HELEMENT list, HELEMENT target) {
    // Climbs from the target towards the list: the parent of the first element matching "li >
    // .caption" is the item. A press on a span inside a caption therefore finds its li, and a
    // press in an item's body outside the caption finds none.
    if (target == nullptr || target == list) return dom::element();
    dom::element t(target);
    dom::element parent = t.parent();
    if (!parent.is_valid()) return dom::element();
    if (t.test("li > .caption")) return parent;
    return target_item(list, parent);
}

void open(dom::element& item) {
    item.set_state(STATE_CURRENT | STATE_EXPANDED, STATE_COLLAPSED);
    HTMLayoutPostEvent(item, ELEMENT_EXPANDED, item, no_reason);
}

// An item that closes: it loses `lost` (its expanded state, maybe its current one too).
void close(dom::element& item, unsigned lost) {
    item.set_state(STATE_COLLAPSED, lost);
    HTMLayoutPostEvent(item, ELEMENT_COLLAPSED, item, no_reason);
}

// The old current child, when it is not `item`, stops being current; answers the expanded child.
dom::element make_current(HELEMENT list_he, const dom::element& item) {
    dom::element list(list_he);
    dom::element current = list.find_first(":root > :current");
    if (current.is_valid() && current != item) current.set_state(0, STATE_CURRENT);
    return list.find_first(":root > :expanded");
}

}  // namespace

void expandable_list::attached(HELEMENT he) {
    dom::element list(he);
    bool found = false;
    // The children are walked from the last back, so of several children with "default" the last
    // in page order opens; every other child starts collapsed.
    for (unsigned i = list.children_count(); i-- > 0;) {
        dom::element child = list.child(i);
        if (!found && child.get_attribute("default") != nullptr) {
            child.set_state(STATE_CURRENT | STATE_EXPANDED, 0, false);
            found = true;
        } else {
            child.set_state(STATE_COLLAPSED, 0, false);
        }
    }
}

BOOL expandable_list::on_mouse(HELEMENT he, HELEMENT target, UINT event_type, POINT, UINT mouse_buttons, UINT) {
    if ((event_type != MOUSE_DOWN && event_type != MOUSE_DCLICK) || mouse_buttons != MAIN_MOUSE_BUTTON) return FALSE;
    dom::element item = target_item(he, target);
    if (item.is_valid()) set_current_item(he, item);
    // A main-button press is consumed even outside any caption.
    return TRUE;
}

BOOL expandable_list::on_key(HELEMENT he, HELEMENT, UINT event_type, UINT code, UINT) {
    if (event_type != KEY_DOWN || (code != key_up && code != key_down)) return FALSE;
    dom::element list(he);
    unsigned count = list.children_count();
    dom::element current = list.find_first(":root > :current");
    dom::element next;
    if (!current.is_valid()) {
        if (count > 0) next = list.child(code == key_down ? 0 : count - 1);
    } else if (code == key_down) {
        // At the ends nothing moves but the key is still consumed: with 3 items and the third
        // current, Down reaches index 3 and stops.
        if (current.index() + 1 < count) next = list.child(current.index() + 1);
    } else if (current.index() > 0) {
        next = list.child(current.index() - 1);
    }
    if (next.is_valid()) set_current_item(he, next);
    return TRUE;
}

BOOL expandable_list::on_event(HELEMENT he, HELEMENT target, UINT event_type, UINT_PTR) {
    if (event_type != ACTIVATE_CHILD) return FALSE;
    dom::element item = target_item(he, target);
    if (!item.is_valid()) return FALSE;
    set_current_item(he, item);
    return TRUE;
}

void expandable_list::set_current_item(HELEMENT list_he, HELEMENT item_he) {
    dom::element item(item_he);
    dom::element expanded = make_current(list_he, item);
    // Choosing the already expanded item again changes nothing here.
    if (expanded == item) return;
    if (expanded.is_valid()) close(expanded, STATE_CURRENT | STATE_EXPANDED);
    open(item);
}

void collapsible_list::set_current_item(HELEMENT list_he, HELEMENT item_he) {
    dom::element item(item_he);
    dom::element expanded = make_current(list_he, item);
    // Choosing the expanded item again closes it but leaves it current.
    if (expanded == item) {
        close(item, STATE_EXPANDED);
    } else {
        if (expanded.is_valid()) close(expanded, STATE_EXPANDED);
        open(item);
    }
    HTMLayoutScrollToView(item, 0);
}

}  // namespace htmlayout
