#include "engine/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/conversions.h"
#include "common/kv_error.h"

namespace {

[[noreturn]] void cannot_open(const std::string& path, int error) {
    KV_THROW(cannot_open_text(path, to_wide(std::strerror(error))));
}

[[noreturn]] void cannot_write(const std::string& output, int error) {
    KV_THROW(kv_format(L"Can not write {1}: {2}.", to_wide(output), to_wide(std::strerror(error))));
}

std::string folder_of(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string extension_of(const std::string& path) {
    std::string::size_type dot = path.rfind('.');
    std::string::size_type slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return "";
    return path.substr(dot);
}

bool allowed(const std::string& path, int mode) { return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0; }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; 0 or the errno of the close, which is where a network file system reports a failed write.
    int close() {
        int result = ::close(fd_) == 0 ? 0 : errno;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Writes every byte of `from` into `to` from its start, cuts `to` to that length and puts it on the
// disk. 0, or the errno of what failed.
int copy_into(const std::string& from, int to) {
    Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return errno;
    if (::lseek(to, 0, SEEK_SET) != 0) return errno;
    std::vector<char> buffer(1 << 20);
    off_t length = 0;
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            done += w;
        }
        length += n;
    }
    if (::ftruncate(to, length) != 0) return errno;
    if (::fsync(to) != 0) return errno;
    return 0;
}

// A new empty file of ours in `folder`, named after the output's extension; empty when the folder
// takes no new file.
std::string make_beside(const std::string& folder, const std::string& extension, int* fd) {
    std::string pattern = folder + "/.kvcut" + "XXXXXX" + extension;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    *fd = ::mkstemps(name.data(), static_cast<int>(extension.size()));
    return *fd < 0 ? std::string() : std::string(name.data());
}

// The finished file copied into a new file beside the target and renamed over it. False, with
// nothing changed, when no file can be made there.
bool copy_and_rename(const std::string& finished, const std::string& target, mode_t mode,
                     const std::string& output) {
    int fd = -1;
    std::string beside = make_beside(folder_of(target), extension_of(target), &fd);
    if (beside.empty()) return false;
    Descriptor file(fd);
    int error = copy_into(finished, file.get());
    if (error == 0 && ::fchmod(file.get(), mode) != 0) error = errno;
    if (error == 0) error = file.close();
    if (error == 0 && ::rename(beside.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(beside.c_str());
        cannot_write(output, error);
    }
    ::unlink(finished.c_str());
    return true;
}

// Writes the finished file into the target's own file. The new bytes go beside the target first
// (when its folder takes a file), so that a write that fails half-way leaves a complete copy.
void write_in_place(const std::string& finished, const std::string& target, const std::string& output,
                    bool* finished_kept) {
    int fd = -1;
    std::string source = make_beside(folder_of(target), extension_of(target), &fd);
    if (!source.empty()) {
        Descriptor file(fd);
        int error = copy_into(finished, file.get());
        if (error == 0) error = file.close();
        if (error == 0) {
            ::unlink(finished.c_str());
        } else {
            ::unlink(source.c_str());
            source.clear();
        }
    }
    if (source.empty()) source = finished;
    // Not truncated on opening: the old bytes are overwritten, then the file is cut to the new length.
    Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    const bool opened = out.get() >= 0;
    int error = opened ? copy_into(source, out.get()) : errno;
    if (error == 0) error = out.close();
    if (error != 0) {
        if (!opened) {
            // Nothing was written: the output is as it was, and the copy is of no use.
            ::unlink(source.c_str());
            cannot_write(output, error);
        }
        *finished_kept = source == finished;
        KV_THROW(kv_format(L"Can not write {1}: {2}. The edited audio is kept in {3}.", to_wide(output),
                           to_wide(std::strerror(error)), to_wide(source)));
    }
    ::unlink(source.c_str());
}

// Puts the finished file in the output's place as replace_output says; finished_kept is set when
// a message names it as the copy that is kept.
void put_in_place(const std::string& finished, const std::string& output, bool* finished_kept) {
    std::string target = output;
    struct stat link {};
    const bool is_link = ::lstat(output.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (is_link) {
        // The link stays; the file it leads to is the one to replace (a dangling link's file is made).
        if (char* real = ::realpath(output.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    const bool own_plain_file =
        exists && !is_link && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
    if (!exists && !is_link) {
        mode_t mask = ::umask(0);
        ::umask(mask);
        st.st_mode = 0666 & ~mask;
    }
    if (own_plain_file || (!exists && !is_link)) {
        const mode_t mode = st.st_mode & 07777;
        if (::chmod(finished.c_str(), mode) != 0) cannot_write(output, errno);
        if (::rename(finished.c_str(), target.c_str()) == 0) return;
        // Another file system (or a folder that takes no new name): the bytes must be copied.
        if (errno != EXDEV && errno != EACCES && errno != EPERM) cannot_write(output, errno);
        if (errno == EXDEV && copy_and_rename(finished, target, mode, output)) return;
    }
    write_in_place(finished, target, output, finished_kept);
}

}  // namespace

bool names_a_file(const FileParameter& file) {
    if (file.filename.empty() || file.filename == "-" || file.filetype == "null") return false;
    if (file.filetype.empty()) return true;
    const sox_format_handler_t* handler = sox_find_format(file.filetype.c_str(), sox_false);
    return handler == nullptr || (handler->flags & SOX_FILE_DEVICE) == 0;
}

std::wstring cannot_open_text(const std::string& name, std::wstring reason) {
    while (!reason.empty() && (reason.back() == L'.' || reason.back() == L' ')) reason.pop_back();
    if (reason.empty()) return kv_format(L"Can not open {1}.", to_wide(name));
    return kv_format(L"Can not open {1}: {2}.", to_wide(name), reason);
}

void check_input_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) cannot_open(path, errno);
    if (S_ISDIR(st.st_mode)) cannot_open(path, EISDIR);
    if (!allowed(path, R_OK)) cannot_open(path, errno);
}

void check_output_file(const std::string& path) {
    if (path.empty()) cannot_open(path, ENOENT);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) cannot_open(path, EISDIR);
        if (!allowed(path, W_OK)) cannot_open(path, errno);
        return;
    }
    // A missing folder, a part that is no folder, a name that is too long, a folder we may not enter.
    if (errno != ENOENT) cannot_open(path, errno);
    struct stat link {};
    const std::string folder = folder_of(path);
    if (::lstat(path.c_str(), &link) != 0 && ::stat(folder.c_str(), &st) != 0) cannot_open(path, errno);
    if (!allowed(folder, W_OK | X_OK)) cannot_open(path, errno);
}

void replace_output(const std::string& finished, const std::string& output) {
    bool finished_kept = false;
    try {
        put_in_place(finished, output, &finished_kept);
    } catch (...) {
        // The output is as it was, or a message names the copy that is kept.
        if (!finished_kept) ::unlink(finished.c_str());
        throw;
    }
}

bool InputOpening::begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (released_) return false;
    opening_ = true;
    return true;
}

void InputOpening::end() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opening_ = false;
    }
    ended_.notify_all();
}

void InputOpening::release(const std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    released_ = true;
    while (opening_) {
        lock.unlock();
        // Opening the FIFO for writing, without waiting, and closing it again lets a reader that
        // waits in its open go on.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
        lock.lock();
        // The job may not be waiting in the open yet: again, until the open has returned.
        ended_.wait_for(lock, std::chrono::milliseconds(10), [this] { return !opening_; });
    }
}
