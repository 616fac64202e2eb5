#pragma once

// One ONNX Runtime session of the separation graph, built with the options the engine runs it
// with, and one run of it per segment.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "core/result.h"
#include "separation/separator.h"

struct OrtSession;

namespace sonterra::separation::onnx {

class Session {
  public:
    // Errors as the engine reports them: "ONNX Runtime: {}" for refused options, "the graph at
    // {} could not be loaded: {}" for a graph the runtime will not take.
    [[nodiscard]] static Result<Session, SeparateError> open(const std::filesystem::path& model,
                                                             unsigned intra_threads);

    // Runs "mix" (planar stereo, 2 × kSegment samples, read in place) and hands "stems"
    // (6 × 2 × kSegment samples, source-major) to `use` while the runtime still holds them.
    [[nodiscard]] Result<void, SeparateError> run(
        std::span<float> planar, const std::function<void(const float* stems)>& use);

  private:
    struct Deleter {
        void operator()(OrtSession* session) const;
    };
    explicit Session(OrtSession* session) : session_(session) {}

    std::unique_ptr<OrtSession, Deleter> session_;
};

}  // namespace sonterra::separation::onnx
