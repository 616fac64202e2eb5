/*
 * Formats each SeparateError kind as a message and provides the input checks and stem-size
 * arithmetic that the header declares for every engine. Both functions are stateless, and
 * check_input stops at the first rule broken.
 */
#include "separation/separator.h"

namespace sonterra::separation {

std::string SeparateError::text() const {
    switch (kind) {
        case Kind::Unavailable:
            return "engine unavailable: " + detail;
        case Kind::Failed:
            return "separation failed: " + detail;
        case Kind::OutOfMemory:
            return "not enough memory: separation peaks near 2 GB, and a smaller segment does "
                   "not lower it";
        case Kind::BadInput:
            return "unusable input: " + detail;
        case Kind::Cancelled:
            return "separação cancelada";
    }
    // Reached only if `kind` holds a value outside the enumerators, which gives an empty message.
    return {};
}

Result<void, SeparateError> check_input(std::span<const float> samples, std::uint32_t rate) {
    if (samples.size() % 2 != 0) {
        return fail(SeparateError::bad_input(std::to_string(samples.size()) +
                                             " samples is not a whole number of stereo frames"));
    }
    // This must run before the length test, because `size / 2 < 0` is never true and a zero rate
    // would otherwise pass.
    if (rate == 0) return fail(SeparateError::bad_input("sample rate of zero"));
    // Fewer frames than the rate means under one second: at 44100 Hz, 88198 samples (44099 frames)
    // fail.
    if (samples.size() / 2 < rate) {
        return fail(SeparateError::bad_input("under a second of audio is not worth separating"));
    }
    return {};
}

std::uint64_t stem_samples(std::uint64_t frames, std::uint32_t rate) {
    // For example, 44100 frames at 44100 Hz give 2 × 48000 = 96000 samples, and 1 frame gives 2 ×
    // floor(48000 / 44100) = 2.
    if (rate == 0) return 0;
    // frames × 48000 fits in 64 bits for any recording that fits in memory.
    return 2 * (frames * kOutputRate / rate);
}

}  // namespace sonterra::separation
