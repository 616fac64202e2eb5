// A stand-in for RealtimeKit on a test's own system bus (DBUS_SYSTEM_BUS_ADDRESS).
//
//     fake_realtimekit accept|refuse|accept-first
//
// Owns org.freedesktop.RealtimeKit1 and prints "ready" once it does. For every
// MakeThreadRealtime call it prints one line,
//     call pid=<caller's process> tid=<thread> priority=<n> rttime=<µs|unlimited> answer=<ok|why>
// where rttime is the caller's soft RLIMIT_RTTIME as /proc shows it. Like RealtimeKit it refuses
// a caller whose RLIMIT_RTTIME is above 200 ms or unlimited, a priority above 20 and a thread
// that is not the caller's; otherwise, when accepting, it moves the thread to SCHED_RR with
// SCHED_RESET_ON_FORK, as RealtimeKit does. "refuse" refuses every call, "accept-first" every
// call after the first (as RealtimeKit does past its limit of calls in a burst).

#include <gio/gio.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr const char* kName = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.RealtimeKit1">
    <method name="MakeThreadRealtime">
      <arg type="t" name="thread" direction="in"/>
      <arg type="u" name="priority" direction="in"/>
    </method>
  </interface>
</node>)";

enum class Mode { Accept, Refuse, AcceptFirst };
Mode g_mode = Mode::Accept;
int g_calls = 0;

std::string rttime_of(guint32 pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    const std::string key = "Max realtime timeout";
    while (std::getline(limits, line)) {
        if (line.rfind(key, 0) != 0) continue;
        const auto start = line.find_first_not_of(' ', key.size());
        if (start == std::string::npos) return "?";
        return line.substr(start, line.find(' ', start) - start);
    }
    return "?";
}

std::string answer(guint32 pid, guint64 tid, guint32 priority, const std::string& rttime) {
    ++g_calls;
    if (g_mode == Mode::Refuse || (g_mode == Mode::AcceptFirst && g_calls > 1))
        return "refused by the test";
    if (rttime == "unlimited" || rttime == "?" ||
        std::strtoull(rttime.c_str(), nullptr, 10) > 200000)
        return "RLIMIT_RTTIME too high";
    if (priority > 20) return "priority too high";
    if (!std::filesystem::exists("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid)))
        return "not a thread of the caller";
    sched_param param{};
    param.sched_priority = static_cast<int>(priority);
    if (sched_setscheduler(static_cast<pid_t>(tid), SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0)
        return std::string("sched_setscheduler: ") + std::strerror(errno);
    return "ok";
}

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer) {
    if (std::strcmp(method, "MakeThreadRealtime") != 0) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "not faked");
        return;
    }
    guint64 tid = 0;
    guint32 priority = 0;
    g_variant_get(parameters, "(tu)", &tid, &priority);
    guint32 pid = 0;
    GVariant* who = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (who != nullptr) {
        g_variant_get(who, "(u)", &pid);
        g_variant_unref(who);
    }
    const std::string rttime = rttime_of(pid);
    const std::string result = answer(pid, tid, priority, rttime);
    std::printf("call pid=%u tid=%llu priority=%u rttime=%s answer=%s\n", pid,
                static_cast<unsigned long long>(tid), priority, rttime.c_str(), result.c_str());
    std::fflush(stdout);
    if (result == "ok") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.AccessDenied", result.c_str());
    }
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer loop) {
    std::fprintf(stderr, "fake_realtimekit: the name was not ours\n");
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode == "accept") {
        g_mode = Mode::Accept;
    } else if (mode == "refuse") {
        g_mode = Mode::Refuse;
    } else if (mode == "accept-first") {
        g_mode = Mode::AcceptFirst;
    } else {
        std::fprintf(stderr, "usage: fake_realtimekit accept|refuse|accept-first\n");
        return 2;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "fake_realtimekit: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name,
                                 on_name_lost, loop, nullptr);
    g_main_loop_run(loop);
    return 1;
}
