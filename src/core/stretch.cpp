#include "core/stretch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "core/numeric.h"

namespace sonterra::core {

namespace {

// Candidates are scored side by side, one per vector lane. Each lane accumulates its
// correlation in the plain order i = 0 .. H-1, so a window equal to another gets the same
// sum, and the lowest of equal windows wins as it should; the result is the same on every
// instruction set. Eight vectors at once keep the additions independent, so the loop runs
// at the machine's throughput, not its latency.
using Vec4 = float __attribute__((vector_size(16)));
using Vec8 = float __attribute__((vector_size(32)));
constexpr std::size_t kPadding = 8;  // a last vector may read this far past hi + H - 1

struct Choice {
    float score;
    std::size_t start;
};

// Scores kVectors vectors of candidates from p0 on; only those up to hi may win.
template <typename V, std::size_t kVectors>
[[gnu::always_inline]] inline void score_block(const float* y, const float* ref,
                                               const double* energy, std::size_t h, std::size_t lo,
                                               std::size_t hi, std::size_t p0,
                                               Choice& best) noexcept {
    constexpr std::size_t kWidth = sizeof(V) / sizeof(float);
    V num[kVectors] = {};
    const float* yp = y + p0;
    for (std::size_t i = 0; i < h; ++i) {
        const float r = ref[i];
#pragma GCC unroll 8
        for (std::size_t v = 0; v < kVectors; ++v) {
            V a;
            std::memcpy(&a, yp + i + v * kWidth, sizeof a);
            num[v] += a * r;
        }
    }
    float sums[kVectors * kWidth];
    std::memcpy(sums, num, sizeof sums);
    const std::size_t lanes = std::min(kVectors * kWidth, hi - p0 + 1);
    for (std::size_t c = 0; c < lanes; ++c) {
        const double e = energy[p0 - lo + c];
        const float score = e <= 1e-12 ? 0.0f : sums[c] / std::sqrt(static_cast<float>(e));
        if (score > best.score) best = {score, p0 + c};
    }
}

template <typename V>
[[gnu::always_inline]] inline std::size_t search(const float* y, const float* ref,
                                                 const double* energy, std::size_t h,
                                                 std::size_t lo, std::size_t hi,
                                                 std::size_t fallback) noexcept {
    constexpr std::size_t kWidth = sizeof(V) / sizeof(float);
    Choice best{-std::numeric_limits<float>::infinity(), fallback};
    std::size_t p0 = lo;
    for (; p0 + 8 * kWidth - 1 <= hi; p0 += 8 * kWidth) {
        score_block<V, 8>(y, ref, energy, h, lo, hi, p0, best);
    }
    for (; p0 + 4 * kWidth - 1 <= hi; p0 += 4 * kWidth) {
        score_block<V, 4>(y, ref, energy, h, lo, hi, p0, best);
    }
    for (; p0 <= hi; p0 += kWidth) score_block<V, 1>(y, ref, energy, h, lo, hi, p0, best);
    return best.start;
}

// Start in [lo, hi] of the window of `y` most similar to `ref`, given each candidate's
// energy (energy[p - lo]); `fallback` when every score is NaN.
[[gnu::target("avx2")]] std::size_t best_start_avx2(const float* y, const float* ref,
                                                    const double* energy, std::size_t h,
                                                    std::size_t lo, std::size_t hi,
                                                    std::size_t fallback) noexcept {
    return search<Vec8>(y, ref, energy, h, lo, hi, fallback);
}

std::size_t best_start_sse(const float* y, const float* ref, const double* energy, std::size_t h,
                           std::size_t lo, std::size_t hi, std::size_t fallback) noexcept {
    return search<Vec4>(y, ref, energy, h, lo, hi, fallback);
}

// Energy of each candidate window (out[p - lo]) by a running sum. Squares of floats are
// exact in double, so the sum stays closer to the true energy than a float sum over each
// window would; it starts afresh every kRestart candidates so that rounding left behind by a
// very loud sample cannot travel far. When the range holds a NaN or an infinity, samples of
// that kind are counted apart, so that only the windows holding one get NaN (or infinity),
// as a plain sum would.
void window_energies(const float* y, std::size_t h, std::size_t lo, std::size_t hi,
                     double* out) noexcept {
    constexpr std::size_t kRestart = 256;
    bool finite = true;
    for (std::size_t i = lo; i < hi + h; ++i) finite = finite && std::isfinite(y[i]);
    auto square = [](float v) { return static_cast<double>(v) * v; };

    for (std::size_t first = lo; first <= hi; first += kRestart) {
        const std::size_t last = std::min(hi, first + kRestart - 1);
        if (finite) {
            double part[4] = {};
            std::size_t i = 0;
            for (; i + 4 <= h; i += 4) {
                for (std::size_t k = 0; k < 4; ++k) part[k] += square(y[first + i + k]);
            }
            for (; i < h; ++i) part[0] += square(y[first + i]);
            double sum = (part[0] + part[1]) + (part[2] + part[3]);
            for (std::size_t p = first;; ++p) {
                out[p - lo] = sum;
                if (p == last) break;
                sum += square(y[p + h]) - square(y[p]);
            }
            continue;
        }
        double sum = 0.0;
        int nans = 0;
        int infinities = 0;
        auto account = [&](float v, int sign) {
            if (std::isnan(v)) {
                nans += sign;
            } else if (std::isinf(v)) {
                infinities += sign;
            } else {
                sum += sign * square(v);
            }
        };
        for (std::size_t i = 0; i < h; ++i) account(y[first + i], 1);
        for (std::size_t p = first;; ++p) {
            out[p - lo] = nans > 0         ? std::numeric_limits<double>::quiet_NaN()
                          : infinities > 0 ? std::numeric_limits<double>::infinity()
                                           : sum;
            if (p == last) break;
            account(y[p + h], 1);
            account(y[p], -1);
        }
    }
}

}  // namespace

Stretch::Stretch(std::uint32_t rate) {
    frame_ = static_cast<std::size_t>(std::max<std::uint64_t>(8, round_u64(0.04 * rate)));
    frame_ -= frame_ % 2;
    hop_ = frame_ / 2;
    radius_ = static_cast<std::size_t>(std::max<std::uint64_t>(1, round_u64(0.01 * rate)));
    capacity_ = 4 * frame_ + 8 * radius_;
    __builtin_cpu_init();
    avx2_ = __builtin_cpu_supports("avx2");

    window_.resize(frame_);
    for (std::size_t i = 0; i < frame_; ++i) {
        window_[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                 static_cast<double>(frame_)));
    }
    input_.assign(capacity_ * 2, 0.0f);
    mono_.assign(capacity_ + kPadding, 0.0f);
    positions_.assign(capacity_, 0);
    tail_.assign(hop_ * 2, 0.0f);
    reference_.assign(hop_, 0.0f);
    out_.assign(hop_ * 2, 0.0f);
    scratch_.assign(capacity_ * 2, 0.0f);
    energy_.assign(2 * radius_ + 1, 0.0);
    reset();
}

void Stretch::reset() noexcept {
    filled_ = 0;
    base_ = 0;
    analysis_ = 0.0;
    out_len_ = 0;
    out_read_ = 0;
    out_base_ = 0;
    last_start_ = 0;
    std::fill(tail_.begin(), tail_.end(), 0.0f);
    std::fill(reference_.begin(), reference_.end(), 0.0f);
    fresh_ = true;
    has_output_ = false;
}

std::uint64_t Stretch::heard_position() const noexcept {
    return out_base_ + saturate_u64(std::floor(static_cast<double>(out_read_) * speed));
}

std::size_t Stretch::choose_start(std::size_t m) noexcept {
    // No search for the first frame after a reset: there is nothing to match yet.
    if (fresh_) return m;
    const std::size_t last = filled_ - frame_ - 1;
    const std::size_t lo = m > radius_ ? m - radius_ : 0;
    const std::size_t hi = std::min(m + radius_, last);
    if (hi <= lo) return std::min(lo, last);
    const float* y = mono_.data();
    window_energies(y, hop_, lo, hi, energy_.data());
    auto* const best_start = avx2_ ? best_start_avx2 : best_start_sse;
    return best_start(y, reference_.data(), energy_.data(), hop_, lo, hi, std::min(m, hi));
}

bool Stretch::synthesise() noexcept {
    std::uint64_t a = saturate_u64(std::floor(analysis_));
    // Later frames keep a search radius of input behind the analysis point. The first frame
    // after a reset is not searched, so it starts right at the first buffered frame (the
    // seek target) instead of a radius later, and nothing at the target is lost.
    if (!fresh_ && (a < base_ || a - base_ < radius_)) {
        analysis_ = static_cast<double>(base_ + radius_);
        a = base_ + radius_;
    }
    if (a < base_) a = base_;
    const std::uint64_t m64 = a - base_;
    if (m64 + frame_ + radius_ >= filled_) return false;
    const auto m = static_cast<std::size_t>(m64);

    const std::size_t p = choose_start(m);
    const float* in = input_.data() + p * 2;
    for (std::size_t j = 0; j < hop_; ++j) {
        out_[2 * j] = window_[j] * in[2 * j] + window_[hop_ + j] * tail_[2 * j];
        out_[2 * j + 1] = window_[j] * in[2 * j + 1] + window_[hop_ + j] * tail_[2 * j + 1];
    }
    std::copy(in + hop_ * 2, in + frame_ * 2, tail_.begin());
    std::copy(mono_.begin() + static_cast<std::ptrdiff_t>(p + hop_),
              mono_.begin() + static_cast<std::ptrdiff_t>(p + frame_), reference_.begin());

    out_len_ = hop_;
    out_read_ = 0;
    out_base_ = positions_[m];
    last_start_ = base_ + p;
    has_output_ = true;
    fresh_ = false;
    analysis_ += static_cast<double>(hop_) * speed;

    // Input behind the next search window can never be used again.
    const std::uint64_t reach = saturate_u64(std::floor(analysis_));
    std::uint64_t k = reach > base_ + radius_ ? reach - radius_ - base_ : 0;
    k = std::min<std::uint64_t>(k, filled_);
    if (k > 0) {
        const auto drop = static_cast<std::size_t>(k);
        const std::size_t keep = filled_ - drop;
        std::copy(input_.begin() + static_cast<std::ptrdiff_t>(drop * 2),
                  input_.begin() + static_cast<std::ptrdiff_t>(filled_ * 2), input_.begin());
        std::copy(mono_.begin() + static_cast<std::ptrdiff_t>(drop),
                  mono_.begin() + static_cast<std::ptrdiff_t>(filled_), mono_.begin());
        std::copy(positions_.begin() + static_cast<std::ptrdiff_t>(drop),
                  positions_.begin() + static_cast<std::ptrdiff_t>(filled_), positions_.begin());
        filled_ = keep;
        base_ += k;
    }
    return true;
}

std::size_t Stretch::refill(std::size_t wanted, const Mixer& mixer, const Source& source,
                            Transport& transport) noexcept {
    const double input_wanted = std::ceil(static_cast<double>(wanted) * speed);
    const std::uint64_t target = saturate_u64(input_wanted) + frame_ + 2 * radius_;
    std::uint64_t need = target > filled_ ? target - filled_ : 0;
    need = std::min<std::uint64_t>(need, capacity_ - filled_);
    need = std::min<std::uint64_t>(need, scratch_.size() / 2);
    if (need == 0) return 0;

    const auto frames = static_cast<std::size_t>(need);
    render(std::span<float>(scratch_.data(), frames * 2), mixer, source, transport, runs_);

    // Runs lie one after another from the start of the scratch.
    std::size_t from = 0;
    for (const Runs::Run& run : runs_.view()) {
        const auto count = static_cast<std::size_t>(run.frames);
        const float* src = scratch_.data() + from * 2;
        std::copy(src, src + count * 2, input_.begin() + static_cast<std::ptrdiff_t>(filled_ * 2));
        for (std::size_t i = 0; i < count; ++i) {
            positions_[filled_ + i] = run.start + i;
            mono_[filled_ + i] = (src[2 * i] + src[2 * i + 1]) * 0.5f;
        }
        filled_ += count;
        from += count;
    }
    return from;
}

float produce(std::span<float> dst, const Mixer& mixer, const Source& source, Transport& transport,
              Stretch& stretch) noexcept {
    if (stretch.bypass) return render(dst, mixer, source, transport, stretch.runs());

    const std::size_t n = dst.size() / 2;
    std::size_t written = 0;
    int idle_rounds = 0;
    while (written < n) {
        std::size_t emitted = 0;
        if (stretch.out_read_ < stretch.out_len_) {
            emitted = std::min(n - written, stretch.out_len_ - stretch.out_read_);
            const float* from = stretch.out_.data() + stretch.out_read_ * 2;
            std::copy(from, from + emitted * 2,
                      dst.begin() + static_cast<std::ptrdiff_t>(written * 2));
            stretch.out_read_ += emitted;
            written += emitted;
        }
        if (written == n) break;
        if (!stretch.synthesise()) {
            if (stretch.refill(n - written, mixer, source, transport) == 0) break;
        }
        if (emitted == 0) {
            if (++idle_rounds >= 3) break;
        } else {
            idle_rounds = 0;
        }
    }

    std::fill(dst.begin() + static_cast<std::ptrdiff_t>(written * 2), dst.end(), 0.0f);
    float peak = 0.0f;
    for (const float sample : dst) peak = max_magnitude(peak, sample);
    return peak;
}

}  // namespace sonterra::core
