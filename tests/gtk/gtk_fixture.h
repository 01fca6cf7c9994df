// Tests on a real display: every test program of this folder shares one private Xvfb and one GTK
// set-up (the window host, the loop on GLib, GTK's dialogs, pango pages) for the process's life;
// each test starts with no windows and ends its own. The loop runs until a condition holds, with a
// deadlock guard; XTest drives the pointer and the keys from a connection of its own, and the
// screen's pixels are read back where the test knows what must be.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gtk_host.h"
#include "platform/win32/message.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb.h"

namespace gtk_tests {

struct Display {
    testing_support::XvfbServer server;
    std::shared_ptr<gtk_host::GtkWindowHost> host;
    std::unique_ptr<testing_support::XInput> input;
    std::string failure;
};

inline Display& display() {
    static Display* d = [] {
        auto* d = new Display;
        // No desktop services: settings in memory, no accessibility bus, GTK's own file chooser.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GTK_USE_PORTAL", "0", 1);
        d->failure = d->server.start();
        if (!d->failure.empty()) return d;
        int argc = 1;
        static char name[] = "dorvex-test";
        static char* args[] = {name, nullptr};
        char** argv = args;
        if (!gtk_host::open_display(argc, argv, d->failure)) return d;
        d->host = gtk_host::install();
        d->input = std::make_unique<testing_support::XInput>(d->server.display());
        // The server goes when the process ends, after the last test.
        std::atexit([] { display().server.stop(); });
        return d;
    }();
    return *d;
}

// Runs the GLib loop (and with it the window layer's) until the condition holds; false when the
// guard ran out first.
inline bool run_until(const std::function<bool()>& condition,
                      std::chrono::milliseconds guard = std::chrono::milliseconds(10000)) {
    return testing_support::wait_until(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return condition();
        },
        guard, std::chrono::milliseconds(2));
}

// A case's printed form (its PrintTo) as the name of its test: what is not a letter or a digit
// becomes '_'.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name = ::testing::PrintToString(info.param);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Runs the loop for a while (for what must not happen).
inline void run_for(std::chrono::milliseconds time) {
    run_until([] { return false; }, time);
}

class GtkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(display().failure, "");
        x_ = display().input.get();
        ASSERT_TRUE(x_->connected());
    }
    void TearDown() override {
        win32::reset_thread_messages();
        // GTK forgets the windows it showed.
        run_for(std::chrono::milliseconds(20));
    }
    gtk_host::GtkWindowHost& host() { return *display().host; }
    testing_support::XInput& x() { return *x_; }

    // The main button pressed at `from`, dragged to `to` in ten steps, released there.
    void drag(POINT from, POINT to) {
        x_->move(from.x, from.y);
        run_for(std::chrono::milliseconds(50));
        x_->press();
        for (int i = 1; i <= 10; ++i) {
            x_->move(from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10);
            run_for(std::chrono::milliseconds(30));
        }
        x_->release();
        run_for(std::chrono::milliseconds(50));
    }

    // The screen's pixel at a point once it is `rgb`; the last one seen when the guard ran out.
    unsigned long pixel_when(int px, int py, unsigned long rgb) {
        unsigned long seen = 0;
        run_until([&] { return (seen = x_->pixel(px, py)) == rgb; }, std::chrono::milliseconds(5000));
        return seen;
    }

    // Opens a menu by a click on its button and clicks its item once the menu shows there (all
    // points on the screen): a program that is slow to paint, the sanitizer build's, would take a
    // click that followed at once below its menu. `while_open` runs once the menu shows (a
    // screenshot). False when the menu did not show in time.
    bool choose_from_menu(POINT button, const RECT& item, const std::function<void()>& while_open = {}) {
        const int w = item.right - item.left, h = item.bottom - item.top;
        const std::vector<unsigned long> closed = x_->pixels(item.left, item.top, w, h);
        x_->click(button.x, button.y);
        if (!run_until([&] { return x_->pixels(item.left, item.top, w, h) != closed; }, std::chrono::milliseconds(10000)))
            return false;
        run_for(std::chrono::milliseconds(50));
        if (while_open) while_open();
        x_->click((item.left + item.right) / 2, (item.top + item.bottom) / 2);
        return true;
    }

private:
    testing_support::XInput* x_ = nullptr;
};

}  // namespace gtk_tests
