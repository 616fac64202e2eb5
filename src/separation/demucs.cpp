/*
 * Stubs the ggml engine: availability always fails with the same not-compiled-in error, and
 * separate returns that error too once its input passes the check.
 */
#include "separation/demucs.h"

namespace sonterra::separation {

namespace {
SeparateError not_compiled_in() {
    return SeparateError::unavailable(
        "demucs.cpp was not compiled in: run `git submodule update --init --depth 1 "
        "vendor/demucs.cpp` and rebuild");
}
}  // namespace

Result<void, SeparateError> DemucsCpp::available() const { return fail(not_compiled_in()); }

Result<Stems, SeparateError> DemucsCpp::separate(std::span<const float> samples, std::uint32_t rate,
                                                 const ProgressFn&) {
    // The check comes first, so malformed input is reported as an input error rather than as a
    // missing engine.
    if (auto checked = check_input(samples, rate); !checked) return fail(checked.error());
    return fail(not_compiled_in());
}

}  // namespace sonterra::separation
