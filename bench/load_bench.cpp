// Loading a four-minute six-stem song: decoding the stems, the waveform and loudness passes
// and the start of the stream, as the player thread does it; and loading a four-minute MP3
// original of the same music. Prints each load's time over five runs (min/median/max) and the
// peak memory the stem load adds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
    // Reads the VmHWM line of /proc/self/status, the highest resident size since the last reset,
    // given in kB. Dividing by 1024 gives MiB. If no such line exists, it returns 0, and the
    // printed memory figure is then 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind(prefix, 0) == 0 is a prefix test. substr(6) drops "VmHWM:", and stod skips the
        // spaces and stops at " kB".
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

// Writing "5" to clear_refs resets the peak resident size, so the next peak_mib reading only
// covers what happens after this call. Without it, the peak would still hold the high mark left by
// the stem writers.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main() {
    test::use_null_alsa();
    const test::TempDir made("load-bench");
    const fs::path& folder = made.path();
    // 48000 × 240 = 11,520,000 frames, four minutes at 48 kHz.
    const std::size_t frames = 48000 * 240;
    std::vector<std::thread> writers;
    // One thread writes each stem. Every thread owns its buffer s and only reads folder and
    // frames. i is captured by value so each thread keeps its own index.
    for (std::size_t i = 0; i < core::kInstrumentCount; ++i) {
        writers.emplace_back([&, i] {
            std::vector<float> s(frames * 2);
            for (std::size_t f = 0; f < frames; ++f) {
                // Stems differ in pitch, with (i + 1) × 0.01 radians per frame, under a slow
                // shared envelope. The peak amplitude is 0.2. Example: i = 0, f = 100 gives 0.2 ×
                // sin(1.0) × sin(0.003).
                const float v = 0.2f * std::sin(0.01f * static_cast<float>((i + 1) * f)) *
                                std::sin(0.00003f * static_cast<float>(f));
                // Interleaved stereo, with the right channel the negated left.
                s[f * 2] = v;
                s[f * 2 + 1] = -v;
            }
            auto r = audio::opus_write::write_file(
                folder / audio::stem_file_name(core::Instrument::at(i)), s, 48000, {});
            // A write error is only printed here and does not stop the program.
            if (!r) std::fprintf(stderr, "writing a stem: %s\n", r.error().text().c_str());
        });
    }
    // Every stem file must be complete before ffmpeg reads them below.
    for (auto& w : writers) w.join();

    // The same music as an MP3 original: the six stems mixed down by ffmpeg.
    std::string mix = "ffmpeg -nostdin -v error -y";
    // One input per instrument, in Instrument::ALL order. amix's inputs=6 must match that count.
    // normalize=0 sums the stems without scaling each down.
    for (core::Instrument i : core::Instrument::ALL) {
        mix += " -i '" + (folder / audio::stem_file_name(i)).string() + "'";
    }
    const fs::path mp3 = folder / "original.mp3";
    mix += " -filter_complex amix=inputs=6:normalize=0 -c:a libmp3lame -b:a 192k '" + mp3.string() +
           "'";
    // A non-zero status, from ffmpeg failing or being absent, ends the benchmark.
    if (std::system(mix.c_str()) != 0) {
        std::fprintf(stderr, "making the MP3 failed\n");
        return 1;
    }

    const auto ms = [](auto a, auto b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    // Takes v by value and sorts that copy. The median is v[size / 2], which for five runs is
    // v[2], the true middle.
    const auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char text[96];
        std::snprintf(text, sizeof text, "%.0f/%.0f/%.0f ms", v.front(), v[v.size() / 2], v.back());
        return std::string(text);
    };
    player::Controls controls = player::Controls::create();
    player::Player engine(controls);
    constexpr int kRuns = 5;
    std::vector<double> stem_loads, decodes, mp3_loads;
    double peak = 0.0;
    // Each run unloads first, so the previous song's memory is released before the peak is reset
    // and the baseline read.
    for (int run = 0; run < kRuns; ++run) {
        engine.unload();
        reset_peak();
        const double before = peak_mib();
        const auto start = std::chrono::steady_clock::now();
        // The decode time spans start to decoded. The load time spans start to end, so it includes
        // decoding plus load_source.
        auto material = player::decode_stems(folder, &*controls);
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
        stem_loads.push_back(ms(start, end));
        decodes.push_back(ms(start, decoded));
        // Only the growth over this run's baseline counts, and the largest growth of the five runs
        // is kept.
        peak = std::max(peak, peak_mib() - before);

        // The MP3 load also starts from an empty player. Its memory is not measured.
        engine.unload();
        const auto mp3_start = std::chrono::steady_clock::now();
        auto original = engine.load_original(mp3, std::nullopt);
        if (!original) {
            std::fprintf(stderr, "%s\n", original.error().text().c_str());
            return 1;
        }
        mp3_loads.push_back(ms(mp3_start, std::chrono::steady_clock::now()));
    }
    std::printf("four-minute six-stem song (min/median/max of %d): load %s (decoding %s)\n", kRuns,
                spread(stem_loads).c_str(), spread(decodes).c_str());
    std::printf("four-minute MP3 original (min/median/max of %d): load %s\n", kRuns,
                spread(mp3_loads).c_str());
    // 6 stems × 11,520,000 frames × 2 channels × 4 bytes = 552,960,000 bytes ≈ 527 MiB. This is
    // the size of the decoded float stems the peak is compared against.
    const double stems_mib = 6.0 * frames * 2 * 4 / (1024.0 * 1024.0);
    std::printf("peak memory added by a stem load: %.0f MiB, %.2fx the decoded stems (%.0f MiB)\n",
                peak, peak / stems_mib, stems_mib);
    engine.unload();
    return 0;
}
