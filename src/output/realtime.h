#pragma once

// Real-time scheduling for the threads that carry samples to the sound device, so that a machine
// busy with other work does not make them late.

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace sonterra::output {

// The SCHED_FIFO priority asked for: above every normal thread, below the threads of the kernel
// and of sound servers, which often run at 50 and more, and within RealtimeKit's usual limit
// (20).
inline constexpr int kRealtimePriority = 10;

// RealtimeKit serves only processes whose RLIMIT_RTTIME (µs of processor a real-time thread may
// use without sleeping) is at most its own limit, 200 ms unless configured otherwise.
inline constexpr rlim_t kRealtimeKitRttime = 200000;

// How long each RealtimeKit call may take before the thread goes on without it.
inline constexpr int kRealtimeKitTimeoutMs = 2000;

// Runs `body` and returns the ids of the threads that the calling thread started while it ran,
// and that are still there: a sound plugin's own threads, started when a device is opened. They
// are told apart from threads that other threads start meanwhile by what they inherit: the
// calling thread runs as SCHED_BATCH, on all its processors but one, during `body`. Afterwards
// it and they are SCHED_OTHER on all of them again. A caller that is not SCHED_OTHER gets none.
[[nodiscard]] std::vector<pid_t> threads_started_during(const std::function<void()>& body);

enum class RealtimeWay { Direct, RealtimeKit, None };

struct RealtimeOutcome {
    RealtimeWay way = RealtimeWay::None;
    int priority = 0;
    // Why neither way worked, for the log; empty when one did.
    std::string refusal;
};

// Moves the calling thread and its `helpers` (threads of this process that feed it or that it
// feeds), and no other thread, to real-time scheduling: SCHED_FIFO, through
// pthread_setschedparam for the calling thread, when the process may (CAP_SYS_NICE, or an
// RLIMIT_RTPRIO, whose value caps the priority); otherwise through RealtimeKit on the system bus
// (MakeThreadRealtime for each thread), after lowering RLIMIT_RTTIME to what RealtimeKit
// requires. All or none: when one of them cannot be moved (a helper that has ended is left out),
// those already moved are put back. Threads they start afterwards run at normal priority.
// Allocates and may block on the bus: call it before the thread's time-critical work.
[[nodiscard]] RealtimeOutcome make_realtime(std::span<const pid_t> helpers);

}  // namespace sonterra::output
