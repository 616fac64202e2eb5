#include "separation/onnx.h"

#include <algorithm>
#include <new>
#include <string>

#include "core/file.h"
#include "separation/buffer.h"
#include "separation/onnx_session.h"
#include "separation/resample.h"

namespace sonterra::separation {

namespace fs = std::filesystem;

namespace onnx {

std::vector<float> window() {
    std::vector<float> w(kSegment);
    constexpr float kRampSteps = static_cast<float>(kRamp - 1);
    for (std::size_t i = 0; i < kSegment; ++i) {
        const float up = static_cast<float>(i) / kRampSteps;
        const float down = static_cast<float>(kSegment - 1 - i) / kRampSteps;
        w[i] = std::min({1.0f, up, down});
    }
    return w;
}

std::size_t segment_count(std::size_t frames) {
    return std::max<std::size_t>(1, (frames + kStride - 1) / kStride);
}

}  // namespace onnx

namespace {

using onnx::kSegment;
using onnx::kSources;

bool model_file_exists(const fs::path& path) { return core::is_regular_file(path); }

}  // namespace

OnnxDemucs::OnnxDemucs(fs::path model_path, unsigned intra_threads)
    : model_path_(std::move(model_path)), intra_threads_(intra_threads) {}

OnnxDemucs::~OnnxDemucs() = default;

Result<void, SeparateError> OnnxDemucs::available() const {
    if (!model_file_exists(model_path_)) {
        return fail(SeparateError::unavailable("the ONNX graph is not at " + model_path_.string()));
    }
    return {};
}

Result<Stems, SeparateError> OnnxDemucs::separate(std::span<const float> samples,
                                                  std::uint32_t rate, const ProgressFn& progress) {
    if (auto checked = check_input(samples, rate); !checked) return fail(checked.error());
    const std::uint64_t out_samples = stem_samples(samples.size() / 2, rate);
    if (auto ready = available(); !ready) return fail(ready.error());
    // An allocation that fails here is the recording's size against the machine's memory;
    // it ends this call and leaves the engine usable.
    try {
        return run(samples, rate, out_samples, progress);
    } catch (const std::bad_alloc&) {
        return fail(SeparateError::out_of_memory());
    }
}

// The song is never held at the model's rate, nor the six sources' sums over its whole length:
// each segment reads its frames through the resampler, and the frames that no later segment
// reaches are divided by their weight and resampled into the stems at once. The values are
// those of resampling the whole input, summing every segment and then resampling the sums.
Result<Stems, SeparateError> OnnxDemucs::run(std::span<const float> samples, std::uint32_t rate,
                                             std::uint64_t out_samples,
                                             const ProgressFn& progress) {
    const std::size_t input_frames = samples.size() / 2;
    const std::size_t frames = resampled_frames(input_frames, rate, onnx::kModelRate);
    if (frames == 0) return fail(SeparateError::bad_input("resampling produced nothing"));
    const double in_ratio = static_cast<double>(onnx::kModelRate) / rate;
    const double out_ratio = static_cast<double>(kOutputRate) / onnx::kModelRate;
    const std::size_t segments = onnx::segment_count(frames);
    const std::vector<float> w = onnx::window();

    // The stems in instrument order, and the frames of them that resampling can reach.
    Stems result;
    for (auto& stem : result) stem = zeroed_buffer(out_samples);
    const std::size_t out_frames = std::min<std::size_t>(
        out_samples / 2, resampled_frames(frames, onnx::kModelRate, kOutputRate));

    // Sums of the segment under way (frame `start` at index 0), and the last finished frame of
    // each source divided by its weight, which the next stretch of output may still read.
    std::array<std::vector<float>, kSources> sums;
    for (auto& sum : sums) sum = zeroed_buffer(2 * kSegment);
    std::vector<float> weights = zeroed_buffer(kSegment);
    std::array<std::array<float, 2>, kSources> carried{};

    if (!session_) {
        auto opened = onnx::Session::open(model_path_, intra_threads_);
        if (!opened) return fail(opened.error());
        session_ = std::make_unique<onnx::Session>(std::move(*opened));
    }

    std::vector<float> planar(2 * kSegment);
    std::size_t next_out = 0;
    for (std::size_t k = 0; k < segments; ++k) {
        const std::size_t start = k * onnx::kStride;
        const std::size_t len = std::min(kSegment, frames - start);
        std::fill(planar.begin(), planar.end(), 0.0f);
        for (std::size_t i = 0; i < len; ++i) {
            const std::size_t frame = start + i;
            if (rate == onnx::kModelRate) {
                planar[i] = samples[2 * frame];
                planar[kSegment + i] = samples[2 * frame + 1];
                continue;
            }
            const Tap at = tap(frame, in_ratio, input_frames);
            for (std::size_t c = 0; c < 2; ++c) {
                const float a = samples[2 * at.i0 + c];
                const float b = samples[2 * at.i1 + c];
                planar[c * kSegment + i] = a + (b - a) * at.t;
            }
        }

        auto ran = session_->run(planar, [&](const float* stems) {
            for (std::size_t s = 0; s < kSources; ++s) {
                for (std::size_t c = 0; c < 2; ++c) {
                    const float* src = stems + (2 * s + c) * kSegment;
                    float* dst = sums[s].data() + c;
                    for (std::size_t i = 0; i < len; ++i) dst[2 * i] += src[i] * w[i];
                }
            }
        });
        if (!ran) return fail(ran.error());
        for (std::size_t i = 0; i < len; ++i) weights[i] += w[i];

        // Frames before the next segment's start are finished.
        const bool last = k + 1 == segments;
        const std::size_t done_end = last ? frames : start + onnx::kStride;
        for (std::size_t s = 0; s < kSources; ++s) {
            const auto divided = [&](std::size_t frame, std::size_t c) {
                if (frame < start) return carried[s][c];
                const std::size_t i = frame - start;
                return sums[s][2 * i + c] / std::max(weights[i], onnx::kWeightFloor);
            };
            float* out = result[onnx::kSourceToInstrument[s]].data();
            std::size_t j = next_out;
            for (; j < out_frames; ++j) {
                const Tap at = tap(j, out_ratio, frames);
                if (at.i1 >= done_end) break;
                for (std::size_t c = 0; c < 2; ++c) {
                    const float a = divided(at.i0, c);
                    const float b = divided(at.i1, c);
                    out[2 * j + c] = a + (b - a) * at.t;
                }
            }
            if (s + 1 == kSources) next_out = j;
            for (std::size_t c = 0; c < 2; ++c) carried[s][c] = divided(done_end - 1, c);
        }
        if (!last) {
            const std::size_t kept = kSegment - onnx::kStride;
            for (auto& sum : sums) {
                std::copy(sum.begin() + 2 * onnx::kStride, sum.end(), sum.begin());
                std::fill(sum.begin() + 2 * kept, sum.end(), 0.0f);
            }
            std::copy(weights.begin() + onnx::kStride, weights.end(), weights.begin());
            std::fill(weights.begin() + kept, weights.end(), 0.0f);
        }

        const float fraction = static_cast<float>(k + 1) / static_cast<float>(segments);
        if (progress && !progress(fraction)) return fail(SeparateError::cancelled());
    }
    return result;
}

}  // namespace sonterra::separation
