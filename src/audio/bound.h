#pragma once

// How much audio one decode may yield. A song is held whole in memory as stereo f32, and a
// small file can claim, or decode to, hours: a few hundred empty Opus packets decode to a
// minute of sound, a sparse WAV of a few kilobytes on disk can state three hours.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace sonterra::audio {

struct Bound {
    // The most frames, whatever the rate: what memory allows.
    std::uint64_t frames = std::numeric_limits<std::uint64_t>::max();
    // The longest duration, at the stream's own rate.
    double seconds = std::numeric_limits<double>::infinity();

    // The most frames a stream at `rate` may yield.
    std::uint64_t frames_at(std::uint32_t rate) const;

    // Which of the two limits a stream at `rate` went past, as the error says it.
    std::string exceeded(std::uint32_t rate) const;
};

// The bytes set aside for one song's decoded audio: a quarter of the machine's physical memory.
std::uint64_t song_memory();

// A bound for the decoded audio of one song of `parts` files decoded side by side (the six
// stems), the song's memory shared equally between them.
Bound memory_bound(unsigned parts = 1);

// Makes room for `more` samples in `samples` without growing its capacity past `most` samples
// and these `more` where it can: doubling the buffer of a song near the bound would reserve
// twice the bound.
void grow_for(std::vector<float>& samples, std::size_t more, std::size_t most);

// A song's samples are written once, front to back: huge pages over the room reserved for them
// spare the kernel a page fault for every 4 KiB.
void advise_huge_pages(std::vector<float>& samples);

}  // namespace sonterra::audio
