/*
 * Keeps the process-wide behavior list and routes the engine's calls to handlers. Each behavior
 * links itself at the head of the list when constructed and unlinks when destroyed.
 * on_attach_behavior looks a name up with find_behavior and gives the engine element_proc, with
 * the handler as its tag. element_proc then turns the tag back into the handler and dispatches
 * each event group to the matching virtual method.
 */
#include "platform/htmlayout/sdk/behavior.h"

#include <cstring>

namespace htmlayout {

// constinit sets the head to null before any dynamic initialization, so static behaviors in any
// translation unit link into a valid list.
constinit behavior* behavior::first_ = nullptr;

behavior::behavior(std::uint32_t subscription, const char* name)
    : event_handler(subscription), next_(first_), name_(name) {
    first_ = this;
}

behavior::~behavior() {
    // Walking a pointer to the link makes removing the head and removing an inner node the same
    // step.
    for (behavior** link = &first_; *link != nullptr; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            break;
        }
    }
}

BOOL element_proc(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms) {
    auto* handler = static_cast<event_handler*>(tag);
    if (handler == nullptr) return FALSE;
    switch (evtg) {
    case HANDLE_INITIALIZATION: {
        auto* p = static_cast<INITIALIZATION_PARAMS*>(prms);
        // Attach and detach both answer TRUE, as does any other initialization command, which is
        // otherwise ignored.
        if (p->cmd == BEHAVIOR_DETACH) {
            handler->detached(he);
        } else if (p->cmd == BEHAVIOR_ATTACH) {
            handler->attached(he);
        }
        return TRUE;
    }
    case HANDLE_MOUSE: return handler->handle_mouse(he, *static_cast<MOUSE_PARAMS*>(prms));
    case HANDLE_KEY: return handler->handle_key(he, *static_cast<KEY_PARAMS*>(prms));
    case HANDLE_FOCUS: return handler->handle_focus(he, *static_cast<FOCUS_PARAMS*>(prms));
    case HANDLE_SCROLL: return handler->handle_scroll(he, *static_cast<SCROLL_PARAMS*>(prms));
    case HANDLE_TIMER: return handler->handle_timer(he, *static_cast<TIMER_PARAMS*>(prms));
    // The size handler gives no answer, so the engine always goes on.
    case HANDLE_SIZE: handler->handle_size(he); return FALSE;
    case HANDLE_DRAW: return handler->handle_draw(he, *static_cast<DRAW_PARAMS*>(prms));
    case HANDLE_DATA_ARRIVED: return handler->handle_data_arrived(he, *static_cast<DATA_ARRIVED_PARAMS*>(prms));
    case HANDLE_BEHAVIOR_EVENT: return handler->handle_event(he, *static_cast<BEHAVIOR_EVENT_PARAMS*>(prms));
    case HANDLE_METHOD_CALL: {
        auto* p = static_cast<METHOD_PARAMS*>(prms);
        // XCALL_PARAMS derives from METHOD_PARAMS, so a script call's record is cast down when its
        // methodID is XCALL.
        if (p->methodID == XCALL) return handler->handle_script_call(he, *static_cast<XCALL_PARAMS*>(p));
        return handler->handle_method_call(he, *p);
    }
    case HANDLE_EXCHANGE: return handler->handle_exchange(he, *static_cast<EXCHANGE_PARAMS*>(prms));
    case HANDLE_GESTURE: return handler->handle_gesture(he, *static_cast<GESTURE_PARAMS*>(prms));
    default: return FALSE;
    }
}

event_handler* find_behavior(const char* name, HELEMENT he) {
    if (name == nullptr) return nullptr;
    for (behavior* b = behavior::first(); b != nullptr; b = b->next()) {
        // The list runs newest first, so a behavior constructed later shadows an earlier one with
        // the same name.
        if (std::strcmp(b->name(), name) == 0) return b->create(he);
    }
    return nullptr;
}

LRESULT on_attach_behavior(NMHL_ATTACH_BEHAVIOR& notification) {
    // An unknown name leaves the notification untouched, so the engine attaches nothing.
    if (event_handler* handler = find_behavior(notification.behaviorName, notification.element)) {
        notification.elementProc = element_proc;
        notification.elementTag = handler;
        notification.elementEvents = handler->subscription();
    }
    return 0;
}

}  // namespace htmlayout
