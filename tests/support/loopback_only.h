#pragma once

// The calling thread, and every process it starts from then on, in a network namespace of its
// own where only loopback is up: whatever they try to reach beyond the machine fails at once,
// and nothing leaves it. The thread's own namespace comes back when the object goes. Needs
// root (CAP_SYS_ADMIN).

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sonterra::test {

class LoopbackOnly {
  public:
    LoopbackOnly() {
        saved_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (saved_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
            error_ = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        entered_ = true;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
            error_ = std::string("loopback: ") + std::strerror(errno);
        } else {
            request.ifr_flags |= IFF_UP | IFF_RUNNING;
            if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
                error_ = std::string("loopback up: ") + std::strerror(errno);
            }
        }
        if (fd >= 0) ::close(fd);
    }
    ~LoopbackOnly() {
        if (entered_) (void)::setns(saved_, CLONE_NEWNET);
        if (saved_ >= 0) ::close(saved_);
    }
    LoopbackOnly(const LoopbackOnly&) = delete;
    LoopbackOnly& operator=(const LoopbackOnly&) = delete;

    // Empty when the namespace is in place.
    const std::string& error() const { return error_; }

  private:
    int saved_ = -1;
    bool entered_ = false;
    std::string error_;
};

}  // namespace sonterra::test
