#include "platform/gtk/glib_driver.h"

#include <utility>
#include <vector>

namespace win32 {

struct GLibDriver::QueueSource {
    GSource base;
    GLibDriver* driver;
};

namespace {
GSourceFuncs funcs;
// Outermost first.
thread_local std::vector<ForeignLoop*> foreign_loops;
}  // namespace

ForeignLoop::ForeignLoop(std::function<void()> end) : end_(std::move(end)) { foreign_loops.push_back(this); }

ForeignLoop::~ForeignLoop() { std::erase(foreign_loops, this); }

ForeignLoop* ForeignLoop::to_end() {
    if (foreign_loops.empty() || foreign_loops.back()->ended_) return nullptr;
    return foreign_loops.back();
}

void ForeignLoop::finish() {
    if (std::exchange(ended_, true)) return;
    if (end_) end_();
}

GLibDriver::GLibDriver(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref_thread_default()) {
    funcs.prepare = &GLibDriver::prepare;
    funcs.check = &GLibDriver::check;
    funcs.dispatch = &GLibDriver::dispatch;
    source_ = g_source_new(&funcs, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(source_)->driver = this;
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_attach(source_, context_);
}

GLibDriver::~GLibDriver() {
    g_source_destroy(source_);
    g_source_unref(source_);
    g_main_context_unref(context_);
}

void GLibDriver::wake() { g_main_context_wakeup(context_); }

void GLibDriver::wait(std::optional<sysclock::ticks>) {
    // The source's own time-out covers the next timer.
    waiting_ = true;
    g_main_context_iteration(context_, TRUE);
    waiting_ = false;
}

// A quit request that a loop not of this layer's must end first (GetMessageW takes it itself).
bool GLibDriver::quit_for_foreign_loop() const {
    return !waiting_ && quit_requested() && ForeignLoop::to_end() != nullptr;
}

gboolean GLibDriver::prepare(GSource* source, gint* timeout) {
    const auto* self = reinterpret_cast<QueueSource*>(source)->driver;
    if (messages_ready() || self->quit_for_foreign_loop()) {
        *timeout = 0;
        return TRUE;
    }
    *timeout = -1;
    // No timer ticks before the quit is taken: a time-out for one would wake the loop for nothing.
    if (quit_requested()) return FALSE;
    if (auto due = next_timer_due()) {
        const sysclock::ticks left = *due - sysclock::now();
        *timeout = left <= 0 ? 0 : static_cast<gint>(std::min<sysclock::ticks>((left + 9'999) / 10'000, G_MAXINT));
    }
    return FALSE;
}

gboolean GLibDriver::check(GSource* source) {
    const auto* self = reinterpret_cast<QueueSource*>(source)->driver;
    return messages_ready() || self->quit_for_foreign_loop();
}

gboolean GLibDriver::dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* self = reinterpret_cast<QueueSource*>(source)->driver;
    // Inside GetMessageW the wait just ends and the loop takes the message itself.
    if (self->waiting_) return G_SOURCE_CONTINUE;
    // What came before the quit runs here; the quit ends the dialog whose loop this is, whose
    // caller then returns to a loop that takes it.
    if (!dispatch_pending()) {
        if (ForeignLoop* loop = ForeignLoop::to_end()) loop->finish();
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace win32
