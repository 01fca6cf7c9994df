#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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
