// A private X server for window tests: Xvfb on a display number that it picks itself
// (-displayfd), 1280 by 800 with a black root window, started and stopped by its process id.
// start() points this process's DISPLAY at it (and forgets any Wayland display).
//
// XInput talks to a server through a connection of its own, as a user or another program does:
// pointer moves, button presses and keys through the XTest extension, the windows that another
// program shows (and a window manager's request to close one), the pixels on the screen, and
// screenshots of a part of the screen.
//
// Header only: include it from the test programs (and benchmarks) that need a display; they link
// X11 and Xtst.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace testing_support {

class XvfbServer {
public:
    ~XvfbServer() { stop(); }

    // Empty on success, else what went wrong.
    std::string start(int width = 1280, int height = 800) {
        int fds[2];
        if (pipe(fds) != 0) return "pipe failed";
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const std::string fd = std::to_string(fds[1]);
        pid_ = fork();
        if (pid_ < 0) return "fork failed";
        if (pid_ == 0) {
            // A test that dies (a crash, the deadlock guard's kill) takes its server with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-br",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Deadlock guard: the server has 20 s to say which display it took.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (number.empty() || number.back() != '\n') {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char c;
            if (read(fds[0], &c, 1) != 1) break;
            number += c;
        }
        close(fds[0]);
        if (number.empty() || number.back() != '\n') {
            stop();
            return "Xvfb did not start";
        }
        number.pop_back();
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        return "";
    }

    void stop() { stop_child(pid_); }

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

class XInput {
public:
    explicit XInput(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~XInput() {
        if (d_ != nullptr) XCloseDisplay(d_);
    }
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    bool connected() const { return d_ != nullptr; }
    Display* display() const { return d_; }

    void move(int x, int y) { send([&] { XTestFakeMotionEvent(d_, -1, x, y, CurrentTime); }); }
    void press(unsigned button = 1) { send([&] { XTestFakeButtonEvent(d_, button, True, CurrentTime); }); }
    void release(unsigned button = 1) { send([&] { XTestFakeButtonEvent(d_, button, False, CurrentTime); }); }
    void key(KeySym symbol, bool down) {
        send([&] { XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, symbol), down ? True : False, CurrentTime); });
    }

    // A click of the main button at a point, each step given 30 ms to reach the program under it.
    void click(int x, int y) {
        move(x, y);
        pause();
        press();
        pause();
        release();
        pause();
    }

    // Types letters, digits and dots, as keys pressed and released.
    void type(const std::string& text) {
        for (char c : text) {
            const KeySym symbol = c == '.' ? XK_period : static_cast<KeySym>(c);
            key(symbol, true);
            key(symbol, false);
        }
    }

    // A mapped top-level window with the title, or 0; `where` gets its place on the screen.
    Window find_window(const std::string& title, XRectangle* where = nullptr) {
        return titled_window(title, where, false);
    }

    // The biggest mapped top-level window with the title (a toolkit may map a 1 by 1 window of the
    // same name beside the real one), or 0; `where` gets its place on the screen.
    Window biggest_window(const std::string& title, XRectangle* where = nullptr) {
        return titled_window(title, where, true);
    }

    // Asks a top-level window to close as a window manager's close does (a task list's, or the
    // title bar's close box): the WM_DELETE_WINDOW message, also to a window that is not mapped.
    void close_window(Window w) {
        send([&] {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d_, w, False, NoEventMask, &e);
        });
    }

    // The colour on the screen at a point, as 0xRRGGBB.
    unsigned long pixel(int x, int y) {
        XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0xFFFFFFFFul;
        unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }

    // The colours of a part of the screen, row by row, as 0xRRGGBB; empty when it cannot be read.
    std::vector<unsigned long> pixels(int x, int y, int width, int height) {
        std::vector<unsigned long> out;
        XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) return out;
        out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) out.push_back(XGetPixel(image, col, row) & 0xFFFFFF);
        }
        XDestroyImage(image);
        return out;
    }

    // Saves a part of the screen as a PNG file; false when it cannot be read.
    bool screenshot(int x, int y, int width, int height, const std::string& path) {
        XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        cairo_surface_flush(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int row = 0; row < height; ++row) {
            auto* line = reinterpret_cast<uint32_t*>(data + row * stride);
            for (int col = 0; col < width; ++col) line[col] = static_cast<uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF);
        }
        cairo_surface_mark_dirty(s);
        XDestroyImage(image);
        // Written beside, then renamed: tests that run at once and save the same view leave one
        // whole picture, never a mix of both.
        const std::string written = path + "." + std::to_string(getpid()) + ".part";
        const bool ok = cairo_surface_write_to_png(s, written.c_str()) == CAIRO_STATUS_SUCCESS &&
                        std::rename(written.c_str(), path.c_str()) == 0;
        cairo_surface_destroy(s);
        if (!ok) std::remove(written.c_str());
        return ok;
    }

private:
    // The first mapped top-level window with the title, or with `biggest` the biggest of them.
    Window titled_window(const std::string& title, XRectangle* where, bool biggest) {
        Window root_return, parent, *children = nullptr;
        unsigned int n = 0;
        Window found = 0;
        XRectangle place{};
        if (!XQueryTree(d_, DefaultRootWindow(d_), &root_return, &parent, &children, &n)) return 0;
        for (unsigned int i = 0; i < n && (found == 0 || biggest); ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(d_, children[i], &a) || a.map_state != IsViewable) continue;
            char* name = nullptr;
            if (XFetchName(d_, children[i], &name) && name != nullptr) {
                if (title == name && (found == 0 || a.width * a.height > place.width * place.height)) {
                    found = children[i];
                    place = XRectangle{static_cast<short>(a.x), static_cast<short>(a.y),
                                       static_cast<unsigned short>(a.width), static_cast<unsigned short>(a.height)};
                }
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
        if (found != 0 && where != nullptr) *where = place;
        return found;
    }

    static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

    template <class F>
    void send(F&& f) {
        f();
        XSync(d_, False);
    }

    Display* d_;
};

}  // namespace testing_support
