/*
 * Runs parec as a child process that writes the test sink's monitor as raw interleaved stereo
 * float at 48 kHz into a file, and reads back its left channel. Call wait_connected before
 * playing; stop, which the destructor also runs, ends parec. The free functions assume 48 kHz.
 */
#include "support/sink_recording.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace sonterra::test {

Recorder::Recorder(std::filesystem::path file) : file_(std::move(file)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output, descriptor 1, becomes the file, truncated so nothing from an
    // earlier recording is read back.
    posix_spawn_file_actions_addopen(&actions, 1, file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> args = {"parec",
                                     "--device=sonterra_null.monitor",
                                     "--raw",
                                     "--format=float32le",
                                     "--rate=48000",
                                     "--channels=2",
                                     "--latency-msec=20"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // On failure pid_ is -1: running() is false and stop signals nothing.
    if (posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Recorder::~Recorder() { stop(); }

bool Recorder::wait_connected() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::error_code ec;
        // 4096 bytes is 512 stereo frames; a file_size error, as before the file exists, means not
        // yet.
        if (std::filesystem::file_size(file_, ec) >= 4096 && !ec) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<float> Recorder::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Reaping parec before reading means the file holds everything it wrote.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::ifstream in(file_, std::ios::binary);
    std::vector<float> left;
    // A trailing partial frame fails the read and is dropped; only frame[0], the left channel, is
    // kept.
    float frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) left.push_back(frame[0]);
    return left;
}

std::vector<float> sounding(const std::vector<float>& s) {
    std::size_t first = 0, last = s.size();
    while (first < s.size() && std::fabs(s[first]) < 1e-3f) ++first;
    while (last > first && std::fabs(s[last - 1]) < 1e-3f) --last;
    return {s.begin() + static_cast<std::ptrdiff_t>(first),
            s.begin() + static_cast<std::ptrdiff_t>(last)};
}

double power_at(const std::vector<float>& s, double hz) {
    // Goertzel at w = 2πf/48000, e.g. 0.0576 for 440 Hz; dividing by n² removes the dependence on
    // length.
    const double w = 2 * M_PI * hz / 48000.0;
    double s1 = 0, s2 = 0;
    for (float x : s) {
        const double s0 = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = static_cast<double>(s.size());
    return (s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / (n * n);
}

double frequency_of(const std::vector<float>& s) {
    // For 48000 samples the window is 12000 to 36000; 220 upward crossings there give 220 × 48000
    // / 24000 = 440 Hz.
    const std::size_t from = s.size() / 4, to = s.size() * 3 / 4;
    std::size_t crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) ++crossings;
    }
    return static_cast<double>(crossings) * 48000.0 / static_cast<double>(to - from);
}

std::vector<std::size_t> onsets(const std::vector<float>& s, float threshold, std::size_t quiet) {
    std::vector<std::size_t> found;
    // Starting at quiet lets a loud first sample count as an onset.
    std::size_t below = quiet;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::fabs(s[i]) > threshold) {
            if (below >= quiet) found.push_back(i);
            below = 0;
        } else {
            ++below;
        }
    }
    return found;
}

}  // namespace sonterra::test
