#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/gtk/glib_driver.h"
#include "platform/win32/sync.h"
#include "platform/win32/window.h"
#include "tests/support/test_window.h"

using namespace std::chrono_literals;

namespace {

constexpr UINT kNote = WM_USER + 70;

// A deadlock guard: quits the loop of `thread` from outside when the test has not ended it in time.
struct Watchdog {
    std::atomic<bool> done{false};
    std::atomic<bool> fired{false};
    std::thread t;
    Watchdog(DWORD thread, GMainLoop* loop = nullptr) {
        t = std::thread([this, thread, loop] {
            auto until = std::chrono::steady_clock::now() + 20s;
            while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
            if (done) return;
            fired = true;
            if (loop) g_main_loop_quit(loop);
            PostThreadMessageW(thread, WM_QUIT, 99, 0);
        });
    }
    ~Watchdog() {
        done = true;
        t.join();
    }
};

struct Ticks {
    std::atomic<int> count{0};
    int quit_after = 3;
    GMainLoop* loop = nullptr;
};
Ticks* ticks = nullptr;

void tick(HWND, UINT, UINT_PTR id, DWORD) {
    if (++ticks->count < ticks->quit_after) return;
    KillTimer(nullptr, id);
    if (ticks->loop)
        g_main_loop_quit(ticks->loop);
    else
        PostQuitMessage(5);
}

struct GLibLoop {
    GMainContext* context = g_main_context_new();
    GLibLoop() {
        g_main_context_push_thread_default(context);
        win32::set_message_driver(std::make_shared<win32::GLibDriver>(context));
    }
    ~GLibLoop() {
        win32::set_message_driver(nullptr);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
};

}  // namespace

TEST(GLibDriver, GetMessageRunsOnTheContextAndServesGLibSourcesMeanwhile) {
    GLibLoop glib;
    testing_support::Windows windows;
    HWND w = windows.create(0, RECT{0, 0, 10, 10});
    Ticks t;
    ticks = &t;
    int glib_idles = 0;
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle, [](gpointer n) -> gboolean { return ++*static_cast<int*>(n) < 2 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
        &glib_idles, nullptr);
    g_source_attach(idle, glib.context);
    g_source_unref(idle);
    PostMessageW(w, kNote, 1, 0);
    SetTimer(nullptr, 0, 10, tick);
    Watchdog guard(GetCurrentThreadId());
    MSG m;
    int notes = 0;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message == kNote) ++notes;
        DispatchMessageW(&m);
    }
    EXPECT_FALSE(guard.fired);
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(t.count, 3);
    EXPECT_EQ(glib_idles, 2);  // GLib's own sources ran inside the wait
}

TEST(GLibDriver, AnotherLoopOnTheContextDispatchesPostedMessagesAndTicks) {
    GLibLoop glib;
    testing_support::Windows windows;
    GMainLoop* loop = g_main_loop_new(glib.context, FALSE);
    Ticks t;
    t.quit_after = 1000;  // the window ends the loop
    ticks = &t;
    std::vector<WPARAM> notes;
    windows.handler = [&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        if (m != kNote) return std::nullopt;
        notes.push_back(wp);
        return 0;
    };
    HWND w = windows.create(0, RECT{0, 0, 10, 10});
    PostMessageW(w, kNote, 1, 0);
    PostMessageW(w, kNote, 2, 0);
    UINT_PTR timer = SetTimer(nullptr, 0, 10, tick);
    // Once three ticks have run, a message posted from another thread (while the foreign loop
    // sleeps) ends the loop.
    std::thread poster([w, &t] {
        while (t.count.load() < 3) std::this_thread::sleep_for(1ms);
        PostMessageW(w, kNote, 3, 0);
    });
    auto previous = windows.handler;
    windows.handler = [&, previous](HWND h, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
        auto r = previous(h, m, wp, lp);
        if (m == kNote && wp == 3) g_main_loop_quit(loop);
        return r;
    };
    {
        Watchdog guard(GetCurrentThreadId(), loop);
        g_main_loop_run(loop);  // as a GTK dialog's own loop would
        EXPECT_FALSE(guard.fired);
    }
    poster.join();
    KillTimer(nullptr, timer);
    g_main_loop_unref(loop);
    EXPECT_EQ(notes, (std::vector<WPARAM>{1, 2, 3}));
    EXPECT_GE(t.count, 3);
}

namespace {

// Counts the iterations of a context: a source that is never ready and is asked at each one.
struct IterationCounter {
    struct Source {
        GSource base;
        int* count;
    };
    static gboolean prepare(GSource* s, gint* timeout) {
        ++*reinterpret_cast<Source*>(s)->count;
        *timeout = -1;
        return FALSE;
    }
    static inline GSourceFuncs funcs{&IterationCounter::prepare, nullptr, nullptr, nullptr, nullptr, nullptr};
    int count = 0;
    GSource* source;
    explicit IterationCounter(GMainContext* context) : source(g_source_new(&funcs, sizeof(Source))) {
        reinterpret_cast<Source*>(source)->count = &count;
        g_source_attach(source, context);
    }
    ~IterationCounter() {
        g_source_destroy(source);
        g_source_unref(source);
    }
};

}  // namespace

// A quit request while a dialog's own loop runs (a GTK dialog's) ends that loop through the way
// the dialog registered, once, and stays queued for the loop around it; meanwhile neither that
// loop nor one that registered nothing spins on the paint and the timer tick queued behind it.
TEST(GLibDriver, AQuitRequestEndsAForeignLoopOnceAndNoLoopSpinsBehindIt) {
    GLibLoop glib;
    testing_support::Windows windows;
    HWND w = windows.create(WS_VISIBLE, RECT{0, 0, 10, 10});
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) {});
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "a dialog's loop" : "a loop that registered nothing");
        GMainLoop* loop = g_main_loop_new(glib.context, FALSE);
        int ends = 0;
        std::optional<win32::ForeignLoop> dialog;
        if (registered)
            dialog.emplace([&] {
                ++ends;
                g_main_loop_quit(loop);
            });
        // The quit comes with work behind it that only a loop that has taken it can do: a window
        // to paint and a tick that is due.
        GSource* quit_soon = g_timeout_source_new(30);
        g_source_set_callback(quit_soon, [](gpointer window) -> gboolean {
            InvalidateRect(static_cast<HWND>(window), nullptr, FALSE);
            Sleep(20);
            PostQuitMessage(4);
            return G_SOURCE_REMOVE;
        }, w, nullptr);
        g_source_attach(quit_soon, glib.context);
        g_source_unref(quit_soon);
        // The loop that registered nothing ends by its own means.
        GSource* end_later = g_timeout_source_new(500);
        g_source_set_callback(end_later, [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        }, loop, nullptr);
        g_source_attach(end_later, glib.context);
        IterationCounter iterations(glib.context);
        {
            Watchdog guard(GetCurrentThreadId(), loop);
            g_main_loop_run(loop);
            EXPECT_FALSE(guard.fired);
        }
        g_source_destroy(end_later);
        g_source_unref(end_later);
        EXPECT_EQ(ends, registered ? 1 : 0);
        // A loop that spun would have iterated many thousand times in the half second.
        EXPECT_LT(iterations.count, 100);
        MSG m{};
        ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT)) << "the quit stays for the loop around";
        EXPECT_EQ(m.wParam, 4u);
        ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
        g_main_loop_unref(loop);
    }
    KillTimer(nullptr, timer);
}
