#include "output/realtime.h"

#include <dirent.h>
#include <gio/gio.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sonterra::output {

namespace {

constexpr const char* kRealtimeKitName = "org.freedesktop.RealtimeKit1";
constexpr const char* kRealtimeKitPath = "/org/freedesktop/RealtimeKit1";

std::string error_text(int code) { return std::strerror(code); }

std::vector<pid_t> task_ids() {
    std::vector<pid_t> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return ids;
    while (const dirent* entry = readdir(tasks)) {
        const long id = std::strtol(entry->d_name, nullptr, 10);
        if (id > 0) ids.push_back(static_cast<pid_t>(id));
    }
    closedir(tasks);
    return ids;
}

bool thread_exists(pid_t tid) {
    return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// The policy without SCHED_RESET_ON_FORK; -1 for a thread that has ended.
int policy_of(pid_t tid) {
    const int policy = sched_getscheduler(tid);
    return policy < 0 ? -1 : policy & ~SCHED_RESET_ON_FORK;
}

// SCHED_RESET_ON_FORK with every policy set here: threads that these threads start do not
// inherit real-time scheduling, and a thread that RealtimeKit raised (which sets the flag) may
// be put back without privileges.
int set_policy(pid_t tid, int policy, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(tid, policy | SCHED_RESET_ON_FORK, &param) == 0 ? 0 : errno;
}

void put_back(std::span<const pid_t> threads) {
    for (const pid_t tid : threads) set_policy(tid, SCHED_OTHER, 0);
}

// An RLIMIT_RTPRIO below our priority is the most the process may ask for; any other value
// (none, or a higher one) leaves ours.
int direct_priority() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0) return kRealtimePriority;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0 &&
        limit.rlim_cur < static_cast<rlim_t>(kRealtimePriority))
        return static_cast<int>(limit.rlim_cur);
    return kRealtimePriority;
}

// Lowers (never raises) the soft and hard RLIMIT_RTTIME to RealtimeKit's limit. Both, as
// RealtimeKit's own clients do: a real-time thread that never sleeps is then ended by the
// kernel instead of holding a processor.
bool limit_rttime(std::string& why) {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        why = "cannot read RLIMIT_RTTIME: " + error_text(errno);
        return false;
    }
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kRealtimeKitRttime)
        limit.rlim_max = kRealtimeKitRttime;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > limit.rlim_max)
        limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
        why = "cannot set RLIMIT_RTTIME: " + error_text(errno);
        return false;
    }
    return true;
}

std::string take_message(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "failed";
    if (error != nullptr) g_error_free(error);
    return text;
}

bool make_thread_realtime(GDBusConnection* bus, pid_t tid, int priority, std::string& why) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kRealtimeKitName, kRealtimeKitPath, kRealtimeKitName, "MakeThreadRealtime",
        g_variant_new("(tu)", static_cast<guint64>(tid), static_cast<guint32>(priority)),
        G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, kRealtimeKitTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        why = take_message(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// The calling thread first, then the helpers, on a connection of our own to the system bus
// (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket), closed again afterwards, so that nothing
// is left behind on the process's shared system bus connection.
bool realtimekit(std::span<const pid_t> helpers, int priority, std::string& why) {
    if (!limit_rttime(why)) return false;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (address == nullptr) {
        why = take_message(error);
        return false;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) {
        why = take_message(error);
        return false;
    }
    std::vector<pid_t> moved;
    bool done = make_thread_realtime(bus, gettid(), priority, why);
    if (done) moved.push_back(0);
    for (std::size_t i = 0; done && i < helpers.size(); ++i) {
        if (make_thread_realtime(bus, helpers[i], priority, why)) {
            moved.push_back(helpers[i]);
        } else if (thread_exists(helpers[i])) {
            why = "thread " + std::to_string(helpers[i]) + ": " + why;
            done = false;
        }
    }
    if (!done) put_back(moved);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return done;
}

}  // namespace

std::vector<pid_t> threads_started_during(const std::function<void()>& body) {
    // The mark: SCHED_BATCH, and, on a machine of two processors or more, all the processors
    // allowed but the first. The policy alone is not enough: some libraries start background
    // threads as SCHED_BATCH themselves (Mesa's shader cache, for one).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const bool masked =
        sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2;
    cpu_set_t mark = allowed;
    for (int cpu = 0; masked && cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mark)) {
            CPU_CLR(cpu, &mark);
            break;
        }
    }
    sched_param normal{};
    if (policy_of(0) != SCHED_OTHER || sched_setscheduler(0, SCHED_BATCH, &normal) != 0) {
        body();
        return {};
    }
    const bool marked = masked && sched_setaffinity(0, sizeof mark, &mark) == 0;
    std::vector<pid_t> before = task_ids();
    struct Unmark {
        const cpu_set_t& allowed;
        bool marked;
        ~Unmark() {
            sched_param none{};
            sched_setscheduler(0, SCHED_OTHER, &none);
            if (marked) sched_setaffinity(0, sizeof allowed, &allowed);
        }
    };
    {
        const Unmark unmark{allowed, marked};
        body();
    }
    std::sort(before.begin(), before.end());
    std::vector<pid_t> started;
    for (const pid_t tid : task_ids()) {
        if (std::binary_search(before.begin(), before.end(), tid)) continue;
        if (marked) {
            cpu_set_t affinity;
            if (sched_getaffinity(tid, sizeof affinity, &affinity) != 0 ||
                !CPU_EQUAL(&affinity, &mark))
                continue;
            // Whatever its policy became (a plugin may raise its own thread), the mask goes.
            sched_setaffinity(tid, sizeof allowed, &allowed);
        }
        if (policy_of(tid) != SCHED_BATCH) continue;
        sched_setscheduler(tid, SCHED_OTHER, &normal);
        started.push_back(tid);
    }
    return started;
}

RealtimeOutcome make_realtime(std::span<const pid_t> helpers) {
    const int priority = direct_priority();
    sched_param param{};
    param.sched_priority = priority;
    const int refused =
        pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
    if (refused == 0) {
        std::vector<pid_t> moved{0};
        for (const pid_t tid : helpers) {
            const int rc = set_policy(tid, SCHED_FIFO, priority);
            if (rc == 0) {
                moved.push_back(tid);
            } else if (rc != ESRCH) {
                put_back(moved);
                return {RealtimeWay::None, 0,
                        "SCHED_FIFO for thread " + std::to_string(tid) + ": " + error_text(rc)};
            }
        }
        return {RealtimeWay::Direct, priority, {}};
    }

    std::string why;
    if (realtimekit(helpers, kRealtimePriority, why))
        return {RealtimeWay::RealtimeKit, kRealtimePriority, {}};
    return {RealtimeWay::None, 0, "SCHED_FIFO: " + error_text(refused) + "; RealtimeKit: " + why};
}

}  // namespace sonterra::output
