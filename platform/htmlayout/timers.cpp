// What rides a view's window's message loop: element timers and posted events. See
// platform/htmlayout/view.h.
#include <algorithm>

#include "platform/htmlayout/view.h"
#include "platform/htmlayout/view_internal.h"

namespace page_engine {

void View::set_timer(Node* element, UINT milliseconds) {
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.element == element; });
    if (milliseconds == 0) {
        if (it == timers_.end()) return;
        KillTimer(hwnd_, it->id);
        Node* e = it->element;
        timers_.erase(it);
        e->release();
        return;
    }
    if (it != timers_.end()) {
        SetTimer(hwnd_, it->id, milliseconds, nullptr);
        return;
    }
    UINT_PTR id = next_timer_id_++;
    element->retain();
    timers_.push_back({element, id});
    SetTimer(hwnd_, id, milliseconds, nullptr);
}

void View::kill_timers(Node* subtree) {
    for (std::size_t i = 0; i < timers_.size();) {
        if (inside(timers_[i].element, subtree)) {
            set_timer(timers_[i].element, 0);
        } else {
            ++i;
        }
    }
}

void View::timer_tick(UINT_PTR id) {
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
    if (it == timers_.end()) {
        KillTimer(hwnd_, id);
        return;
    }
    Node* element = it->element;
    element->retain();
    TIMER_PARAMS p{0};
    bool keep = call_handlers(element, HANDLE_TIMER, &p);
    bool still = std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
    if (!keep && still) set_timer(element, 0);
    element->release();
}

void View::post_event(Node* target, UINT code, Node* source, UINT_PTR reason) {
    retain(target);
    retain(source);
    posted_.push_back({target, code, source, reason});
    PostMessageW(hwnd_, WM_PAGE_POSTED_EVENT, 0, 0);
}

void View::deliver_posted() {
    if (posted_.empty()) return;
    PostedEvent e = posted_.front();
    posted_.pop_front();
    if (document_ && e.target->document() == document_.get()) send_event(e.target, e.code, e.source, e.reason);
    release(e.target);
    release(e.source);
}

}  // namespace page_engine
