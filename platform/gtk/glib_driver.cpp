#include "platform/gtk/glib_driver.h"

namespace win32 {

struct GLibDriver::QueueSource {
    GSource base;
    GLibDriver* driver;
};

namespace {
GSourceFuncs funcs;
}  // namespace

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

gboolean GLibDriver::prepare(GSource*, gint* timeout) {
    if (messages_ready()) {
        *timeout = 0;
        return TRUE;
    }
    *timeout = -1;
    if (auto due = next_timer_due()) {
        const sysclock::ticks left = *due - sysclock::now();
        *timeout = left <= 0 ? 0 : static_cast<gint>(std::min<sysclock::ticks>((left + 9'999) / 10'000, G_MAXINT));
    }
    return FALSE;
}

gboolean GLibDriver::check(GSource*) { return messages_ready(); }

gboolean GLibDriver::dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* self = reinterpret_cast<QueueSource*>(source)->driver;
    // Inside GetMessageW the wait just ends and the loop takes the message itself.
    if (!self->waiting_) dispatch_pending();
    return G_SOURCE_CONTINUE;
}

}  // namespace win32
