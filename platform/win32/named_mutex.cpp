#include "platform/win32/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/win32/handle_table.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

namespace {

// Open lock files by handle; their own range of handle values, apart from the kernel's.
win32::HandleTable<int>& mutexes() {
    static auto* table = new win32::HandleTable<int>(0x40000000);
    return *table;
}

std::string lock_path(LPCWSTR name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? runtime : "/tmp";
    std::string utf8 = win32::to_utf8(name);
    // A mutex's name may hold a slash, which would leave the folder.
    for (char& c : utf8)
        if (c == '/') c = '_';
    return folder + "/" + utf8 + ".lock";
}

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
    if (name == nullptr || *name == L'\0' || initial_owner) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    int fd = ::open(lock_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Every holder keeps a shared lock: an exclusive one is refused exactly while another holds it.
    const bool exists = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (::flock(fd, LOCK_SH) != 0) {
        ::close(fd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::uintptr_t handle;
    {
        std::lock_guard<std::mutex> lk(mutexes().lock());
        handle = mutexes().add_locked(fd);
    }
    SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(handle);
}

namespace win32 {

bool close_named_mutex(HANDLE handle) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lk(mutexes().lock());
        int* found = mutexes().find_locked(handle);
        if (found == nullptr) return false;
        fd = *found;
        mutexes().erase_locked(handle);
    }
    ::close(fd);
    return true;
}

}  // namespace win32
