#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace sonterra::test {

// Root reads, writes and enters any folder whatever its mode, so a test of a folder made
// unreadable would see nothing go wrong when it runs as root (as CI does). For its lifetime
// this object takes from the calling thread the two capabilities that let it (overriding and
// bypassing the mode bits), and every thread started meanwhile begins without them too: mode
// 000 then stops the program as it stops any other user. A user without them loses nothing.
// Capabilities belong to each thread, so the rest of the process keeps its own.
class AsAnyUser {
  public:
    AsAnyUser() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;  // the calling thread
        if (::syscall(SYS_capget, &header_, saved_) != 0) throw std::runtime_error("capget failed");
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH);
        if (::syscall(SYS_capset, &header_, lowered) != 0)
            throw std::runtime_error("capset failed");
    }
    ~AsAnyUser() { (void)::syscall(SYS_capset, &header_, saved_); }
    AsAnyUser(const AsAnyUser&) = delete;
    AsAnyUser& operator=(const AsAnyUser&) = delete;

  private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
};

}  // namespace sonterra::test
