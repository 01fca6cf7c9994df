// The calling thread held to the file permissions that bind every user, also when the tests run
// as root: while an AsPlainUser lives, the thread's effective capabilities lack the two that let
// root read, search and write past a file's mode bits (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so
// that a folder of mode 000 is refused to it as to anyone else. Capabilities belong to a thread:
// the other threads keep theirs, and the destructor gives this one back what it had.
//
// Header only: include it from the test programs that need it.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_support {

class AsPlainUser {
public:
    AsPlainUser() {
        held_ = ::syscall(SYS_capget, &header_, saved_) == 0;
        if (!held_) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        constexpr unsigned overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        reduced[0].effective &= ~overrides;
        held_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~AsPlainUser() {
        if (held_) ::syscall(SYS_capset, &header_, saved_);
    }
    AsPlainUser(const AsPlainUser&) = delete;
    AsPlainUser& operator=(const AsPlainUser&) = delete;

    // Whether the thread's capabilities could be read and lowered (a thread that never had them
    // needs nothing lowered).
    bool held() const { return held_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool held_ = false;
};

}  // namespace testing_support
