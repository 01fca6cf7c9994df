// The behavior layer, the page engine's programming interface for the program's handlers: the
// engine calls one procedure, element_proc, with an event group and its record; this layer turns
// those calls into virtual calls on handler objects, and keeps the process-wide list of named
// behaviors that pages attach with the style property "behavior".
//
// Every object that receives page events is an htmlayout::event_handler: each page view, and
// each htmlayout::behavior. Handlers answer TRUE when they handled an event and FALSE to let the
// engine go on; a timer handler's TRUE keeps its timer running.
//
// The behaviors are static objects that link themselves into the list as they are constructed,
// before main. A static object in a static library that nothing references is never linked: the
// program's behavior objects belong in a source file of the program itself (or an OBJECT
// library), not in a library (tests/ui/link_probe shows both).
#pragma once

#include <cstdint>

#include "platform/htmlayout/htmlayout.h"

namespace htmlayout {

class event_handler {
public:
    explicit event_handler(std::uint32_t subscription) : subscription_(subscription) {}
    event_handler(const event_handler&) = delete;
    event_handler& operator=(const event_handler&) = delete;

    // The event groups the handler wants (EVENT_GROUPS bits).
    std::uint32_t subscription() const { return subscription_; }

    // Slots 0 to 16, in this order.
    virtual ~event_handler() = default;
    virtual void detached(HELEMENT) {}
    virtual void attached(HELEMENT) {}
    // The handler that serves this element.
    virtual event_handler* create(HELEMENT) { return this; }
    virtual BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS& params) {
        return on_mouse(he, params.target, params.cmd, params.pos, params.button_state, params.alt_state);
    }
    virtual BOOL handle_key(HELEMENT he, KEY_PARAMS& params) {
        return on_key(he, params.target, params.cmd, params.key_code, params.alt_state);
    }
    virtual BOOL handle_focus(HELEMENT he, FOCUS_PARAMS& params) { return on_focus(he, params.target, params.cmd); }
    virtual BOOL handle_timer(HELEMENT he, TIMER_PARAMS& params) {
        return params.timerId != 0 ? on_timer(he, params.timerId) : on_timer(he);
    }
    virtual void handle_size(HELEMENT he) { on_size(he); }
    virtual BOOL handle_scroll(HELEMENT he, SCROLL_PARAMS& params) {
        return on_scroll(he, params.target, params.cmd, params.pos, params.vertical);
    }
    virtual BOOL handle_draw(HELEMENT he, DRAW_PARAMS& params) { return on_draw(he, params.cmd, params.hdc, params.area); }
    virtual BOOL handle_method_call(HELEMENT he, METHOD_PARAMS& params) {
        return on_method_call(he, params.methodID, &params);
    }
    virtual BOOL handle_script_call(HELEMENT he, XCALL_PARAMS& params) {
        return on_script_call(he, params.method_name, params.argc, params.argv, params.retval);
    }
    virtual BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& params) {
        return on_event(he, params.heTarget, params.cmd, params.reason);
    }
    virtual BOOL handle_data_arrived(HELEMENT he, DATA_ARRIVED_PARAMS& params) {
        return on_data_arrived(he, params.initiator, params.data, params.dataSize, params.dataType);
    }
    virtual BOOL handle_gesture(HELEMENT, GESTURE_PARAMS&) { return FALSE; }
    virtual BOOL handle_exchange(HELEMENT, EXCHANGE_PARAMS&) { return FALSE; }

    // Slots 17 to 28, in this order.
    virtual BOOL on_mouse(HELEMENT, HELEMENT /*target*/, UINT /*event_type*/, POINT /*pt*/, UINT /*mouse_buttons*/,
                          UINT /*keyboard_states*/) {
        return FALSE;
    }
    virtual BOOL on_key(HELEMENT, HELEMENT /*target*/, UINT /*event_type*/, UINT /*code*/,
                        UINT /*keyboard_states*/) {
        return FALSE;
    }
    virtual BOOL on_focus(HELEMENT, HELEMENT /*target*/, UINT /*event_type*/) { return FALSE; }
    virtual BOOL on_timer(HELEMENT, UINT_PTR /*timer_id*/) { return FALSE; }
    virtual BOOL on_timer(HELEMENT) { return FALSE; }
    virtual BOOL on_draw(HELEMENT, UINT /*draw_type*/, HDC, const RECT& /*rc*/) { return FALSE; }
    virtual void on_size(HELEMENT) {}
    virtual BOOL on_method_call(HELEMENT, UINT /*method_id*/, METHOD_PARAMS* /*params*/) { return FALSE; }
    virtual BOOL on_script_call(HELEMENT, LPCSTR /*name*/, UINT /*argc*/, VALUE* /*argv*/, VALUE& /*retval*/) {
        return FALSE;
    }
    virtual BOOL on_event(HELEMENT, HELEMENT /*target*/, UINT /*event_type*/, UINT_PTR /*reason*/) { return FALSE; }
    virtual BOOL on_data_arrived(HELEMENT, HELEMENT /*initiator*/, LPCBYTE /*data*/, UINT /*size*/,
                                 UINT /*data_type*/) {
        return FALSE;
    }
    virtual BOOL on_scroll(HELEMENT, HELEMENT /*target*/, UINT /*cmd*/, INT /*pos*/, BOOL /*vertical*/) {
        return FALSE;
    }

private:
    std::uint32_t subscription_;
};

// A named handler in the process-wide list. Construction puts it at the head of the list, so the
// list reads from the last constructed to the first. One behavior serves every element that
// names it (create answers itself): what it keeps in its members is shared by those elements.
class behavior : public event_handler {
public:
    behavior(std::uint32_t subscription, const char* name);
    // Leaves the list: the program's behaviors are static and never go before exit, but a
    // behavior with a shorter life must not stay in it.
    ~behavior() override;

    const char* name() const { return name_; }
    behavior* next() const { return next_; }
    // The head of the list (the behavior constructed last), or null.
    static behavior* first() { return first_; }

private:
    behavior* next_;
    const char* name_;
    static constinit behavior* first_;
};

// The one procedure given to the engine for every handler; `tag` is the event_handler.
BOOL element_proc(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms);

// The handler of the first behavior in the list whose name is `name` (byte for byte), for
// `he`; null when no behavior has that name.
event_handler* find_behavior(const char* name, HELEMENT he);

// Answers the engine's attach-behavior notification (HLN_ATTACH_BEHAVIOR) as every view does:
// a behavior of that name gets element_proc, itself as the tag and its subscription. Answers 0.
LRESULT on_attach_behavior(NMHL_ATTACH_BEHAVIOR& notification);

}  // namespace htmlayout
