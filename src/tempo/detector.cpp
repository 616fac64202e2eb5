/*
 * Estimates tempo from mono 22050 Hz audio in stages. spectral_flux takes Hann-windowed 1024-point
 * FFTs every 256 samples and sums the rectified rise in log magnitude, overall and in a low and a
 * high band. onset_envelope turns that novelty into an onset envelope. The envelope's
 * autocorrelation gives a first tempo. Comb scores then refine tempo and phase together, and a
 * finer search refines the phase alone. downbeat_shift and tempo_stability follow. Each call makes
 * its own buffers and FFTW plans, and creates and destroys them under the shared planner mutex.
 * Only execution runs outside that lock.
 */
#include "tempo/detector.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include "core/fftw_planner.h"
#include "core/numeric.h"
#include "tempo/log_spectrum.h"

namespace sonterra::tempo {
namespace {

// One second at 22050 Hz. This also keeps the input at least kWindow long, which spectral_flux's
// unsigned frame count needs.
constexpr std::size_t kMinSamples = 22050;
constexpr std::size_t kWindow = 1024;
constexpr std::size_t kHop = 256;
constexpr std::size_t kBins = kWindow / 2 + 1;
constexpr double kFrameRate = 86.1328125;             // 22050 / 256
// Period in flux frames is kTempoToPeriod / bpm: 120 BPM gives about 43.07 frames.
constexpr double kTempoToPeriod = 5167.96875;         // 60 * frame rate
constexpr double kBinHz = 21.533203125;               // 22050 / 1024
constexpr double kFluxOffset = 0.034829931972789115;  // centre of window t + 1, seconds
constexpr double kNoBest = -std::numeric_limits<double>::infinity();

// FFTW planning and plan destruction are not thread-safe, so destruction takes the same mutex that
// planning does.
struct FloatPlanFree {
    void operator()(fftwf_plan_s* p) const {
        std::lock_guard lock(core::fftw_planner_mutex());
        fftwf_destroy_plan(p);
    }
};
struct DoublePlanFree {
    void operator()(fftw_plan_s* p) const {
        std::lock_guard lock(core::fftw_planner_mutex());
        fftw_destroy_plan(p);
    }
};
using FloatPlan = std::unique_ptr<fftwf_plan_s, FloatPlanFree>;
using DoublePlan = std::unique_ptr<fftw_plan_s, DoublePlanFree>;

// Memory from fftw_malloc must be released with the matching fftw_free.
struct FloatFree {
    void operator()(void* p) const { fftwf_free(p); }
};
struct DoubleFree {
    void operator()(void* p) const { fftw_free(p); }
};
template <class T>
using FloatBuffer = std::unique_ptr<T[], FloatFree>;
template <class T>
using DoubleBuffer = std::unique_ptr<T[], DoubleFree>;

template <class T>
FloatBuffer<T> float_buffer(std::size_t n) {
    // Callers test the result for null before making a plan.
    return FloatBuffer<T>(static_cast<T*>(fftwf_malloc(sizeof(T) * n)));
}
template <class T>
DoubleBuffer<T> double_buffer(std::size_t n) {
    return DoubleBuffer<T>(static_cast<T*>(fftw_malloc(sizeof(T) * n)));
}

// The scores' best, visited in order: only a strictly greater score replaces it, so the first of
// equal scores wins and NaN never does.
struct Best {
    double score = kNoBest;
    std::size_t index = 0;
    // False when nothing beat −∞, for example when every offered score was NaN.
    bool found() const { return score != kNoBest; }
    void offer(double s, std::size_t i) {
        if (s > score) {
            score = s;
            index = i;
        }
    }
};

// Parabolic refinement around index i of the scores; none at either end or on a flat top.
double parabolic_offset(const std::vector<double>& s, std::size_t i) {
    if (i == 0 || i + 1 >= s.size()) return 0.0;
    const double a = s[i - 1];
    const double b = s[i];
    const double c = s[i + 1];
    // d is the curvature. For a=1, b=3, c=2: d = −3 and the offset is (1 − 2) × 0.5 / −3 ≈ 0.167,
    // towards the higher neighbour.
    const double d = (a - 2.0 * b) + c;
    if (d != 0.0) return (a - c) * 0.5 / d;  // a NaN d also takes this branch
    return 0.0;
}

// round_to(120.456, 100) gives 120.46.
double round_to(double x, double scale) { return std::round(x * scale) / scale; }

// fmod that lands in [0, |m|) for a negative dividend.
double wrap(double x, double m) {
    // For example, wrap(−0.1, 0.5): fmod gives −0.1, which becomes 0.4.
    double r = std::fmod(x, m);
    if (r < 0.0) r += std::fabs(m);
    return r;
}

// Per flux frame: the novelty and the low and high band sums of the downbeat test.
struct Flux {
    std::vector<float> novelty;
    std::vector<float> low;
    std::vector<float> high;
};

std::optional<Flux> spectral_flux(std::span<const float> x) {
    // 22050 samples give 83 spectra and so n = 82 flux rows, because each row compares a spectrum
    // with the one before it.
    const std::size_t frames = (x.size() - kWindow) / kHop + 1;
    const std::size_t n = frames - 1;

    std::array<float, kWindow> window;
    for (std::size_t i = 0; i < kWindow; ++i) {
        // Dividing by 1023 (kWindow − 1) makes both ends of the Hann window exactly zero.
        window[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 1023.0));
    }

    auto in = float_buffer<float>(kWindow);
    auto out = float_buffer<fftwf_complex>(kBins);
    if (!in || !out) return std::nullopt;
    FloatPlan plan;
    {
        // FFTW_ESTIMATE plans without writing to the buffers, so they may be filled afterwards.
        std::lock_guard lock(core::fftw_planner_mutex());
        plan.reset(
            fftwf_plan_dft_r2c_1d(static_cast<int>(kWindow), in.get(), out.get(), FFTW_ESTIMATE));
    }
    if (!plan) return std::nullopt;

    // Reuses the one plan: the windowed frame t is copied into the plan's input, transformed, and
    // replaced by log magnitudes in `bins`.
    auto spectrum = [&](std::size_t t, std::vector<float>& bins) {
        const float* frame = x.data() + t * kHop;
        for (std::size_t i = 0; i < kWindow; ++i) in[i] = frame[i] * window[i];
        fftwf_execute(plan.get());
        // The kBins complex outputs are read as 2 × kBins interleaved floats.
        log_magnitudes(std::span<const float>(&out[0][0], 2 * kBins), bins);
    };

    // With 21.53 Hz bins this stops at low_end = 7 (bins 0–6, up to 129.2 Hz). The high band works
    // out to bins 70–255.
    std::size_t low_end = 0;
    while (static_cast<double>(low_end) * kBinHz < 130.0) ++low_end;
    std::size_t high_begin = 0;
    while (static_cast<double>(high_begin) * kBinHz < 1500.0) ++high_begin;
    std::size_t high_end = high_begin;
    while (static_cast<double>(high_end) * kBinHz < 5500.0) ++high_end;

    // Only two spectra are alive at a time; the flux rows are reduced as they are made.
    Flux flux{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
    std::vector<float> prev(kBins), cur(kBins);
    // Spectrum 0 only primes `prev`; row t holds spectrum t + 1 minus spectrum t.
    spectrum(0, prev);
    for (std::size_t t = 0; t < n; ++t) {
        spectrum(t + 1, cur);
        float novelty = 0.0f, low = 0.0f, high = 0.0f;
        for (std::size_t k = 0; k < kBins; ++k) {
            const float d = cur[k] - prev[k];
            // Rectifying keeps only rises in energy, which mark onsets.
            const float f = d > 0.0f ? d : 0.0f;  // NaN gives 0
            novelty += f;
            if (k < low_end) low += f;
            if (k >= high_begin && k < high_end) high += f;
        }
        flux.novelty[t] = novelty;
        flux.low[t] = low;
        flux.high[t] = high;
        // The swap reuses both buffers: this spectrum becomes the next row's baseline.
        std::swap(prev, cur);
    }
    return flux;
}

// Autocorrelation of the mean-free envelope, zero-padded to 2n, through the power spectrum;
// normalised to acf[0] = 1 when it is positive.
std::optional<std::vector<double>> autocorrelation(const std::vector<float>& onset) {
    const std::size_t n = onset.size();
    // Padding to 2n makes the circular correlation equal the linear one for every lag below n.
    const std::size_t len = 2 * n;
    double mean = 0.0;
    for (float v : onset) mean += static_cast<double>(v);
    mean /= static_cast<double>(n);

    auto real = double_buffer<double>(len);
    auto spec = double_buffer<fftw_complex>(n + 1);
    if (!real || !spec) return std::nullopt;
    DoublePlan forward, inverse;
    {
        std::lock_guard lock(core::fftw_planner_mutex());
        forward.reset(
            fftw_plan_dft_r2c_1d(static_cast<int>(len), real.get(), spec.get(), FFTW_ESTIMATE));
        inverse.reset(
            fftw_plan_dft_c2r_1d(static_cast<int>(len), spec.get(), real.get(), FFTW_ESTIMATE));
    }
    if (!forward || !inverse) return std::nullopt;

    for (std::size_t i = 0; i < n; ++i) real[i] = static_cast<double>(onset[i]) - mean;
    for (std::size_t i = n; i < len; ++i) real[i] = 0.0;
    fftw_execute(forward.get());
    for (std::size_t k = 0; k <= n; ++k) {
        // The squared magnitude with a zero imaginary part is the power spectrum, whose inverse
        // transform is the autocorrelation.
        spec[k][0] = spec[k][0] * spec[k][0] + spec[k][1] * spec[k][1];
        spec[k][1] = 0.0;
    }
    fftw_execute(inverse.get());

    std::vector<double> acf(real.get(), real.get() + len);
    // FFTW's inverse is unnormalised, so the result is divided by len.
    const double scale = 1.0 / static_cast<double>(len);
    for (double& v : acf) v *= scale;
    const double zero = acf[0];
    // On silence the mean-free envelope is zero, acf[0] is 0, and the all-zero result is left as
    // it is.
    if (zero > 0.0) {
        for (double& v : acf) v /= zero;
    }
    return acf;
}

// Beats-per-bar phase whose beats carry the most low against high energy, when it stands out
// clearly (12 %) from the next; 0 otherwise.
std::uint32_t downbeat_shift(const Flux& flux, double first, double beat) {
    const double m = static_cast<double>(flux.novelty.size());
    const double pf = beat * kFrameRate;
    if (!(m > 0.0 && pf > 0.0)) return 0;
    // Converts the first beat back to a flux row by removing kFluxOffset, wrapped into one beat.
    const double start = wrap(first - kFluxOffset, beat) * kFrameRate;
    const double beats = std::trunc((m - start) / pf);
    // Needs at least 16 beats, which is four per phase. The negated test also rejects NaN.
    if (!(beats >= 16.0)) return 0;

    std::vector<std::size_t> kept;
    const auto count = core::saturate_i64(beats);
    for (std::int64_t k = 0; k < count; ++k) {
        const double at = std::round(static_cast<double>(k) * pf + start);
        if (at >= 0.0 && at < m) kept.push_back(static_cast<std::size_t>(at));
    }

    std::array<double, 4> score{};
    for (std::size_t p = 0; p < 4; ++p) {
        double low = 0.0, high = 0.0;
        std::size_t used = 0;
        // Phase p scores beats p, p + 4, p + 8 and so on.
        for (std::size_t i = p; i < kept.size(); i += 4) {
            low += static_cast<double>(flux.low[kept[i]]);
            high += static_cast<double>(flux.high[kept[i]]);
            ++used;
        }
        if (used < 4) return 0;
        const double low_mean = low / static_cast<double>(used);
        const double high_mean = high / static_cast<double>(used);
        // A phase whose high band is zero scores 0, not infinity.
        score[p] = high_mean > 0.0 ? low_mean / high_mean : 0.0;
    }

    // Highest score first; equal scores keep their order.
    std::array<std::uint32_t, 4> order{0, 1, 2, 3};
    // A stable insertion sort, descending.
    for (std::size_t i = 1; i < 4; ++i) {
        for (std::size_t j = i; j > 0 && score[order[j - 1]] < score[order[j]]; --j) {
            std::swap(order[j - 1], order[j]);
        }
    }
    const double best = score[order[0]];
    const double second = score[order[1]];
    // Scores of 1.5 and 1.3 give a ratio of 1.154 and choose the best phase. Scores of 1.5 and 1.4
    // give 1.071 and yield 0.
    if (second > 0.0 && best / second >= 1.12) return order[0];
    return 0;
}

// Spread of the tempo between eight sections, each searched on its own near the song's tempo.
double tempo_stability(const std::vector<float>& onset, double tempo) {
    const std::size_t n = onset.size();
    // Shorter envelopes give 0, the same value as "not measured".
    if (n < 6896) return 0.0;
    // Frames left over after eight equal sections are ignored.
    const std::size_t len = n / 8;
    std::vector<double> tempos;
    for (std::size_t s = 0; s < 8; ++s) {
        const std::span<const float> section(onset.data() + s * len, len);
        // 61 tempos within ±6 % of `tempo`, each tried at 24 phases across one period.
        const double lo = 0.94 * tempo;
        const double span = 1.06 * tempo - lo;
        Best best;
        double best_bpm = 0.0;
        for (int i = 0; i <= 60; ++i) {
            const double b = (static_cast<double>(i) * span) / 60.0 + lo;
            const double period = kTempoToPeriod / b;
            // A tempo must fit six periods in the section; if none does, best_bpm stays 0 and the
            // section is not counted.
            if (6.0 * period > static_cast<double>(len)) continue;
            double candidate = kNoBest;
            for (int k = 0; k < 24; ++k) {
                const double s_k = comb_score(section, period, (period * k) / 24.0);
                if (s_k > candidate) candidate = s_k;
            }
            if (candidate > best.score) {
                best.score = candidate;
                best_bpm = b;
            }
        }
        if (best_bpm > 0.0) tempos.push_back(best_bpm);
    }
    // Fewer than five measured sections of eight give 0.
    if (tempos.size() < 5) return 0.0;

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t h = v.size() / 2;
        return v.size() % 2 == 1 ? v[h] : (v[h - 1] + v[h]) / 2.0;
    };
    const double med = median(tempos);
    std::vector<double> dev;
    for (double t : tempos) dev.push_back(std::fabs(t - med));
    // This is the median absolute deviation × 1.4826, rounded to hundredths. For example, 118,
    // 119, 120, 121, 122 give deviations 0, 1, 1, 2, 2, whose median is 1, so the result is 1.48.
    return round_to(median(dev) * 1.4826, 100.0);
}

}  // namespace

std::vector<float> onset_envelope(const std::vector<float>& novelty) {
    const std::size_t n = novelty.size();
    std::vector<float> onset(n);
    for (std::size_t t = 0; t < n; ++t) {
        // The window t − 15 … t + 15 is clipped at both ends.
        const std::size_t lo = t >= 15 ? t - 15 : 0;
        const std::size_t hi = std::min(n - 1, t + 15);
        float sum = 0.0f;
        for (std::size_t i = lo; i <= hi; ++i) sum += novelty[i];
        const float d = novelty[t] - sum / 31.0f;
        onset[t] = d > 0.0f ? d : 0.0f;
    }
    float peak = 0.0f;
    for (float v : onset) {
        if (v > peak) peak = v;
    }
    // An envelope with no positive value is returned unscaled, all zeros.
    if (peak > 0.0f) {
        for (float& v : onset) v /= peak;
    }
    return onset;
}

double comb_score(std::span<const float> envelope, double period, double phase) {
    const double n = static_cast<double>(envelope.size());
    // q counts periods from `phase` to the last index. For n = 100, period 10, phase 3: q = 9.6,
    // so 10 points are used, at 3, 13, … 93.
    const double q = ((n - 1.0) - phase) / period;
    // Rejects a zero or NaN period and a phase at or past the last index.
    if (!(std::isfinite(q) && q > 0.0)) return 0.0;
    const auto steps = core::saturate_i64(std::ceil(q));
    double sum = 0.0;
    std::size_t count = 0;
    for (std::int64_t j = 0; j < steps; ++j) {
        const double at = std::round(static_cast<double>(j) * period + phase);
        // Rounding can land just outside the envelope, and such points are skipped.
        if (!(at >= 0.0) || at >= n) continue;
        sum += static_cast<double>(envelope[static_cast<std::size_t>(at)]);
        ++count;
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

std::optional<TempoEstimate> detect_mono(std::span<const float> samples) {
    if (samples.size() < kMinSamples) return std::nullopt;

    std::optional<Flux> flux = spectral_flux(samples);
    if (!flux) return std::nullopt;
    const std::size_t n = flux->novelty.size();
    const std::vector<float> onset = onset_envelope(flux->novelty);
    const std::span<const float> envelope(onset);
    const auto acf = autocorrelation(onset);
    if (!acf) return std::nullopt;

    // First tempo: autocorrelation under a log-normal preference around 120 BPM (0.9 octave).
    const std::size_t last_lag = std::min<std::size_t>(n - 1, 86);
    std::vector<double> weighted;
    Best lag_best;
    for (std::size_t lag = 26; lag <= last_lag; ++lag) {
        // z is the distance from 120 BPM in octaves divided by 0.9. Lag 86 (60.1 BPM) gives z ≈
        // −1.11 and a weight of about 0.54; lag 43 gives a weight of about 1.
        const double z = std::log2(kTempoToPeriod / static_cast<double>(lag) / 120.0) / 0.9;
        const double s = std::exp(z * (z * -0.5)) * (*acf)[lag];
        // The index is into `weighted`, so the parabolic refinement uses weighted neighbours.
        lag_best.offer(s, weighted.size());
        weighted.push_back(s);
    }
    if (!lag_best.found()) return std::nullopt;
    const std::size_t best_lag = 26 + lag_best.index;
    const double lag = static_cast<double>(best_lag) + parabolic_offset(weighted, lag_best.index);
    const double bpm0 = kTempoToPeriod / lag;
    // Confidence comes from the raw, unweighted autocorrelation at the integer lag.
    const double confidence = std::clamp((*acf)[best_lag], 0.0, 1.0);

    // Tempo and phase together: combs over +-4 % of the first tempo, 48 phases each.
    double tempo = 0.0;
    double phase = 0.0;
    {
        const double lo = 0.96 * bpm0;
        const double span = 1.04 * bpm0 - lo;
        double best = kNoBest;
        // 161 tempos from 0.96 to 1.04 × bpm0, each with 48 phases across one period.
        for (int i = 0; i <= 160; ++i) {
            const double b = (static_cast<double>(i) * span) / 160.0 + lo;
            const double period = kTempoToPeriod / b;
            // Periods under 2 frames are skipped, and so are periods that do not fit four times in
            // the envelope. At 82 rows even 60 BPM (about 86 frames) does not fit.
            if (period < 2.0 || 4.0 * period > static_cast<double>(n)) continue;
            for (int k = 0; k < 48; ++k) {
                const double o = (period * k) / 48.0;
                const double s = comb_score(envelope, period, o);
                if (s > best) {
                    best = s;
                    tempo = b;
                    phase = o;
                }
            }
        }
        // `best` stays −∞ only when every tempo was skipped, which is how the call gives none when
        // no tempo fits.
        if (!std::isfinite(best)) return std::nullopt;
    }

    // Finer phase: 256 points across one phase step either side.
    {
        const double period = kTempoToPeriod / tempo;
        const double step = period / 48.0;
        const double lo = phase - step;
        // The step is 2 × step / 255, so 256 points run from phase − step to phase + step.
        const double d = ((step + phase) - lo) / 255.0;
        std::vector<double> scores(256);
        Best best;
        for (std::size_t i = 0; i < scores.size(); ++i) {
            const double p = static_cast<double>(i) * d + lo;
            // Wrapping keeps points before 0 inside [0, period).
            scores[i] = comb_score(envelope, period, wrap(p, period));
            best.offer(scores[i], i);
        }
        if (!best.found()) return std::nullopt;
        // The parabolic offset is in index units; multiplying by d turns it into flux frames.
        phase =
            (static_cast<double>(best.index) * d + lo) + parabolic_offset(scores, best.index) * d;
    }

    const double beat = 60.0 / tempo;
    // Converts the phase from frames to seconds, adds the window-centre offset, and wraps it into
    // the first beat.
    double first = wrap(phase / kFrameRate + kFluxOffset, beat);
    const std::uint32_t shift = downbeat_shift(*flux, first, beat);
    // Moves forward to the downbeat; the shift is 0 when none stood out.
    first += static_cast<double>(shift) * beat;

    TempoEstimate estimate;
    estimate.bpm = round_to(tempo, 100.0);
    estimate.first_beat = round_to(first, 10000.0);
    estimate.confidence = round_to(confidence, 1000.0);
    // Stability uses the unrounded tempo.
    estimate.stability = tempo_stability(onset, tempo);
    estimate.downbeat = shift;
    return estimate;
}

}  // namespace sonterra::tempo
