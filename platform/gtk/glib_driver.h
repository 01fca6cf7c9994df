// The message loop of a thread on a GLib main context, so that GTK and the Windows-shaped loop
// share one loop. One GLib source serves the thread's queue:
//   - while GetMessageW waits, it iterates the context, so GTK's events are handled and the wait
//     ends when the source finds a message (the source's readiness is messages_ready(), its
//     time-out the next timer's);
//   - while another loop iterates the context (gtk_main, a GTK dialog's own loop), the source
//     dispatches the queue itself, so posted messages and timer ticks go on while a modal loop
//     runs, as the windows' code expects.
// A quit request (PostQuitMessage) ends every loop, a modal one first: GetMessageW answers it; a
// loop of another library's own that runs a dialog registers itself as a ForeignLoop while it
// runs, and the source ends it (the dialog answered as cancelled). Until the quit is taken the
// source answers "ready" only for what comes before it, so that no loop spins on what it cannot
// serve.
// Timers follow the real clock here: GLib's waits do not see a manual clock.
#pragma once

#include <glib.h>

#include <functional>

#include "platform/win32/message.h"

namespace win32 {

// A dialog's own loop (GTK's) that runs on the thread's context: from its construction to its
// destruction a quit request ends it through `end`, once, the innermost such loop first. `end`
// must make the loop return (a dialog answered, hidden or closed). UI thread only.
class ForeignLoop {
public:
    explicit ForeignLoop(std::function<void()> end);
    ~ForeignLoop();
    ForeignLoop(const ForeignLoop&) = delete;
    ForeignLoop& operator=(const ForeignLoop&) = delete;

private:
    friend class GLibDriver;
    // The innermost loop, when it was not asked to end yet.
    static ForeignLoop* to_end();
    void finish();

    std::function<void()> end_;
    bool ended_ = false;
};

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
    bool quit_for_foreign_loop() const;

    GMainContext* context_;
    GSource* source_;
    bool waiting_ = false;  // GetMessageW is iterating the context
};

}  // namespace win32
