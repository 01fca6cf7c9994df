// A full disk for one folder: a tiny tmpfs mounted over it in a mount namespace of the calling
// thread's own, so that no other process sees it and it is gone with the process at the latest.
// Needs the rights to make a mount namespace (root, as the tests run here and in CI).
//
// Header only: include it from the test programs that need it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace testing_support {

class FullDisk {
public:
    // Mounts an empty file system of `kib` KiB over `folder`; fill() then uses up its space.
    FullDisk(const std::string& folder, int kib) : folder_(folder) {
        static bool private_namespace = false;
        if (!private_namespace) {
            if (::unshare(CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWNS)");
            // Keep the mounts below from propagating into the namespace that this one was copied from.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount --make-rprivate /");
            private_namespace = true;
        }
        std::string options = "size=" + std::to_string(kib) + "k";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) fail("mount tmpfs");
    }
    ~FullDisk() { ::umount2(folder_.c_str(), MNT_DETACH); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Writes a filler file until not one byte more fits.
    void fill() {
        int fd = ::open((folder_ + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) fail("open filler");
        char block[4096] = {};
        for (std::size_t size = sizeof block; size > 0; size /= 2) {
            while (::write(fd, block, size) == static_cast<ssize_t>(size)) {
            }
        }
        ::close(fd);
    }

private:
    [[noreturn]] static void fail(const char* what) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
    std::string folder_;
};

// A tiny disk over the folder for the calling thread and the threads and processes it starts
// later; null where the test may not mount one (not root).
inline std::unique_ptr<FullDisk> tiny_disk(const std::string& folder, int kib) {
    try {
        return std::make_unique<FullDisk>(folder, kib);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace testing_support
