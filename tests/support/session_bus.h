// A private D-Bus session bus for tests: its own dbus-daemon listening on the socket "bus" in a
// fresh temporary folder (so the folder can stand for XDG_RUNTIME_DIR), with no services to
// start on demand. stop() ends the daemon by its process id and removes the folder.
//
// Header only: include it from the test programs that need a bus.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/child_process.h"

namespace testing_support {

class SessionBus {
public:
    ~SessionBus() { stop(); }

    // Empty on success, else what went wrong.
    std::string start() {
        char tmpl[] = "/tmp/dorvex-bus-XXXXXX";
        if (!mkdtemp(tmpl)) return "mkdtemp failed";
        dir_ = tmpl;
        const std::string config = dir_ + "/bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << socket()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        const std::string log = dir_ + "/daemon.log";
        // Where Debian has it: a test may have a PATH of its own.
        const std::string program =
            std::filesystem::exists("/usr/bin/dbus-daemon") ? "/usr/bin/dbus-daemon" : "dbus-daemon";
        pid_ = start_child({program, "--nofork", "--nopidfile", "--config-file=" + config}, log);
        if (pid_ < 0) return "fork failed";
        // Deadlock guard: the daemon has 10 s to open its socket.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(socket())) {
            if (child_ended(pid_)) {
                pid_ = -1;
                std::ifstream in(log);
                return "the bus daemon ended: " + std::string(std::istreambuf_iterator<char>(in), {});
            }
            if (std::chrono::steady_clock::now() > until) return "the bus daemon opened no socket";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }

    void stop() {
        stop_child(pid_);
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            dir_.clear();
        }
    }

    const std::string& dir() const { return dir_; }
    std::string socket() const { return dir_ + "/bus"; }
    std::string address() const { return "unix:path=" + socket(); }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

}  // namespace testing_support
