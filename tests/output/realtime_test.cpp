// Real-time scheduling of the stream thread, on a device that plays in real time (the sound
// server's null sink), with RealtimeKit faked on a system bus of the test's own.

#include "output/realtime.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output/audio_output.h"
#include "support/alsa_test_env.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace sonterra::output {
namespace {

using namespace std::chrono_literals;
using platform::test::Child;
using sonterra::test::StderrCapture;

using sonterra::test::wait_until;

// Reads the whole file as text; a file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- What /proc says of this process's threads

struct Scheduling {
    int policy = -1;
    int priority = -1;
};

// Fields 40 (rt_priority) and 41 (policy) of /proc/self/task/<tid>/stat.
std::optional<Scheduling> scheduling_of(pid_t tid) {
    // The name field sits in parentheses and may itself hold spaces or ')', so parsing starts
    // after the last ')'.
    const std::string stat = read_file("/proc/self/task/" + std::to_string(tid) + "/stat");
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(name_end + 1));
    std::vector<std::string> fields;  // fields[0] is field 3, the state
    for (std::string f; rest >> f;) fields.push_back(f);
    // Policy is field 41, fields[38], so at least 39 fields are needed.
    if (fields.size() < 39) return std::nullopt;
    // Policy comes first in Scheduling: fields[38] is field 41 (policy) and fields[37] is field 40
    // (rt_priority).
    return Scheduling{std::stoi(fields[38]), std::stoi(fields[37])};
}

// Sorted, so play_and_look can binary_search the snapshot taken before opening.
std::vector<pid_t> task_ids() {
    std::vector<pid_t> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.push_back(std::stoi(entry.path().filename().string()));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The threads of this process, other than those in `except`, that do not run at normal
// priority, by name and policy.
std::vector<std::string> raised_threads_except(const std::vector<pid_t>& except) {
    std::vector<std::string> raised;
    for (const pid_t tid : task_ids()) {
        if (std::find(except.begin(), except.end(), tid) != except.end()) continue;
        const auto s = scheduling_of(tid);
        // A thread that exited since listing has no readable stat and is skipped, as is every
        // SCHED_OTHER thread.
        if (!s || s->policy == SCHED_OTHER) continue;
        const std::string name = read_file("/proc/self/task/" + std::to_string(tid) + "/comm");
        // comm ends in a newline, cut off here, giving entries such as "name (policy 1)".
        raised.push_back(name.substr(0, name.find('\n')) + " (policy " + std::to_string(s->policy) +
                         ")");
    }
    return raised;
}

// ---- The process's permissions, changed for one case and put back

bool capabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool has_sys_nice() {
    __user_cap_data_struct data[2]{};
    // Tests the effective set, which the kernel checks when a scheduling change is asked for.
    return capabilities(data) && (data[0].effective & (1u << CAP_SYS_NICE)) != 0;
}

// The calling thread without CAP_SYS_NICE in its effective set (capabilities belong to each
// thread; the ones it starts inherit them). The permitted set keeps it, to put it back.
class WithoutSysNice {
  public:
    WithoutSysNice() { set(false); }
    ~WithoutSysNice() { set(true); }
    WithoutSysNice(const WithoutSysNice&) = delete;
    WithoutSysNice& operator=(const WithoutSysNice&) = delete;

  private:
    // Only the effective bit changes; the permitted set keeps CAP_SYS_NICE, so turning it back on
    // needs no extra privilege.
    static void set(bool on) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        // An ASSERT in this void function returns from set alone, recording a fatal failure.
        ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
        if (on) {
            data[0].effective |= 1u << CAP_SYS_NICE;
        } else {
            data[0].effective &= ~(1u << CAP_SYS_NICE);
        }
        ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    }
};

// A soft RLIMIT_RTPRIO of `value` for one case; the hard limit is raised to it when lower, which
// needs CAP_SYS_RESOURCE.
class RtprioLimit {
  public:
    // Keeps the current limits so the destructor can put them back.
    explicit RtprioLimit(rlim_t value) {
        getrlimit(RLIMIT_RTPRIO, &saved_);
        // An unlimited hard limit stays unlimited; otherwise it becomes the larger of the old one
        // and value, so an old hard limit of 0 with value 50 gives 50.
        const rlimit limit{value, saved_.rlim_max == RLIM_INFINITY
                                      ? RLIM_INFINITY
                                      : std::max(saved_.rlim_max, value)};
        // Records whether the kernel accepted the change; cases skip or assert on it.
        set_ = setrlimit(RLIMIT_RTPRIO, &limit) == 0;
    }
    ~RtprioLimit() { setrlimit(RLIMIT_RTPRIO, &saved_); }
    RtprioLimit(const RtprioLimit&) = delete;
    RtprioLimit& operator=(const RtprioLimit&) = delete;
    [[nodiscard]] bool set() const { return set_; }

  private:
    rlimit saved_{};
    bool set_ = false;
};

// ---- A stream, and what its thread became

struct Playing {
    // Kernel id of the stream thread, taken on its first call.
    std::atomic<pid_t> tid{0};
    std::atomic<std::uint64_t> calls{0};
    // Of a thread the stream thread starts once it has asked for real time.
    std::atomic<int> started_policy{-1};
    std::thread started;
    // Joins the probe thread even when play_and_look returns early.
    ~Playing() {
        if (started.joinable()) started.join();
    }
};

DataCallback feeding(Playing& p) {
    return [&p](std::span<float> block, std::uint32_t) {
        std::fill(block.begin(), block.end(), 0.0f);
        const std::uint64_t n = p.calls.load();
        // gettid gives the kernel thread id that /proc and the sched_ calls use.
        if (n == 0) p.tid = static_cast<pid_t>(gettid());
        // A second past the first wait on the device, where the thread asks.
        if (n == 100) p.started = std::thread([&p] { p.started_policy = sched_getscheduler(0); });
        // Only the stream thread writes calls, so a separate load and store suffice.
        p.calls.store(n + 1);
    };
}

// Threads whose processors differ from `expected`, by id.
std::vector<pid_t> threads_not_on(const cpu_set_t& expected) {
    std::vector<pid_t> off;
    for (const pid_t tid : task_ids()) {
        cpu_set_t affinity;
        // A thread that exited meanwhile fails sched_getaffinity and is not listed.
        if (sched_getaffinity(tid, sizeof affinity, &affinity) == 0 &&
            !CPU_EQUAL(&affinity, &expected))
            off.push_back(tid);
    }
    return off;
}

struct Seen {
    pid_t tid = 0;
    // Threads that opening the stream started: the sound plugin's.
    std::vector<pid_t> plugin;
    // Threads not at normal priority, and threads not on all the processors, right after the
    // stream was opened.
    std::vector<std::string> raised_after_open;
    std::vector<pid_t> confined_after_open;
    // Policy and priority of the stream thread once `calls` periods have played.
    Scheduling stream;
    // One entry per plugin thread, in the order of plugin.
    std::vector<Scheduling> plugin_scheduling;
    std::vector<std::string> others_raised;
    // What the probe thread, started at call 100, saw as its own policy.
    int started_policy = -1;
    // Whether 50 more periods played after the threads were inspected.
    bool went_on = false;
};

// Opens and plays a stream for `calls` periods, looks at the threads, and checks that the stream
// keeps playing.
std::optional<Seen> play_and_look(std::uint64_t calls = 150) {
    // Declared before the stream, so on an early return it is destroyed after the stream whose
    // callback refers to it.
    Playing p;
    Seen seen;
    cpu_set_t processors;
    // The processors before opening, to find threads the opening left confined.
    sched_getaffinity(0, sizeof processors, &processors);
    // Threads that exist before open; any that are new afterwards are taken to be the plugin's.
    const std::vector<pid_t> before = task_ids();
    auto stream = OutputStream::open("default", {2, 48000}, feeding(p), nullptr);
    if (!stream) {
        ADD_FAILURE() << stream.error().message;
        return std::nullopt;
    }
    // binary_search relies on task_ids returning sorted ids.
    for (const pid_t tid : task_ids())
        if (!std::binary_search(before.begin(), before.end(), tid)) seen.plugin.push_back(tid);
    seen.raised_after_open = raised_threads_except({});
    seen.confined_after_open = threads_not_on(processors);
    if (!stream->start()) {
        ADD_FAILURE() << "the stream did not start";
        return std::nullopt;
    }
    // At 10 ms a period, the default 150 periods take about 1.5 s on a real-time device; 20 s is
    // the limit.
    if (!wait_until([&] { return p.calls.load() >= calls; }, 20000ms)) {
        ADD_FAILURE() << "the stream stalled after " << p.calls.load() << " periods";
        return std::nullopt;
    }
    seen.tid = p.tid.load();
    // The stream thread plus the plugin's threads; every other thread must stay at normal
    // priority.
    std::vector<pid_t> ours = seen.plugin;
    ours.push_back(seen.tid);
    for (const pid_t tid : ours) {
        const auto s = scheduling_of(tid);
        if (!s) {
            ADD_FAILURE() << "no /proc entry for thread " << tid;
            return std::nullopt;
        }
        if (tid == seen.tid) {
            seen.stream = *s;
        } else {
            seen.plugin_scheduling.push_back(*s);
        }
    }
    seen.others_raised = raised_threads_except(ours);
    const std::uint64_t at = p.calls.load();
    // 50 more periods after inspection show the stream survived whatever scheduling its threads
    // got.
    seen.went_on = wait_until([&] { return p.calls.load() >= at + 50; }, 10000ms);
    // Assigning a failure destroys the stream and joins its thread before the probe thread is
    // joined.
    stream = fail(OutputError{"dropped"});
    if (p.started.joinable()) p.started.join();
    seen.started_policy = p.started_policy.load();
    return seen;
}

// Everything at normal priority, and the stream still playing.
void expect_all_normal(const Seen& seen) {
    EXPECT_EQ(seen.stream.policy, SCHED_OTHER);
    for (const auto& s : seen.plugin_scheduling) EXPECT_EQ(s.policy, SCHED_OTHER);
    EXPECT_EQ(seen.others_raised, std::vector<std::string>{});
    EXPECT_TRUE(seen.went_on);
}

// Threads that the caller starts are found; one that another thread starts meanwhile as
// SCHED_BATCH on its own (as some libraries start their background threads) is left alone.
TEST(ThreadsStartedDuring, FindsTheCallersThreadsAndNotThoseOthersStartMeanwhile) {
    cpu_set_t processors;
    ASSERT_EQ(sched_getaffinity(0, sizeof processors, &processors), 0);
    if (CPU_COUNT(&processors) < 2) GTEST_SKIP() << "needs two processors";

    std::atomic<pid_t> ours{0}, foreign{0};
    std::atomic<bool> go{false}, done{false};
    // Keeps a started thread alive until done, so its /proc entry stays readable.
    const auto park = [&done] {
        while (!done.load()) std::this_thread::sleep_for(1ms);
    };
    // Waits for go, switches itself to SCHED_BATCH, then starts background, which inherits
    // SCHED_BATCH.
    std::thread other([&] {
        while (!go.load()) std::this_thread::sleep_for(1ms);
        sched_param normal{};
        // SCHED_BATCH requires priority 0, which the zeroed sched_param gives.
        sched_setscheduler(0, SCHED_BATCH, &normal);
        std::thread background([&] {
            foreign = static_cast<pid_t>(gettid());
            park();
        });
        background.join();
    });
    std::thread plugin;
    // The callable starts plugin and releases the foreign thread inside the same window; only
    // plugin may be returned.
    const std::vector<pid_t> found = threads_started_during([&] {
        plugin = std::thread([&] {
            ours = static_cast<pid_t>(gettid());
            park();
        });
        // Released only inside the window, so the foreign thread starts during it.
        go = true;
        ASSERT_TRUE(wait_until([&] { return ours.load() != 0 && foreign.load() != 0; }, 5000ms));
    });
    // Read before done is set, while all three threads still exist.
    const auto foreign_scheduling = scheduling_of(foreign.load());
    const auto our_scheduling = scheduling_of(ours.load());
    const auto caller_scheduling = scheduling_of(static_cast<pid_t>(gettid()));
    // No thread may be left on fewer processors than the process had before.
    const std::vector<pid_t> confined = threads_not_on(processors);
    done = true;
    plugin.join();
    other.join();

    EXPECT_EQ(found, std::vector<pid_t>{ours.load()});
    ASSERT_TRUE(foreign_scheduling && our_scheduling && caller_scheduling);
    EXPECT_EQ(foreign_scheduling->policy, SCHED_BATCH) << "another thread's own policy changed";
    EXPECT_EQ(our_scheduling->policy, SCHED_OTHER);
    EXPECT_EQ(caller_scheduling->policy, SCHED_OTHER);
    EXPECT_EQ(confined, std::vector<pid_t>{});
}

class RealtimeScheduling : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!has_sys_nice())
            GTEST_SKIP() << "needs CAP_SYS_NICE (root, as in CI) to take it away and give it back";
        ASSERT_TRUE(sink_.running()) << sink_.failure();
        // A minimal dbus-daemon configuration: a unix socket in the test folder, EXTERNAL
        // authentication, and a policy letting anyone own names and send or receive anything.
        const auto config = folder_ / "bus.conf";
        std::ofstream(config) << "<busconfig>\n  <listen>unix:path=" << (folder_ / "bus").string()
                              << "</listen>\n  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                                 "    <allow send_destination=\"*\"/>\n"
                                 "    <allow receive_sender=\"*\"/>\n"
                                 "  </policy>\n</busconfig>\n";
        // --print-address makes the daemon's first stdout line its address, read next.
        bus_ = Child::spawn(
            {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"});
        const auto address = bus_.read_line(10000ms);
        ASSERT_TRUE(address) << "dbus-daemon did not start: " << bus_.all_stderr();
        address_ = *address;
        // Makes the code under test find this daemon as the system bus.
        env_.set("DBUS_SYSTEM_BUS_ADDRESS", address_);
    }

    // RealtimeKit's stand-in, answering every call as `mode` says ("accept" or "refuse").
    Child fake(const std::string& mode) {
        // The child gets the bus address explicitly in its environment.
        platform::test::ChildOptions options;
        options.env = {{"DBUS_SYSTEM_BUS_ADDRESS", address_}};
        Child fake = Child::spawn({FAKE_REALTIMEKIT, mode}, options);
        const auto ready = fake.read_line(10000ms);
        EXPECT_EQ(ready, "ready") << fake.all_stderr();
        return fake;
    }

    sonterra::test::PulseNullSink sink_;
    sonterra::test::TempDir folder_{"realtime"};
    Child bus_;
    std::string address_;
    sonterra::test::ScopedEnv env_;
};

// The stream thread and the plugin's threads at SCHED_FIFO, no other thread raised, and
// nothing left changed by the opening.
void expect_fifo(int priority) {
    const auto seen = play_and_look();
    ASSERT_TRUE(seen);
    // Opening alone raises no thread and confines none.
    EXPECT_EQ(seen->raised_after_open, std::vector<std::string>{});
    EXPECT_EQ(seen->confined_after_open, std::vector<pid_t>{});
    EXPECT_EQ(seen->stream.policy, SCHED_FIFO);
    EXPECT_EQ(seen->stream.priority, priority);
    // Guards the loop below, which would pass vacuously with no plugin threads.
    ASSERT_FALSE(seen->plugin.empty()) << "the sound server's plugin started no thread";
    for (const auto& s : seen->plugin_scheduling) {
        EXPECT_EQ(s.policy, SCHED_FIFO);
        EXPECT_EQ(s.priority, priority);
    }
    EXPECT_EQ(seen->others_raised, std::vector<std::string>{});
    EXPECT_EQ(seen->started_policy, SCHED_OTHER) << "a thread it started inherited the policy";
    EXPECT_TRUE(seen->went_on);
}

TEST_F(RealtimeScheduling, StreamAndPluginThreadsRunFifoWithCapSysNice) {
    Child realtimekit = fake("accept");
    expect_fifo(kRealtimePriority);
    EXPECT_EQ(realtimekit.read_line(200ms), std::nullopt) << "RealtimeKit was asked needlessly";
}

TEST_F(RealtimeScheduling, StreamAndPluginThreadsRunFifoWithinRlimitRtprio) {
    struct Case {
        rlim_t rtprio;
        int priority;
    } cases[] = {{50, kRealtimePriority}, {5, 5}};
    Child realtimekit = fake("accept");
    // Without CAP_SYS_NICE, only RLIMIT_RTPRIO permits SCHED_FIFO, up to its value.
    WithoutSysNice without;
    for (const auto& c : cases) {
        SCOPED_TRACE("RLIMIT_RTPRIO " + std::to_string(c.rtprio));
        // Restored at the end of each case.
        RtprioLimit limit(c.rtprio);
        if (!limit.set())
            GTEST_SKIP() << "the hard RLIMIT_RTPRIO is below " << c.rtprio
                         << " and this process may not raise it (CAP_SYS_RESOURCE)";
        expect_fifo(c.priority);
    }
    EXPECT_EQ(realtimekit.read_line(200ms), std::nullopt) << "RealtimeKit was asked needlessly";
}

TEST_F(RealtimeScheduling, WithoutPermissionRealtimeKitRaisesTheStreamAndPluginThreads) {
    Child realtimekit = fake("accept");
    // Captures stderr into a file, to check that nothing is logged about normal priority.
    StderrCapture log(folder_ / "stderr");
    WithoutSysNice without;
    // RLIMIT_RTPRIO 0 and no CAP_SYS_NICE leave no direct way to real time, so RealtimeKit must be
    // asked.
    RtprioLimit limit(0);
    ASSERT_TRUE(limit.set());

    const auto seen = play_and_look();
    ASSERT_TRUE(seen);
    ASSERT_FALSE(seen->plugin.empty()) << "the sound server's plugin started no thread";
    rlimit rttime{};
    getrlimit(RLIMIT_RTTIME, &rttime);
    ASSERT_LE(rttime.rlim_cur, kRealtimeKitRttime);
    const auto call = [&](pid_t tid) {
        return "call pid=" + std::to_string(getpid()) + " tid=" + std::to_string(tid) +
               " priority=" + std::to_string(kRealtimePriority) +
               " rttime=" + std::to_string(rttime.rlim_cur) + " answer=ok";
    };
    std::vector<std::string> expected{call(seen->tid)};
    for (const pid_t tid : seen->plugin) expected.push_back(call(tid));
    std::vector<std::string> calls;
    // Waits up to 5 s per line while calls are missing, then 200 ms for any extra call.
    while (auto line = realtimekit.read_line(calls.size() < expected.size() ? 5000ms : 200ms))
        calls.push_back(*line);
    // Sorted because the threads may ask in any order.
    std::sort(expected.begin(), expected.end());
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, expected);
    // RealtimeKit moved the threads it was named, and only those.
    EXPECT_EQ(seen->stream.policy, SCHED_RR);
    EXPECT_EQ(seen->stream.priority, kRealtimePriority);
    for (const auto& s : seen->plugin_scheduling) EXPECT_EQ(s.policy, SCHED_RR);
    EXPECT_EQ(seen->others_raised, std::vector<std::string>{});
    EXPECT_TRUE(seen->went_on);
    EXPECT_EQ(log.lines_with("normal priority"), std::vector<std::string>{});
}

TEST_F(RealtimeScheduling, WhenNeitherWayWorksEveryThreadPlaysOnAtNormalPriorityLoggedOnce) {
    StderrCapture log(folder_ / "stderr");
    WithoutSysNice without;
    RtprioLimit limit(0);
    ASSERT_TRUE(limit.set());
    {
        SCOPED_TRACE("RealtimeKit refuses");
        Child realtimekit = fake("refuse");
        const auto seen = play_and_look();
        ASSERT_TRUE(seen);
        // A refusal of the first request ends the asking: exactly one call.
        const auto call = realtimekit.read_line(5000ms);
        ASSERT_TRUE(call);
        EXPECT_NE(call->find("answer=refused by the test"), std::string::npos) << *call;
        EXPECT_EQ(realtimekit.read_line(200ms), std::nullopt) << "asked on after a refusal";
        expect_all_normal(*seen);
    }
    {
        SCOPED_TRACE("RealtimeKit accepts the stream thread and refuses the plugin's");
        // Accepts the first call, the stream thread's, and refuses the next, a plugin thread's.
        Child realtimekit = fake("accept-first");
        const auto seen = play_and_look();
        ASSERT_TRUE(seen);
        const auto first = realtimekit.read_line(5000ms);
        const auto second = realtimekit.read_line(5000ms);
        ASSERT_TRUE(first && second);
        EXPECT_NE(first->find("answer=ok"), std::string::npos) << *first;
        EXPECT_NE(second->find("answer=refused by the test"), std::string::npos) << *second;
        // Put back: one of them at real-time priority plays worse than none.
        expect_all_normal(*seen);
    }
    {
        SCOPED_TRACE("no system bus");
        // Points the system bus at a socket path that nothing listens on.
        env_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_ / "nobody").string());
        const auto seen = play_and_look();
        ASSERT_TRUE(seen);
        expect_all_normal(*seen);
    }
    const auto lines = log.lines_with("normal priority");
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("SCHED_FIFO: Operation not permitted"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("refused by the test"), std::string::npos) << lines[0];
}

TEST_F(RealtimeScheduling, DeviceThatNeverWaitsKeepsTheThreadAtNormalPriority) {
    // ALSA's null device takes every write at once: the stream thread never sleeps.
    sonterra::test::use_null_alsa();
    Child realtimekit = fake("accept");
    // 5000 periods at the null device's pace, with the thread never waiting on the device.
    const auto seen = play_and_look(5000);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->raised_after_open, std::vector<std::string>{});
    expect_all_normal(*seen);
    EXPECT_EQ(realtimekit.read_line(200ms), std::nullopt);
}

}  // namespace
}  // namespace sonterra::output
