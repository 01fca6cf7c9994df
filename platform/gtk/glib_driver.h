// The message loop of a thread on a GLib main context, so that GTK and the Windows-shaped loop
// share one loop. One GLib source serves the thread's queue:
//   - while GetMessageW waits, it iterates the context, so GTK's events are handled and the wait
//     ends when the source finds a message (the source's readiness is messages_ready(), its
//     time-out the next timer's);
//   - while another loop iterates the context (gtk_main, a GTK dialog's own loop), the source
//     dispatches the queue itself, so posted messages and timer ticks go on while a modal loop
//     runs, as the windows' code expects.
// Timers follow the real clock here: GLib's waits do not see a manual clock.
#pragma once

#include <glib.h>

#include "platform/win32/message.h"

namespace win32 {

class GLibDriver final : public MessageDriver {
public:
    // Serves the calling thread's queue on `context` (null: the thread's default context).
    explicit GLibDriver(GMainContext* context = nullptr);
    ~GLibDriver() override;
    GLibDriver(const GLibDriver&) = delete;
    GLibDriver& operator=(const GLibDriver&) = delete;

    void wake() override;
    void wait(std::optional<sysclock::ticks> deadline) override;

private:
    struct QueueSource;
    static gboolean prepare(GSource* source, gint* timeout);
    static gboolean check(GSource* source);
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer);

    GMainContext* context_;
    GSource* source_;
    bool waiting_ = false;  // GetMessageW is iterating the context
};

}  // namespace win32
