#pragma once

// Background scheduling for long computations that share the machine with the music: they get
// a processor only when nothing else wants it.

namespace sonterra::platform {

enum class BackgroundWay {
    Idle,  // SCHED_IDLE
    Nice,  // SCHED_IDLE refused: SCHED_OTHER at the lowest nice value
    None,  // both refused
};

// Moves the calling thread, and so every thread it starts afterwards (they inherit its policy
// and nice value), below every other thread of the system. Never call it on a thread that
// carries sound.
BackgroundWay run_in_background();

// The processor cores the calling thread may run on: the processors of its affinity mask, those
// that share a core (hyper-threads) counted once; the processors themselves where the system
// does not tell which share a core; at least 1.
unsigned cores_to_use();

}  // namespace sonterra::platform
