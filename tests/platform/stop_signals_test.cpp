// The stop signals served on the loop: the first one reaches the program there, once, and leaves
// every stop signal with its default action (ctest runs each test in a process of its own).
#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>

#include <chrono>
#include <vector>

#include "platform/gtk/stop_signals.h"
#include "tests/support/wait_until.h"

using namespace std::chrono_literals;

TEST(StopSignals, TheFirstIsServedOnTheLoopAndTheDefaultActionsComeBack) {
    std::vector<int> served;
    gtk_host::on_stop_signals([&](int signal) { served.push_back(signal); });
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        sigaction(signal, nullptr, &now);
        EXPECT_NE(now.sa_handler, SIG_DFL) << signal;
    }
    ASSERT_EQ(raise(SIGHUP), 0);
    EXPECT_TRUE(served.empty()) << "nothing runs inside the signal handler";
    ASSERT_TRUE(testing_support::wait_until(
        [&] {
            g_main_context_iteration(nullptr, FALSE);
            return !served.empty();
        },
        10s));
    for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(served, std::vector<int>{SIGHUP});
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
}
