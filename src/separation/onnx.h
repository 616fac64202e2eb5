#pragma once

// The six-source Demucs network (htdemucs_6s) as an ONNX graph, run on the CPU by ONNX
// Runtime through its C API.
//
// The graph takes "mix", float [1, 2, 343980] (planar stereo at 44.1 kHz), and gives "stems",
// float [1, 6, 2, 343980], sources in the order drums, bass, other, vocals, guitar, piano.
// Longer recordings run as overlapping segments whose outputs are blended with a trapezoid
// window.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "separation/separator.h"

namespace sonterra::separation {

namespace onnx {
inline constexpr std::uint32_t kModelRate = 44100;
inline constexpr std::size_t kSegment = 343980;  // frames per run (7.8 s)
inline constexpr std::size_t kStride = 257985;   // three quarters of a segment
inline constexpr std::size_t kRamp = 85995;      // a quarter of a segment
inline constexpr float kWeightFloor = 1e-8f;
inline constexpr std::size_t kSources = 6;
// Where each source of the graph goes in instrument order.
inline constexpr std::array<std::size_t, kSources> kSourceToInstrument = {1, 2, 5, 0, 3, 4};

// The segment window: rises from 0 at index 0 to 1 at kRamp - 1, falls back to 0 at the last.
std::vector<float> window();

// Runs needed for `frames` frames at the model rate.
std::size_t segment_count(std::size_t frames);

class Session;
}  // namespace onnx

class OnnxDemucs final : public Separator {
  public:
    // Opens nothing; the session is built by the first separation. `intra_threads` 0 leaves
    // the runtime's default.
    OnnxDemucs(std::filesystem::path model_path, unsigned intra_threads);
    ~OnnxDemucs() override;
    OnnxDemucs(const OnnxDemucs&) = delete;
    OnnxDemucs& operator=(const OnnxDemucs&) = delete;

    std::string_view name() const override { return "htdemucs_6s-onnx"; }
    [[nodiscard]] Result<void, SeparateError> available() const override;
    [[nodiscard]] Result<Stems, SeparateError> separate(std::span<const float> samples,
                                                        std::uint32_t rate,
                                                        const ProgressFn& progress) override;

    const std::filesystem::path& model_path() const { return model_path_; }
    bool has_session() const { return session_ != nullptr; }

  private:
    [[nodiscard]] Result<Stems, SeparateError> run(std::span<const float> samples,
                                                   std::uint32_t rate, std::uint64_t out_samples,
                                                   const ProgressFn& progress);

    std::filesystem::path model_path_;
    std::unique_ptr<onnx::Session> session_;
    unsigned intra_threads_;
};

}  // namespace sonterra::separation
