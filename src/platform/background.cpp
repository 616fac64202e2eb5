/*
 * Moves the calling thread to background scheduling and counts the physical cores it may run on.
 * run_in_background tries SCHED_IDLE, then the lowest nice value for this thread alone, and
 * reports which worked. cores_to_use counts distinct sysfs package/core pairs over the allowed
 * processors.
 */
#include "platform/background.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace sonterra::platform {

namespace {
constexpr int kLowestNice = 19;

// False when the file cannot be opened or has no line.
bool read_line(const std::string& path, std::string& line) {
    std::ifstream in(path);
    return static_cast<bool>(std::getline(in, line));
}
}  // namespace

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

unsigned cores_to_use() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    // A core is its package and core id together: eight allowed processors as four cores with two
    // siblings each give four pairs.
    std::set<std::pair<std::string, std::string>> cores;
    unsigned processors = 0;
    bool told = true;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        ++processors;
        const std::string topology =
            "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::string package, core;
        if (read_line(topology + "physical_package_id", package) &&
            read_line(topology + "core_id", core)) {
            cores.emplace(std::move(package), std::move(core));
        } else {
            // One processor without topology files makes the processor count the answer instead.
            told = false;
        }
    }
    const auto count = told ? static_cast<unsigned>(cores.size()) : processors;
    // Never 0, so callers always get at least one core.
    return count == 0 ? 1 : count;
}

}  // namespace sonterra::platform
