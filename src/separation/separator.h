#pragma once

// The separation engine interface: one stereo recording in, six instrument stems out.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.h"
#include "core/result.h"

namespace sonterra::separation {

// The rate of every stem an engine returns.
inline constexpr std::uint32_t kOutputRate = 48000;

// Why an engine could not separate a recording.
struct SeparateError {
    enum class Kind {
        Unavailable,  // "engine unavailable: {}"
        Failed,       // "separation failed: {}"
        OutOfMemory,  // "not enough memory: ..."; no detail
        BadInput,     // "unusable input: {}"
        Cancelled,    // "separação cancelada"; no detail
    };
    Kind kind;
    std::string detail;

    static SeparateError unavailable(std::string d) { return {Kind::Unavailable, std::move(d)}; }
    static SeparateError failed(std::string d) { return {Kind::Failed, std::move(d)}; }
    static SeparateError out_of_memory() { return {Kind::OutOfMemory, {}}; }
    static SeparateError bad_input(std::string d) { return {Kind::BadInput, std::move(d)}; }
    static SeparateError cancelled() { return {Kind::Cancelled, {}}; }

    std::string text() const;

    friend bool operator==(const SeparateError&, const SeparateError&) = default;
};

// Interleaved stereo f32 at 48 kHz, one buffer per instrument in instrument order.
using Stems = std::array<std::vector<float>, core::kInstrumentCount>;

// Given the fraction done (0..1); false asks the engine to stop.
using ProgressFn = std::function<bool(float)>;

class Separator {
  public:
    virtual ~Separator() = default;

    // The engine's fixed name.
    virtual std::string_view name() const = 0;

    // Whether the engine can run, or why not.
    [[nodiscard]] virtual Result<void, SeparateError> available() const = 0;

    // `samples` is interleaved stereo at `rate` Hz. `progress` is called between units of
    // work on the calling thread; when it returns false the engine stops with Cancelled.
    [[nodiscard]] virtual Result<Stems, SeparateError> separate(std::span<const float> samples,
                                                                std::uint32_t rate,
                                                                const ProgressFn& progress) = 0;
};

// The checks every engine makes before anything else: a whole number of frames, a rate, and
// at least one second of audio.
[[nodiscard]] Result<void, SeparateError> check_input(std::span<const float> samples,
                                                      std::uint32_t rate);

// Samples each stem must hold for `frames` input frames at `rate`: 2 × floor(frames × 48000 /
// rate), in 64-bit arithmetic.
std::uint64_t stem_samples(std::uint64_t frames, std::uint32_t rate);

}  // namespace sonterra::separation
