#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

// What reached the PulseAudio null sink, and what is in it.
namespace sonterra::test {

// parec on the test sink's monitor, writing raw stereo float at 48 kHz into a file.
class Recorder {
  public:
    explicit Recorder(std::filesystem::path file);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool running() const { return pid_ > 0; }
    // Waits until parec has written something (the monitor sends silence while the sink is
    // idle), so that what is played next is recorded.
    bool wait_connected();
    // Stops parec; the left channel of what was recorded.
    std::vector<float> stop();

  private:
    std::filesystem::path file_;
    pid_t pid_ = -1;
};

// The part of a recording between its first and last sample louder than near silence.
std::vector<float> sounding(const std::vector<float>& s);
// Power of the signal at `hz` (Goertzel at 48 kHz), per sample squared.
double power_at(const std::vector<float>& s, double hz);
// Frequency from the upward zero crossings of the middle half.
double frequency_of(const std::vector<float>& s);
// Sample indices where a click starts: the first sample above `threshold` after at least
// `quiet` samples below it.
std::vector<std::size_t> onsets(const std::vector<float>& s, float threshold, std::size_t quiet);

}  // namespace sonterra::test
