#include "core/stretch_search.h"

#include <fftw3.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "core/fftw_planner.h"

namespace sonterra::core {

namespace {

// Candidates are scored side by side, one per vector lane. Each lane accumulates its
// correlation in the plain order i = 0 .. H-1, so a window equal to another gets the same
// sum, and the lowest of equal windows wins as it should; the result is the same on every
// instruction set. Eight vectors at once keep the additions independent, so the loop runs
// at the machine's throughput, not its latency.
using Vec4 = float __attribute__((vector_size(16)));
using Vec8 = float __attribute__((vector_size(32)));
using Vec16 = float __attribute__((vector_size(64)));

struct Choice {
    float score;
    std::size_t start;
};

inline float score_of(float sum, double energy) noexcept {
    return energy <= 1e-12 ? 0.0f : sum / std::sqrt(static_cast<float>(energy));
}

// The correlation sums of kVectors vectors of candidates from p0 on, lane by lane.
template <typename V, std::size_t kVectors>
[[gnu::always_inline]] inline void lane_sums(const float* y, const float* ref, std::size_t h,
                                             std::size_t p0, float* sums) noexcept {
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
    std::memcpy(sums, num, sizeof num);
}

// Scores kVectors vectors of candidates from p0 on; only those up to hi may win.
template <typename V, std::size_t kVectors>
[[gnu::always_inline]] inline void score_block(const float* y, const float* ref,
                                               const double* energy, std::size_t h, std::size_t lo,
                                               std::size_t hi, std::size_t p0,
                                               Choice& best) noexcept {
    constexpr std::size_t kWidth = sizeof(V) / sizeof(float);
    float sums[kVectors * kWidth];
    lane_sums<V, kVectors>(y, ref, h, p0, sums);
    const std::size_t lanes = std::min(kVectors * kWidth, hi - p0 + 1);
    for (std::size_t c = 0; c < lanes; ++c) {
        const float score = score_of(sums[c], energy[p0 - lo + c]);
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

// Scores only the listed candidates (p - lo, ascending), in order, with the plain kernel; a
// candidate of at most 1e-12 energy scores 0 without it. Each block starts at the first
// candidate not yet scored and is only as wide as the candidates near it need (and the readable
// input allows): one vector costs the latency of its additions, eight their throughput.
template <typename V>
[[gnu::always_inline]] inline std::size_t rescore(const float* y, const float* ref,
                                                  const double* energy, std::size_t h,
                                                  std::size_t lo, std::size_t hi,
                                                  const std::uint32_t* list, std::size_t count,
                                                  std::size_t fallback,
                                                  std::size_t& scored) noexcept {
    constexpr std::size_t kWidth = sizeof(V) / sizeof(float);
    constexpr std::size_t kPadding = StartSearch::kPadding;
    Choice best{-std::numeric_limits<float>::infinity(), fallback};
    float sums[8 * kWidth];
    std::size_t k = 0;
    while (k < count) {
        const std::size_t p = lo + list[k];
        if (energy[list[k]] <= 1e-12) {
            if (0.0f > best.score) best = {0.0f, p};
            ++k;
            continue;
        }
        // The last listed candidate within eight vectors of this one sets the block's width.
        std::size_t reach = p;
        for (std::size_t j = k + 1; j < count && lo + list[j] < p + 8 * kWidth; ++j) {
            reach = lo + list[j];
        }
        std::size_t width = kWidth;
        if (reach >= p + 4 * kWidth && p + 8 * kWidth - 1 <= hi + kPadding) {
            lane_sums<V, 8>(y, ref, h, p, sums);
            width = 8 * kWidth;
        } else if (reach >= p + kWidth && p + 4 * kWidth - 1 <= hi + kPadding) {
            lane_sums<V, 4>(y, ref, h, p, sums);
            width = 4 * kWidth;
        } else {
            lane_sums<V, 1>(y, ref, h, p, sums);
        }
        for (; k < count && lo + list[k] < p + width; ++k) {
            const std::size_t c = lo + list[k] - p;
            const float score = score_of(sums[c], energy[list[k]]);
            ++scored;
            if (score > best.score) best = {score, p + c};
        }
    }
    return best.start;
}

[[gnu::target("avx512f")]] std::size_t search16(const float* y, const float* ref,
                                                const double* energy, std::size_t h, std::size_t lo,
                                                std::size_t hi, std::size_t fallback) noexcept {
    return search<Vec16>(y, ref, energy, h, lo, hi, fallback);
}

[[gnu::target("avx2")]] std::size_t search8(const float* y, const float* ref, const double* energy,
                                            std::size_t h, std::size_t lo, std::size_t hi,
                                            std::size_t fallback) noexcept {
    return search<Vec8>(y, ref, energy, h, lo, hi, fallback);
}

std::size_t search4(const float* y, const float* ref, const double* energy, std::size_t h,
                    std::size_t lo, std::size_t hi, std::size_t fallback) noexcept {
    return search<Vec4>(y, ref, energy, h, lo, hi, fallback);
}

[[gnu::target("avx512f")]] std::size_t rescore16(const float* y, const float* ref,
                                                 const double* energy, std::size_t h,
                                                 std::size_t lo, std::size_t hi,
                                                 const std::uint32_t* list, std::size_t count,
                                                 std::size_t fallback,
                                                 std::size_t& scored) noexcept {
    return rescore<Vec16>(y, ref, energy, h, lo, hi, list, count, fallback, scored);
}

[[gnu::target("avx2")]] std::size_t rescore8(const float* y, const float* ref, const double* energy,
                                             std::size_t h, std::size_t lo, std::size_t hi,
                                             const std::uint32_t* list, std::size_t count,
                                             std::size_t fallback, std::size_t& scored) noexcept {
    return rescore<Vec8>(y, ref, energy, h, lo, hi, list, count, fallback, scored);
}

std::size_t rescore4(const float* y, const float* ref, const double* energy, std::size_t h,
                     std::size_t lo, std::size_t hi, const std::uint32_t* list, std::size_t count,
                     std::size_t fallback, std::size_t& scored) noexcept {
    return rescore<Vec4>(y, ref, energy, h, lo, hi, list, count, fallback, scored);
}

// Energy of each candidate window (out[p - lo]) by a running sum. Squares of floats are
// exact in double, so the sum stays closer to the true energy than a float sum over each
// window would; it starts afresh every kRestart candidates so that rounding left behind by a
// very loud sample cannot travel far. When the range holds a NaN or an infinity, samples of
// that kind are counted apart, so that only the windows holding one get NaN (or infinity),
// as a plain sum would.
constexpr std::size_t kRestart = 256;

double square(float v) noexcept { return static_cast<double>(v) * v; }

// window_energies for a range without NaN or infinity. Up to four restart spans run side by
// side, each with exactly the operations it would have alone, so that their sums do not wait on
// one another.
void finite_energies(const float* y, std::size_t h, std::size_t lo, std::size_t hi,
                     double* out) noexcept {
    constexpr std::size_t kTogether = 4;
    for (std::size_t group = lo; group <= hi; group += kTogether * kRestart) {
        std::size_t first[kTogether] = {};
        std::size_t steps[kTogether] = {};  // candidates in the span, less one
        double sum[kTogether] = {};
        std::size_t spans = 0;
        for (; spans < kTogether && group + spans * kRestart <= hi; ++spans) {
            const std::size_t f = group + spans * kRestart;
            first[spans] = f;
            steps[spans] = std::min(hi, f + kRestart - 1) - f;
            double part[4] = {};
            std::size_t i = 0;
            for (; i + 4 <= h; i += 4) {
                for (std::size_t k = 0; k < 4; ++k) part[k] += square(y[f + i + k]);
            }
            for (; i < h; ++i) part[0] += square(y[f + i]);
            sum[spans] = (part[0] + part[1]) + (part[2] + part[3]);
        }
        for (std::size_t k = 0; k < kRestart; ++k) {
            for (std::size_t c = 0; c < spans; ++c) {
                if (k > steps[c]) continue;
                const std::size_t p = first[c] + k;
                out[p - lo] = sum[c];
                if (k < steps[c]) sum[c] += square(y[p + h]) - square(y[p]);
            }
        }
    }
}

void window_energies(const float* y, std::size_t h, std::size_t lo, std::size_t hi,
                     double* out) noexcept {
    std::size_t odd = 0;
    for (std::size_t i = lo; i < hi + h; ++i) odd += !std::isfinite(y[i]);
    if (odd == 0) {
        finite_energies(y, h, lo, hi, out);
        return;
    }
    for (std::size_t first = lo; first <= hi; first += kRestart) {
        const std::size_t last = std::min(hi, first + kRestart - 1);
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

// The screen's view of every candidate: its centre (the FFT correlation over the square root of
// its energy) and its reach (how far its f32 score can lie from the centre), both 0 for a
// candidate of at most 1e-12 energy, whose score is exactly 0. Returns the largest centre - reach.
struct Bounds {
    const double* corr;    // unscaled FFT correlation, corr[p - lo]
    const double* energy;  // energy[p - lo]
    double scale;          // of corr
    double flat;           // reach = flat + per_root / sqrt(energy), before rounding margins
    double per_root;
    double* centres;
    double* reaches;
    std::size_t count;
};

constexpr double kF32 = 0x1p-22;  // four units of f32 rounding

inline void bound_one(const Bounds& b, std::size_t p, double& lowest) noexcept {
    const double e = b.energy[p];
    const bool counts = e > 1e-12;
    const double inverse = 1.0 / std::sqrt(counts ? e : 1.0);
    const double apart = b.flat + b.per_root * inverse;
    const double centre = b.corr[p] * b.scale * inverse;
    b.centres[p] = counts ? centre : 0.0;
    b.reaches[p] = counts ? 1.01 * apart + kF32 * (std::fabs(centre) + apart) + 0x1p-140 : 0.0;
    lowest = std::max(lowest, b.centres[p] - b.reaches[p]);
}

// These vectors only ever pass between functions inlined into one another.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
using Dbl2 = double __attribute__((vector_size(16)));
using Dbl4 = double __attribute__((vector_size(32)));
using Dbl8 = double __attribute__((vector_size(64)));

// bound_one, several candidates at a time.
template <typename D>
[[gnu::always_inline]] inline double bound_all(const Bounds& b) noexcept {
    constexpr std::size_t kWidth = sizeof(D) / sizeof(double);
    const D zero = {};
    const D one = zero + 1.0;
    const D threshold = zero + 1e-12;
    D lowest = zero - std::numeric_limits<double>::infinity();
    std::size_t p = 0;
    for (; p + kWidth <= b.count; p += kWidth) {
        D e, c;
        std::memcpy(&e, b.energy + p, sizeof e);
        std::memcpy(&c, b.corr + p, sizeof c);
        const auto counts = e > threshold;
        // Lane by lane, with no call that takes a vector: clang refuses to pass a wide vector to
        // a function of another target, and each lane's square root is exact either way.
        const D base = counts ? e : one;
        D inverse;
        for (std::size_t k = 0; k < kWidth; ++k) inverse[k] = 1.0 / std::sqrt(base[k]);
        const D apart = b.flat + b.per_root * inverse;
        const D raw = c * b.scale * inverse;
        const D magnitude = raw < zero ? -raw : raw;
        const D centre = counts ? raw : zero;
        const D reach = counts ? 1.01 * apart + kF32 * (magnitude + apart) + 0x1p-140 : zero;
        std::memcpy(b.centres + p, &centre, sizeof centre);
        std::memcpy(b.reaches + p, &reach, sizeof reach);
        const D low = centre - reach;
        lowest = low > lowest ? low : lowest;
    }
    double result = lowest[0];
    for (std::size_t k = 1; k < kWidth; ++k) result = std::max(result, lowest[k]);
    for (; p < b.count; ++p) bound_one(b, p, result);
    return result;
}

[[gnu::target("avx512f")]] double bound8(const Bounds& b) noexcept { return bound_all<Dbl8>(b); }
[[gnu::target("avx2")]] double bound4(const Bounds& b) noexcept { return bound_all<Dbl4>(b); }
double bound2(const Bounds& b) noexcept { return bound_all<Dbl2>(b); }
#pragma GCC diagnostic pop

std::size_t fft_length(std::size_t at_least) {
    std::size_t n = 8;
    while (n < at_least) n *= 2;
    return n;
}

}  // namespace

// The screen's correlation: y (the candidates' range) and the reference, each zero-padded to
// a power of two at least as long as the range, so that the circular correlation equals the
// plain one at every candidate.
struct StartSearch::Fft {
    explicit Fft(std::size_t length) : n(length) {
        y = static_cast<double*>(fftw_malloc(sizeof(double) * n));
        r = static_cast<double*>(fftw_malloc(sizeof(double) * n));
        corr = static_cast<double*>(fftw_malloc(sizeof(double) * n));
        y_spec = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
        r_spec = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
        if (!y || !r || !corr || !y_spec || !r_spec) {
            release();
            throw std::bad_alloc();
        }
        const int len = static_cast<int>(n);
        const std::lock_guard lock(fftw_planner_mutex());
        forward_y = fftw_plan_dft_r2c_1d(len, y, y_spec, FFTW_ESTIMATE);
        forward_r = fftw_plan_dft_r2c_1d(len, r, r_spec, FFTW_ESTIMATE);
        inverse = fftw_plan_dft_c2r_1d(len, y_spec, corr, FFTW_ESTIMATE);
        if (!forward_y || !forward_r || !inverse) {
            destroy_plans();
            release();
            throw std::bad_alloc();
        }
    }
    ~Fft() {
        {
            const std::lock_guard lock(fftw_planner_mutex());
            destroy_plans();
        }
        release();
    }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    void destroy_plans() {
        for (fftw_plan* p : {&forward_y, &forward_r, &inverse}) {
            if (*p) fftw_destroy_plan(*p);
            *p = nullptr;
        }
    }
    void release() {
        fftw_free(y);
        fftw_free(r);
        fftw_free(corr);
        fftw_free(y_spec);
        fftw_free(r_spec);
    }

    std::size_t n;
    double* y = nullptr;
    double* r = nullptr;
    double* corr = nullptr;
    fftw_complex* y_spec = nullptr;
    fftw_complex* r_spec = nullptr;
    fftw_plan forward_y = nullptr;
    fftw_plan forward_r = nullptr;
    fftw_plan inverse = nullptr;
};

StartSearch::StartSearch(std::size_t hop, std::size_t radius)
    : hop_(hop),
      radius_(radius),
      energy_(2 * radius + 1),
      centre_(2 * radius + 1),
      reach_(2 * radius + 1),
      survivors_(2 * radius + 1),
      fft_(std::make_unique<Fft>(fft_length(2 * radius + hop))) {}

StartSearch::~StartSearch() = default;
StartSearch::StartSearch(StartSearch&&) noexcept = default;
StartSearch& StartSearch::operator=(StartSearch&&) noexcept = default;

StartSearch::Lanes StartSearch::widest() noexcept {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return Lanes::Sixteen;
    if (__builtin_cpu_supports("avx2")) return Lanes::Eight;
    return Lanes::Four;
}

std::size_t StartSearch::best_start(const float* y, const float* ref, std::size_t lo,
                                    std::size_t hi, std::size_t fallback) noexcept {
    return method == Method::Screened ? screened(y, ref, lo, hi, fallback)
                                      : plain(y, ref, lo, hi, fallback);
}

std::size_t StartSearch::plain(const float* y, const float* ref, std::size_t lo, std::size_t hi,
                               std::size_t fallback) noexcept {
    window_energies(y, hop_, lo, hi, energy_.data());
    last_scored_ = hi - lo + 1;
    const Lanes width = std::min(lanes, supported_);
    auto* const run = width == Lanes::Sixteen ? search16
                      : width == Lanes::Eight ? search8
                                              : search4;
    return run(y, ref, energy_.data(), hop_, lo, hi, fallback);
}

// Why the screen never loses the winner. For a candidate p with energy e > 1e-12 let c be the
// exact correlation and s the f32 score the plain kernel gives.
//  - The f32 sum of h products lies within gamma_h * sum|y r| + h * 2^-149 of c (the usual bound
//    of a recursive sum; the second term covers products that underflow), and by Cauchy-Schwarz
//    sum|y r| <= sqrt(true energy) * |ref|, where the true energy exceeds the running sum e by at
//    most (h + 1024) * 2^-50 times the range's total energy.
//  - The FFT correlation lies within 2^-38 sqrt(n) |y| |ref| of c: FFTW's transforms are accurate
//    to about 1e-16 relative, and the bound allows 2^-40 for each of the three.
//  - The f32 energy, square root and division move the quotient by at most 2.5 units of f32
//    rounding (2^-24 each).
// So s lies within reach of centre = fft / sqrt(e). A candidate whose centre + reach is below the
// largest centre - reach scores below that candidate and cannot win; the others are scored with
// the plain kernel in increasing order, which picks what scoring all of them would.
// Input that could overflow, or holds a NaN or an infinity, takes the plain path.
std::size_t StartSearch::screened(const float* y, const float* ref, std::size_t lo, std::size_t hi,
                                  std::size_t fallback) noexcept {
    const std::size_t h = hop_;
    const std::size_t count = hi - lo + 1;
    const std::size_t len = count + h - 1;
    const double hu = static_cast<double>(h) * 0x1p-24;
    Fft& fft = *fft_;
    if (count < 2 || len > fft.n || hu >= 0.5) return plain(y, ref, lo, hi, fallback);

    // Sums of squares in four lanes, so that the additions need not wait on each other; only
    // bounds are made of them, and the bounds allow for their rounding.
    auto load = [](const float* from, std::size_t n, double* to) {
        double part[4] = {};
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            for (std::size_t k = 0; k < 4; ++k) {
                const double v = from[i + k];
                to[i + k] = v;
                part[k] += v * v;
            }
        }
        for (; i < n; ++i) {
            const double v = from[i];
            to[i] = v;
            part[0] += v * v;
        }
        return (part[0] + part[1]) + (part[2] + part[3]);
    };
    const double y_energy = load(y + lo, len, fft.y);
    const double r_energy = load(ref, h, fft.r);
    // Also false for NaN: below 2^80 no f32 product, sum or energy can overflow.
    constexpr double kLimit = 0x1p80;
    if (!(y_energy <= kLimit && r_energy <= kLimit)) return plain(y, ref, lo, hi, fallback);
    // A silent reference makes every product zero: every score is 0, the lowest candidate wins.
    if (r_energy == 0.0) {
        last_scored_ = 0;
        return lo;
    }
    std::fill(fft.y + len, fft.y + fft.n, 0.0);
    std::fill(fft.r + h, fft.r + fft.n, 0.0);

    finite_energies(y, h, lo, hi, energy_.data());
    fftw_execute(fft.forward_y);
    fftw_execute(fft.forward_r);
    for (std::size_t k = 0; k <= fft.n / 2; ++k) {
        const double a = fft.y_spec[k][0], b = fft.y_spec[k][1];
        const double c = fft.r_spec[k][0], d = fft.r_spec[k][1];
        fft.y_spec[k][0] = a * c + b * d;  // y times the conjugate of ref
        fft.y_spec[k][1] = b * c - a * d;
    }
    fftw_execute(fft.inverse);

    const double sums_slack = 1.0 + 0x1p-30;  // the f64 sums of squares above, rounded
    const double y_norm = std::sqrt(y_energy * sums_slack);
    const double r_norm = std::sqrt(r_energy * sums_slack);
    const double gamma = hu / (1.0 - hu);
    const double energy_slack = static_cast<double>(h + 1024) * 0x1p-50 * y_energy * sums_slack;
    const double fft_error = 0x1p-38 * std::sqrt(static_cast<double>(fft.n)) * y_norm * r_norm;
    const double underflow = static_cast<double>(h) * 0x1p-149;
    // With sqrt(e + slack) <= sqrt(e) + sqrt(slack), a candidate's distance from its centre is
    // at most flat + per_root / sqrt(e).
    const double flat = gamma * r_norm;
    const double per_root = gamma * r_norm * std::sqrt(energy_slack) + underflow + fft_error;
    const double scale = 1.0 / static_cast<double>(fft.n);  // exact: n is a power of two

    const Lanes width = std::min(lanes, supported_);
    const Bounds bounds{fft.corr, energy_.data(), scale,         flat,
                        per_root, centre_.data(), reach_.data(), count};
    const double floor = width == Lanes::Sixteen ? bound8(bounds)
                         : width == Lanes::Eight ? bound4(bounds)
                                                 : bound2(bounds);

    std::size_t left = 0;
    for (std::size_t p = 0; p < count; ++p) {
        if (centre_[p] + reach_[p] >= floor) survivors_[left++] = static_cast<std::uint32_t>(p);
    }

    last_scored_ = 0;
    auto* const run = width == Lanes::Sixteen ? rescore16
                      : width == Lanes::Eight ? rescore8
                                              : rescore4;
    return run(y, ref, energy_.data(), h, lo, hi, survivors_.data(), left, fallback, last_scored_);
}

}  // namespace sonterra::core
