#include "platform/background.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace sonterra::platform {

namespace {
constexpr int kLowestNice = 19;
}

BackgroundWay run_in_background() {
    sched_param param{};
    param.sched_priority = 0;
    // Without SCHED_RESET_ON_FORK: the threads this one starts are the work's own.
    if (sched_setscheduler(0, SCHED_IDLE, &param) == 0) return BackgroundWay::Idle;
    // On Linux a thread id names one thread for setpriority.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLowestNice) == 0)
        return BackgroundWay::Nice;
    return BackgroundWay::None;
}

}  // namespace sonterra::platform
