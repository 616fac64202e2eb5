// Stem files: Ogg Opus as the stem reader takes it from the instruments folder, where anything
// may have been put by hand.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "audio/opus_file.h"
#include "fuzz_support.h"

namespace {

// Hands the input over in uneven pieces, as a file read through a buffer would.
class Pieces final : public sonterra::audio::opus_file::Reader {
  public:
    Pieces(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    sonterra::Result<std::size_t, std::string> read(std::span<std::byte> into) override {
        const std::size_t n = std::min({into.size(), size_ - at_, 1 + at_ % 4093});
        std::memcpy(into.data(), data_ + at_, n);
        at_ += n;
        return n;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonterra;
    Pieces reader(data, size);
    const audio::Bound bound{48000ull * 60, 60.0};
    auto decoded = audio::opus_file::decode(reader, bound);
    if (decoded) {
        fuzz::require(decoded->sample_rate == 48000, "stems are 48 kHz");
        fuzz::require(decoded->samples.size() % 2 == 0, "stems are stereo");
        fuzz::require(decoded->frames() <= bound.frames_at(48000), "decoding stays bounded");
    }
    return 0;
}
