// Loading a four-minute six-stem song: decoding the stems, the waveform and loudness passes
// and the start of the stream, as the player thread does it. Prints the time and the peak
// memory the load adds.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/opus_file.h"
#include "audio/opus_write.h"
#include "audio/song.h"
#include "player/player.h"
#include "player/thread.h"
#include "support/alsa_test_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace sonterra;

namespace {

// Peak resident memory of the process, in MiB.
double peak_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main() {
    test::use_null_alsa();
    const test::TempDir made("load-bench");
    const fs::path& folder = made.path();
    const std::size_t frames = 48000 * 240;
    std::vector<std::thread> writers;
    for (std::size_t i = 0; i < core::kInstrumentCount; ++i) {
        writers.emplace_back([&, i] {
            std::vector<float> s(frames * 2);
            for (std::size_t f = 0; f < frames; ++f) {
                const float v = 0.2f * std::sin(0.01f * static_cast<float>((i + 1) * f)) *
                                std::sin(0.00003f * static_cast<float>(f));
                s[f * 2] = v;
                s[f * 2 + 1] = -v;
            }
            auto r = audio::opus_write::write_file(
                folder / audio::stem_file_name(core::Instrument::at(i)), s, 48000, {});
            if (!r) std::fprintf(stderr, "writing a stem: %s\n", r.error().text().c_str());
        });
    }
    for (auto& w : writers) w.join();

    player::Controls controls = player::Controls::create();
    player::Player engine(controls);
    reset_peak();
    const double before = peak_mib();
    const auto start = std::chrono::steady_clock::now();
    auto material = player::decode_stems(folder, *controls);
    const auto decoded = std::chrono::steady_clock::now();
    if (!material) {
        std::fprintf(stderr, "%s\n", material.error().text().c_str());
        return 1;
    }
    auto loaded = engine.load_source(std::move(*material));
    const auto end = std::chrono::steady_clock::now();
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
        return 1;
    }
    const auto ms = [](auto a, auto b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    std::printf(
        "four-minute six-stem song: decode %.0f ms, measure and start %.0f ms, total %.0f ms\n",
        ms(start, decoded), ms(decoded, end), ms(start, end));
    const double stems_mib = 6.0 * frames * 2 * 4 / (1024.0 * 1024.0);
    std::printf("peak memory added by the load: %.0f MiB, %.2fx the decoded stems (%.0f MiB)\n",
                peak_mib() - before, (peak_mib() - before) / stems_mib, stems_mib);
    engine.unload();

    // The same six stems decoded one after another on one thread, for comparison.
    const auto one_by_one = std::chrono::steady_clock::now();
    for (core::Instrument i : core::Instrument::ALL) {
        auto stem = audio::opus_file::decode_file(folder / audio::stem_file_name(i));
        if (!stem) return 1;
    }
    const auto sequential = std::chrono::steady_clock::now();
    std::printf("decoding the six one after another on one thread: %.0f ms (%.1fx the load)\n",
                ms(one_by_one, sequential), ms(one_by_one, sequential) / ms(start, end));
    return 0;
}
