// Song files as the user hands them over: any bytes, decoded as the player and the separation
// worker decode them.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "audio/import.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonterra;
    static const auto path = fuzz::scratch() / "song";
    fuzz::write_file(path, data, size);
    // A minute at most, so that a file that claims hours is refused instead of filling memory.
    const audio::Bound bound{48000ull * 60, 60.0};
    auto decoded = audio::import::decode_file(path, bound);
    if (decoded) {
        fuzz::require(decoded->samples.size() % 2 == 0, "decoded audio is stereo");
        fuzz::require(decoded->frames() <= bound.frames_at(decoded->sample_rate),
                      "decoding stays within its bound");
    } else {
        fuzz::require(!decoded.error().text().empty(), "an error has a text");
    }
    fuzz::check_descriptors();
    return 0;
}
