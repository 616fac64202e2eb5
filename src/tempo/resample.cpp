#include "tempo/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

#include "tempo/simd.h"

namespace sonterra::tempo {
namespace {

__extension__ typedef __int128 Wide;

constexpr std::int64_t kTaps = 1024;
constexpr std::int64_t kOversampling = 512;
constexpr std::int64_t kTablePoints = kTaps * kOversampling;
constexpr std::int64_t kChunk = 8192;
constexpr double kCutoff = 0.98;

// The four table phases that one output interpolates straddle at most two tap alignments, so
// every output reads 1025 consecutive inputs; its folded kernel is padded to whole lane blocks.
constexpr std::int64_t kLanes = 16;
constexpr std::int64_t kKernelLen = 1040;
static_assert(kKernelLen % kLanes == 0 && kKernelLen >= kTaps + 1);

// Fixed ratios repeat their read positions after `den` outputs (147 for 48 kHz); beyond this many
// distinct positions each output's kernel is folded on the fly instead of kept.
constexpr std::int64_t kMaxKeptKernels = 1024;

std::int64_t floor_div(Wide a, Wide b) {
    Wide q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<std::int64_t>(q);
}

std::int64_t ceil_div(Wide a, Wide b) { return -floor_div(-a, b); }

// The windowed sinc over 1024 x 512 points, stored by table phase: phase r holds the points
// r, r + 512, r + 1024, ... so that one phase's 1024 taps are contiguous. Normalised so that
// the taps of a phase sum to about 1 (unity gain at 0 Hz).
class SincTable {
  public:
    explicit SincTable(double cutoff) : points_(static_cast<std::size_t>(kTablePoints)) {
        constexpr std::int64_t kCentre = kTablePoints / 2;
        const double n = static_cast<double>(kTablePoints);
        auto value = [&](std::int64_t x) {
            const double t = 2.0 * std::numbers::pi * static_cast<double>(x) / n;
            const double bh = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) -
                              0.01168 * std::cos(3.0 * t);
            const double v =
                static_cast<double>(x - kCentre) * cutoff / static_cast<double>(kOversampling);
            const double sinc =
                v == 0.0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v);
            return bh * bh * sinc;
        };
        // Window and sinc are both even about the centre: compute one half and mirror it.
        for (std::int64_t x = 0; x <= kCentre; ++x) {
            const double v = value(x);
            at(x) = v;
            if (x > 0 && x < kCentre) at(kTablePoints - x) = v;
        }
        double sum = 0.0;
        for (std::int64_t x = 0; x < kTablePoints; ++x) sum += at(x);
        const double scale = sum / static_cast<double>(kOversampling);
        for (double& p : points_) p /= scale;
    }

    // The 1024 taps of table phase r (0..511), contiguous.
    const double* phase(std::int64_t r) const {
        return points_.data() + static_cast<std::size_t>(r * kTaps);
    }

  private:
    double& at(std::int64_t x) {
        return points_[static_cast<std::size_t>((x % kOversampling) * kTaps + x / kOversampling)];
    }

    std::vector<double> points_;
};

// One output's kernel: the cubic (Lagrange, nodes -1, 0, 1, 2) interpolation between the four
// table positions around the read position folded into the taps, so that the output is a single
// dot product. `q_floor` is the read position in table points rounded down, `frac` the rest.
// Writes kKernelLen taps and returns the input index that the first tap multiplies.
std::int64_t fold_kernel(const SincTable& table, std::int64_t q_floor, double frac, float* out) {
    const double x = frac;
    const double w[4] = {
        -x * (x - 1.0) * (x - 2.0) / 6.0,
        (x + 1.0) * (x - 1.0) * (x - 2.0) / 2.0,
        -(x + 1.0) * x * (x - 2.0) / 2.0,
        (x + 1.0) * x * (x - 1.0) / 6.0,
    };
    const std::int64_t g0 = q_floor - 1;
    const std::int64_t first = ceil_div(g0, kOversampling);
    double acc[kKernelLen] = {};
    for (int i = 0; i < 4; ++i) {
        // Table position g reads input j with table point 512 j - g; the first input it reaches
        // is ceil(g / 512).
        const std::int64_t g = g0 + i;
        const std::int64_t j0 = ceil_div(g, kOversampling);
        const double* taps = table.phase(kOversampling * j0 - g);
        double* dst = acc + (j0 - first);
        for (std::int64_t m = 0; m < kTaps; ++m) dst[m] += w[i] * taps[m];
    }
    for (std::int64_t i = 0; i < kKernelLen; ++i) out[i] = static_cast<float>(acc[i]);
    return first;
}

// Dot products in 16 fixed lanes summed in a fixed order, so that every instruction set this is
// built for gives the same bits. Outputs whose positions are one repetition apart share their
// kernel, so they are computed four at a time over the same taps.
typedef float Lanes __attribute__((vector_size(64)));

[[gnu::always_inline]] inline float lane_sum(const Lanes& a) {
    float s[8];
    for (int l = 0; l < 8; ++l) s[l] = a[l] + a[l + 8];
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

[[gnu::always_inline]] inline float dot1(const float* x, const float* h) {
    Lanes a = {};
    for (std::int64_t i = 0; i < kKernelLen; i += kLanes) {
        Lanes xv, hv;
        std::memcpy(&xv, x + i, sizeof xv);
        std::memcpy(&hv, h + i, sizeof hv);
        a += xv * hv;
    }
    return lane_sum(a);
}

// Four outputs whose inputs start `stride` apart, with one kernel.
[[gnu::always_inline]] inline void dot4(const float* x, std::int64_t stride, const float* h,
                                        float* o0, float* o1, float* o2, float* o3) {
    Lanes a0 = {}, a1 = {}, a2 = {}, a3 = {};
    const float* x1 = x + stride;
    const float* x2 = x1 + stride;
    const float* x3 = x2 + stride;
    for (std::int64_t i = 0; i < kKernelLen; i += kLanes) {
        Lanes hv, v0, v1, v2, v3;
        std::memcpy(&hv, h + i, sizeof hv);
        std::memcpy(&v0, x + i, sizeof v0);
        std::memcpy(&v1, x1 + i, sizeof v1);
        std::memcpy(&v2, x2 + i, sizeof v2);
        std::memcpy(&v3, x3 + i, sizeof v3);
        a0 += v0 * hv;
        a1 += v1 * hv;
        a2 += v2 * hv;
        a3 += v3 * hv;
    }
    *o0 = lane_sum(a0);
    *o1 = lane_sum(a1);
    *o2 = lane_sum(a2);
    *o3 = lane_sum(a3);
}

// Outputs [begin, end) of a run whose read positions repeat: output k uses kernel k mod n and
// starts num inputs later than output k - n. `input` holds the inputs from index `origin` on;
// `out` receives output `begin` first. `begin` is a multiple of 4 n.
struct KeptRun {
    const float* input;
    std::int64_t origin;
    const float* kernels;
    const std::int64_t* first;
    std::int64_t kernel_count;
    std::int64_t num;
    std::int64_t begin;
    std::int64_t end;
    float* out;
};

[[gnu::always_inline]] inline void run_kept(const KeptRun& r) {
    const std::int64_t n = r.kernel_count;
    std::int64_t k = r.begin;
    for (; k + 4 * n <= r.end; k += 4 * n) {
        const float* input = r.input + ((k / n) * r.num - r.origin);
        float* out = r.out + (k - r.begin);
        for (std::int64_t p = 0; p < n; ++p) {
            dot4(input + r.first[p], r.num, r.kernels + p * kKernelLen, out + p, out + p + n,
                 out + p + 2 * n, out + p + 3 * n);
        }
    }
    for (; k < r.end; ++k) {
        const std::int64_t p = k % n;
        r.out[k - r.begin] =
            dot1(r.input + (r.first[p] + (k / n) * r.num - r.origin), r.kernels + p * kKernelLen);
    }
}

__attribute__((target("avx512f"))) void run_kept_avx512(const KeptRun& r) { run_kept(r); }
__attribute__((target("avx2"))) void run_kept_avx2(const KeptRun& r) { run_kept(r); }
void run_kept_baseline(const KeptRun& r) { run_kept(r); }

__attribute__((target("avx512f"))) float dot_avx512(const float* x, const float* h) {
    return dot1(x, h);
}
__attribute__((target("avx2"))) float dot_avx2(const float* x, const float* h) {
    return dot1(x, h);
}
float dot_baseline(const float* x, const float* h) { return dot1(x, h); }

}  // namespace

void mix_to_mono(std::span<const float> interleaved, float* dst) {
    const std::size_t frames = interleaved.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        dst[i] = (interleaved[2 * i] + interleaved[2 * i + 1]) * 0.5f;
    }
}

std::vector<float> to_detector_input(std::span<const float> interleaved,
                                     std::uint32_t sample_rate) {
    const auto frames = static_cast<std::int64_t>(interleaved.size() / 2);
    const MonoSource whole = [&](std::int64_t from, std::int64_t to, float* dst) {
        mix_to_mono(interleaved.subspan(static_cast<std::size_t>(2 * from),
                                        static_cast<std::size_t>(2 * (to - from))),
                    dst);
        return true;
    };
    return *to_detector_input(frames, sample_rate, whole);
}

std::optional<std::vector<float>> to_detector_input(std::int64_t frames, std::uint32_t sample_rate,
                                                    const MonoSource& source) {
    if (frames <= 0 || sample_rate == 0) return std::vector<float>();

    if (sample_rate == kDetectorRate) {
        std::vector<float> mono(static_cast<std::size_t>(frames));
        if (!source(0, frames, mono.data())) return std::nullopt;
        return mono;
    }

    // Read positions advance by num / den input frames per output, exactly.
    const std::int64_t rate = sample_rate;
    const std::int64_t divisor = std::gcd(rate, std::int64_t{kDetectorRate});
    const std::int64_t num = rate / divisor;
    const std::int64_t den = kDetectorRate / divisor;

    // How many outputs the chunked run yields: each chunk computes outputs while the read
    // position (starting 512 frames before the input) stays below chunk - 1025 - ceil(step),
    // the last point the filter can reach in it; nothing is flushed after the last chunk.
    const std::int64_t chunks = (frames + kChunk - 1) / kChunk;
    const std::int64_t step_ceil = (num + den - 1) / den;
    const Wide reach = Wide{chunks} * kChunk - (kTaps + 1) - step_ceil + kTaps / 2;
    const Wide produced = reach > 0 ? (reach * den - 1) / num + 1 : 0;
    const Wide limit = (Wide{frames} * 2 * kDetectorRate + rate) / (2 * rate);
    const auto count = static_cast<std::int64_t>(std::min(produced, limit));
    if (count <= 0) return std::vector<float>();

    // Read position of output k in table points, over den: 512 (k num / den - 512).
    auto position = [&](std::int64_t k, std::int64_t* q_floor, double* frac) {
        const Wide q = Wide{k} * num * kOversampling - Wide{kTablePoints / 2} * den;
        *q_floor = floor_div(q, den);
        *frac = static_cast<double>(static_cast<std::int64_t>(q - Wide{*q_floor} * den)) /
                static_cast<double>(den);
    };

    auto first_input = [&](std::int64_t k) {
        std::int64_t q_floor = 0;
        double frac = 0.0;
        position(k, &q_floor, &frac);
        return ceil_div(q_floor - 1, kOversampling);
    };

    const double ratio = static_cast<double>(kDetectorRate) / static_cast<double>(sample_rate);
    const SincTable table(ratio >= 1.0 ? kCutoff : kCutoff * ratio);
    const simd::Level isa = simd::active();

    // Kernels for every distinct read position when they repeat soon enough.
    const bool keep = den <= kMaxKeptKernels;
    const std::int64_t kept = keep ? std::min(den, count) : 0;
    std::vector<float> kernels(static_cast<std::size_t>(kept * kKernelLen));
    std::vector<std::int64_t> first(static_cast<std::size_t>(kept));
    for (std::int64_t p = 0; p < kept; ++p) {
        std::int64_t q_floor = 0;
        double frac = 0.0;
        position(p, &q_floor, &frac);
        first[p] = fold_kernel(table, q_floor, frac, kernels.data() + p * kKernelLen);
    }
    float (*dot)(const float*, const float*) = isa == simd::Level::Avx512 ? dot_avx512
                                               : isa == simd::Level::Avx2 ? dot_avx2
                                                                          : dot_baseline;
    std::vector<float> kernel(keep ? 0 : static_cast<std::size_t>(kKernelLen));

    // The mono mix goes through a window of the input that follows the outputs in segments of
    // about 8192, a whole number of repetitions long; before the first and after the last input
    // frame it reads silence.
    const std::int64_t period = keep ? 4 * kept : 1;
    const std::int64_t segment = (8192 + period - 1) / period * period;
    std::vector<float> window;
    std::vector<float> previous;  // the last segment's window, from previous_from on
    std::int64_t previous_from = 0;
    std::int64_t read = 0;  // input frames asked of the source so far
    std::vector<float> block(static_cast<std::size_t>(segment));
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t begin = 0; begin < count; begin += segment) {
        const std::int64_t end = std::min(count, begin + segment);
        const std::int64_t from = first_input(begin);
        const std::int64_t to = first_input(end - 1) + kKernelLen;
        window.assign(static_cast<std::size_t>(to - from), 0.0f);
        // Segments overlap by the filter's length: what the last one read is copied over, only
        // input not read before is asked for.
        const std::int64_t lo = std::max<std::int64_t>(from, 0);
        const std::int64_t hi = std::min(to, frames);
        const std::int64_t fresh = std::max(lo, read);
        for (std::int64_t j = lo; j < std::min(fresh, hi); ++j) {
            window[static_cast<std::size_t>(j - from)] =
                previous[static_cast<std::size_t>(j - previous_from)];
        }
        if (hi > fresh && !source(fresh, hi, window.data() + (fresh - from))) return std::nullopt;
        read = std::max(read, hi);
        if (keep) {
            const KeptRun run{window.data(), from, kernels.data(), first.data(), kept, num,
                              begin,         end,  block.data()};
            switch (isa) {
                case simd::Level::Avx512:
                    run_kept_avx512(run);
                    break;
                case simd::Level::Avx2:
                    run_kept_avx2(run);
                    break;
                case simd::Level::Baseline:
                    run_kept_baseline(run);
                    break;
            }
        } else {
            for (std::int64_t k = begin; k < end; ++k) {
                std::int64_t q_floor = 0;
                double frac = 0.0;
                position(k, &q_floor, &frac);
                const std::int64_t at = fold_kernel(table, q_floor, frac, kernel.data());
                block[static_cast<std::size_t>(k - begin)] =
                    dot(window.data() + (at - from), kernel.data());
            }
        }
        out.insert(out.end(), block.begin(), block.begin() + (end - begin));
        previous.swap(window);
        previous_from = from;
    }
    return out;
}

}  // namespace sonterra::tempo
