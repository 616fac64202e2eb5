#include "core/loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/denormals.h"

namespace sonterra::core {

namespace {

// Loudness of a mean square; only meaningful for z > 0.
double loudness_of(double z) { return 10.0 * std::log10(z) - 0.691; }

// Two doubles in one register (GCC vector extension): lane 0 left, lane 1 right.
using Pair = double __attribute__((vector_size(16)));
Pair splat(double v) { return Pair{v, v}; }

constexpr double kAbsoluteGate = -70.0;
constexpr double kRelativeGate = 10.0;

}  // namespace

LoudnessMeter::LoudnessMeter(std::uint32_t sample_rate) {
    const double fs = sample_rate <= 1 ? 1.0 : static_cast<double>(sample_rate);
    constexpr double pi = std::numbers::pi;

    {
        const double k = std::tan(pi * 1681.974450955533 / fs);
        const double q = 0.7071752369554196;
        const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf_.b0 = (vh + vb * k / q + k * k) / a0;
        shelf_.b1 = 2.0 * (k * k - vh) / a0;
        shelf_.b2 = (vh - vb * k / q + k * k) / a0;
        shelf_.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf_.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double k = std::tan(pi * 38.13547087602444 / fs);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        highpass_.b0 = 1.0;
        highpass_.b1 = -2.0;
        highpass_.b2 = 1.0;
        highpass_.a1 = 2.0 * (k * k - 1.0) / a0;
        highpass_.a2 = (1.0 - k / q + k * k) / a0;
    }

    subblock_frames_ = std::max<std::size_t>(1, static_cast<std::size_t>(fs) / 10);
}

void LoudnessMeter::feed(std::span<const float> interleaved) {
    // After the music stops the filters' state decays into denormals and, through rounding, can
    // stay there for the rest of the silence; flushed to zero it changes no result.
    std::optional<FlushDenormals> flush;
    if (flush_denormals) flush.emplace();
    const std::size_t frames = interleaved.size() / 2;
    const float* in = interleaved.data();

    // Left and right run through the same filters side by side, one lane each: the same
    // operations in the same order as one channel at a time, at half the instructions.
    // The state lives in locals during a run and goes back to the members at its end.
    const Pair sb0 = splat(shelf_.b0), sb1 = splat(shelf_.b1), sb2 = splat(shelf_.b2);
    const Pair sa1 = splat(shelf_.a1), sa2 = splat(shelf_.a2);
    const Pair hb0 = splat(highpass_.b0), hb1 = splat(highpass_.b1), hb2 = splat(highpass_.b2);
    const Pair ha1 = splat(highpass_.a1), ha2 = splat(highpass_.a2);
    Pair sx1 = {shelf_state_[0].x1, shelf_state_[1].x1};
    Pair sx2 = {shelf_state_[0].x2, shelf_state_[1].x2};
    Pair sy1 = {shelf_state_[0].y1, shelf_state_[1].y1};
    Pair sy2 = {shelf_state_[0].y2, shelf_state_[1].y2};
    Pair hx1 = {highpass_state_[0].x1, highpass_state_[1].x1};
    Pair hx2 = {highpass_state_[0].x2, highpass_state_[1].x2};
    Pair hy1 = {highpass_state_[0].y1, highpass_state_[1].y1};
    Pair hy2 = {highpass_state_[0].y2, highpass_state_[1].y2};
    double sub_sum = subblock_sum_;
    double total = total_sum_;
    float peak = peak_;

    std::size_t done = 0;
    while (done < frames) {
        const std::size_t run = std::min(frames - done, subblock_frames_ - subblock_count_);
        const float* p = in + 2 * done;
        for (std::size_t i = 0; i < run; ++i) {
            const float fl = p[2 * i];
            const float fr = p[2 * i + 1];
            // One NaN or infinity in a recursive filter would turn every later output into
            // NaN and drop the rest of the song from the measurement, and as the peak it
            // would bring the loudness match down to silence: such a sample counts as 0.
            const bool finite_l = std::isfinite(fl);
            const bool finite_r = std::isfinite(fr);
            const float al = finite_l ? std::fabs(fl) : 0.0f;
            const float ar = finite_r ? std::fabs(fr) : 0.0f;
            if (al > peak) peak = al;
            if (ar > peak) peak = ar;
            const Pair x = {finite_l ? static_cast<double>(fl) : 0.0,
                            finite_r ? static_cast<double>(fr) : 0.0};

            const Pair u = sb0 * x + sb1 * sx1 + sb2 * sx2 - sa1 * sy1 - sa2 * sy2;
            sx2 = sx1;
            sx1 = x;
            sy2 = sy1;
            sy1 = u;

            const Pair y = hb0 * u + hb1 * hx1 + hb2 * hx2 - ha1 * hy1 - ha2 * hy2;
            hx2 = hx1;
            hx1 = u;
            hy2 = hy1;
            hy1 = y;

            const Pair sq = y * y;
            const double e = sq[0] + sq[1];
            sub_sum += e;
            total += e;
        }
        done += run;
        subblock_count_ += run;

        if (subblock_count_ == subblock_frames_) {
            if (window_size_ == window_.size()) {
                std::copy(window_.begin() + 1, window_.end(), window_.begin());
                --window_size_;
            }
            window_[window_size_++] = sub_sum;
            if (window_size_ == window_.size()) {
                double sum = 0.0;
                for (double v : window_) sum += v;
                blocks_.push_back(sum / (4.0 * static_cast<double>(subblock_frames_)));
            }
            sub_sum = 0.0;
            subblock_count_ = 0;
        }
    }

    for (std::size_t c = 0; c < 2; ++c) {
        shelf_state_[c] = {sx1[c], sx2[c], sy1[c], sy2[c]};
        highpass_state_[c] = {hx1[c], hx2[c], hy1[c], hy2[c]};
    }
    subblock_sum_ = sub_sum;
    total_sum_ = total;
    total_frames_ += frames;
    peak_ = peak;
}

std::optional<Loudness> LoudnessMeter::integrated() const {
    if (total_frames_ == 0) return std::nullopt;

    std::span<const double> blocks = blocks_;
    const double whole = total_sum_ / static_cast<double>(total_frames_);
    if (blocks.empty()) blocks = std::span<const double>(&whole, 1);

    double kept_sum = 0.0;
    std::size_t kept = 0;
    for (double z : blocks) {
        if (z > 0.0 && loudness_of(z) > kAbsoluteGate) {
            kept_sum += z;
            ++kept;
        }
    }
    if (kept == 0) return std::nullopt;

    const double mean = kept_sum / static_cast<double>(kept);
    const double threshold =
        mean > 0.0 ? loudness_of(mean) - kRelativeGate : -std::numeric_limits<double>::infinity();

    double gated_sum = 0.0;
    std::size_t gated = 0;
    for (double z : blocks) {
        if (z > 0.0 && loudness_of(z) > kAbsoluteGate && loudness_of(z) > threshold) {
            gated_sum += z;
            ++gated;
        }
    }
    if (gated == 0) return std::nullopt;

    const double gated_mean = gated_sum / static_cast<double>(gated);
    const double lufs =
        gated_mean > 0.0 ? loudness_of(gated_mean) : -std::numeric_limits<double>::infinity();
    return Loudness{lufs, peak_};
}

}  // namespace sonterra::core
