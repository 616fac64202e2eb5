#pragma once

// Songs made at test time: stems written by the program's own stem writer, originals by sox,
// in fresh folders of the test's own.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/opus_write.h"
#include "audio/song.h"
#include "core/instrument.h"

namespace sonterra::test {

// Stereo frames of a sine at `hz` with amplitude `level`.
inline std::vector<float> tone(std::size_t frames, double hz, float level,
                               std::uint32_t rate = 48000) {
    std::vector<float> s(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        s[f * 2] = s[f * 2 + 1] = level * static_cast<float>(std::sin(2 * M_PI * hz * f / rate));
    }
    return s;
}

// The stem of `i` from interleaved stereo at 48 kHz, through the program's own writer (with
// `settings`: the least complex encoding writes minutes of audio in a moment).
inline void write_stem(const std::filesystem::path& folder, core::Instrument i,
                       const std::vector<float>& stereo,
                       audio::OpusSettings settings = audio::OpusSettings{}) {
    std::filesystem::create_directories(folder);
    auto written =
        audio::opus_write::write_file(folder / audio::stem_file_name(i), stereo, 48000, settings);
    ASSERT_TRUE(written.has_value()) << written.error().text();
}

// Settings that write long stems fast, for tests that need minutes of them.
inline constexpr audio::OpusSettings kQuickOpus{48000, 96000, 0};

// The stem of `i`: `frames` frames of its own tone (220 Hz × (index + 1)).
inline void write_stem(const std::filesystem::path& folder, core::Instrument i,
                       std::size_t frames) {
    write_stem(folder, i, tone(frames, 220.0 * (i.index() + 1), 0.1f));
}

// The first `count` stems, in instrument order.
inline void write_stems(const std::filesystem::path& folder, std::size_t frames,
                        std::size_t count = core::kInstrumentCount) {
    for (std::size_t i = 0; i < count; ++i) write_stem(folder, core::Instrument::at(i), frames);
}

// Six stems of `frames` frames, each a sine at its instrument's frequency in `hz` (0: silence)
// with amplitude 0.2, so that each instrument can be told apart in what is played.
inline void write_tone_stems(const std::filesystem::path& folder,
                             const std::array<double, core::kInstrumentCount>& hz,
                             std::size_t frames) {
    for (core::Instrument i : core::Instrument::ALL) {
        write_stem(folder, i, tone(frames, hz[i.index()], 0.2f));
    }
}

// A 440 Hz recording of `seconds` at `rate`, in the format the file's extension names.
inline void write_original(const std::filesystem::path& file, double seconds, int rate = 44100) {
    std::filesystem::create_directories(file.parent_path());
    const std::string cmd = "sox -R -q -n -r " + std::to_string(rate) + " -c 2 '" + file.string() +
                            "' synth " + std::to_string(seconds) + " sine 440 vol 0.3";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace sonterra::test
