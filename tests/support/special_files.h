// Files that are not regular files, as a user may pick them in a file dialog: a FIFO without a
// writer (a read of it waits for one), a terminal that nobody types into (a read waits for input)
// and /dev/zero (a read never ends). Each can be let go of: release() gives the FIFO a writer that
// closes at once and closes the terminal's other end, so a read that waits on them returns.
//
// settles() runs a call that must not wait on such a file under a deadlock guard: when the guard
// runs out a watchdog lets the files go, so the call returns and the test goes on to fail.
// release_fifo() and the free settles() do the same for a FIFO that a test makes itself.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace testing_support {

// Gives the FIFO at `path` a writer that closes at once, so a read that waits on it returns;
// nothing for a path that is no FIFO.
inline void release_fifo(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
}

// Whether `call` returned before the guard ran out. It runs on this thread, a watchdog beside it:
// once the guard has run out, the watchdog calls `release` every 10 ms until the call has returned,
// to let go of what it waits on. The call has returned either way when this does.
inline bool settles(const std::function<void()>& call, const std::function<void()>& release,
                    std::chrono::steady_clock::duration guard) {
    std::atomic<bool> done{false}, released{false};
    std::thread watchdog([&] {
        if (wait_until([&] { return done.load(); }, guard, std::chrono::milliseconds(1))) return;
        released = true;
        while (!done) {
            release();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    call();
    done = true;
    watchdog.join();
    return !released;
}

class SpecialFiles {
public:
    struct File {
        const char* kind;
        std::string path;
    };

    explicit SpecialFiles(const TempDir& dir) : fifo_(dir / "pipe.mp3") {
        ::mkfifo(fifo_.c_str(), 0600);
        terminal_master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal_master_ >= 0 && ::grantpt(terminal_master_) == 0 && ::unlockpt(terminal_master_) == 0)
            terminal_ = ::ptsname(terminal_master_);
    }
    ~SpecialFiles() { release(); }
    SpecialFiles(const SpecialFiles&) = delete;
    SpecialFiles& operator=(const SpecialFiles&) = delete;

    // Each is there (the terminal only where the system gives one).
    std::vector<File> files() const {
        std::vector<File> all{{"a FIFO", fifo_}, {"a device that never ends", "/dev/zero"}};
        if (!terminal_.empty()) all.push_back({"a terminal", terminal_});
        return all;
    }

    void release() {
        release_fifo(fifo_);
        if (terminal_master_ >= 0) ::close(terminal_master_);
        terminal_master_ = -1;
    }

    // Whether `call` returned before the guard ran out; it has returned either way when this does.
    bool settles(const std::function<void()>& call, std::chrono::seconds guard = std::chrono::seconds(20)) {
        return testing_support::settles(call, [this] { release(); }, guard);
    }

private:
    std::string fifo_;
    std::string terminal_;
    int terminal_master_ = -1;
};

}  // namespace testing_support
