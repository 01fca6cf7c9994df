// A private D-Bus session bus for tests: its own dbus-daemon listening on the socket "bus" in a
// fresh temporary folder (so the folder can stand for XDG_RUNTIME_DIR), with no services to
// start on demand. stop() ends the daemon by its process id and removes the folder.
//
// Header only: include it from the test programs that need a bus.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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
        pid_ = fork();
        if (pid_ < 0) return "fork failed";
        if (pid_ == 0) {
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            const std::string config_option = "--config-file=" + config;
            execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", config_option.c_str(),
                   static_cast<char*>(nullptr));
            // A test may have a PATH of its own.
            execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", config_option.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Deadlock guard: the daemon has 10 s to open its socket.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(socket())) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) != 0) {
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
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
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
