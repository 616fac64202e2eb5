#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

// ALSA set-ups for tests on machines without a sound card.
namespace sonterra::test {

// Names the ALSA configuration below defines besides "default" (the null device):
// a device of exactly six channels, and one of integer samples only.
inline constexpr const char* kSixChannelDevice = "sonterra_six";
inline constexpr const char* kIntegerOnlyDevice = "sonterra_int";

// Writes an ALSA configuration whose "default" is the null device, plus the devices above and
// the definitions in `extra`, into a folder of the process and points ALSA_CONFIG_PATH at it.
// Returns the folder.
std::string use_null_alsa(const std::string& extra = "");

// A PulseAudio server with one null sink, private to the test, and ALSA's "default" routed to it:
// the device then consumes samples in real time. Stopped when destroyed, and the environment it
// set (ALSA_CONFIG_PATH, PULSE_SERVER, PULSE_CLIENTCONFIG) put back as it was.
class PulseNullSink {
  public:
    PulseNullSink();
    ~PulseNullSink();
    PulseNullSink(const PulseNullSink&) = delete;
    PulseNullSink& operator=(const PulseNullSink&) = delete;

    [[nodiscard]] bool running() const { return pid_ > 0; }
    [[nodiscard]] const std::string& failure() const { return failure_; }
    // Ends the server at once, as when a sound server crashes under a running stream.
    void kill_server();

  private:
    ScopedEnv env_;
    std::optional<TempDir> made_;
    std::string folder_;
    std::string failure_;
    pid_t pid_ = -1;
};

}  // namespace sonterra::test
