// Two general behaviors for any page: a list whose children are items with a heading (an element
// matching "li > .caption") works as an accordion, one item at a time current and expanded,
// chosen by a press on a heading, by the Up and Down keys, or by the behavior event
// ACTIVATE_CHILD. "expandable-list" keeps the chosen item open; with "collapsible-list" a second
// choice of the open item closes it.
//
// Item states: current (STATE_CURRENT), expanded (STATE_EXPANDED), collapsed (STATE_COLLAPSED);
// an item is always either expanded or collapsed. At attach the last child with the attribute
// "default" is current and expanded, the others collapsed. An item that opens is posted
// ELEMENT_EXPANDED, one that closes ELEMENT_COLLAPSED (the item as source, reason 0).
//
// The program defines the behavior objects among its globals (one object of each class).
#pragma once

#include "platform/htmlayout/sdk/behavior.h"

namespace htmlayout {

class expandable_list : public behavior {
public:
    expandable_list() : expandable_list("expandable-list") {}

    void attached(HELEMENT he) override;
    BOOL on_mouse(HELEMENT he, HELEMENT target, UINT event_type, POINT pt, UINT mouse_buttons,
                  UINT keyboard_states) override;
    BOOL on_key(HELEMENT he, HELEMENT target, UINT event_type, UINT code, UINT keyboard_states) override;
    BOOL on_event(HELEMENT he, HELEMENT target, UINT event_type, UINT_PTR reason) override;
    // Slot 29: makes `item` (a child of `list`) the current one.
    virtual void set_current_item(HELEMENT list, HELEMENT item);

protected:
    explicit expandable_list(const char* name) : behavior(HANDLE_MOUSE | HANDLE_KEY | HANDLE_FOCUS | HANDLE_BEHAVIOR_EVENT, name) {}
};

class collapsible_list : public expandable_list {
public:
    collapsible_list() : expandable_list("collapsible-list") {}
    void set_current_item(HELEMENT list, HELEMENT item) override;
};

}  // namespace htmlayout
