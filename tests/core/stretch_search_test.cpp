/*
 * Checks StartSearch::best_start, which picks the start frame whose window best matches a
 * reference hop, against a slow reference written in this file. Window sizes come from
 * Stretch(rate).hop() and radius(). The first test runs the plain and screened methods at every
 * lane width over many signals, ranges and references, and requires the same start as the
 * reference. The second requires the screen to score only a few candidates on tonal input. The
 * third runs whole stretched renders through produce with each method and compares the hop starts
 * and the output bits.
 */
#include "core/stretch_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/stretch.h"

namespace sonterra::core {
namespace {

using Method = StartSearch::Method;
using Lanes = StartSearch::Lanes;

// Mono material for the search: sample t of a signal, t counted from the range's start.
struct Signal {
    const char* name;
    // Returns sample t. Noisy signals draw from the shared generator, so the same call order gives
    // the same material.
    std::function<float(std::size_t, std::mt19937&)> at;
};

// Sample t of a unit sine at hz, computed in double and then narrowed to float.
float sine(double hz, double rate, std::size_t t) {
    return static_cast<float>(
        std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(t) / rate));
}

std::vector<Signal> signals(double rate) {
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // The distribution is captured by copy and the lambda is mutable so that its state can
    // advance. Every signal below copies noise again through [=].
    auto noise = [uniform](std::mt19937& g) mutable { return uniform(g); };
    return {
        {"sine 440", [=](std::size_t t, std::mt19937&) { return 0.5f * sine(440.0, rate, t); }},
        {"sine 30", [=](std::size_t t, std::mt19937&) { return 0.8f * sine(30.0, rate, t); }},
        {"chord and noise",
         [=](std::size_t t, std::mt19937& g) mutable {
             return 0.3f * sine(110.0, rate, t) + 0.2f * sine(277.2, rate, t) +
                    0.1f * sine(1661.0, rate, t) + 0.05f * noise(g);
         }},
        {"white noise", [=](std::size_t, std::mt19937& g) mutable { return 0.5f * noise(g); }},
        {"noise bursts in silence",
         [=](std::size_t t, std::mt19937& g) mutable {
             // 700 samples of noise, then 1400 of silence: t in 0..699, 2100..2799 and so on is
             // noisy.
             return (t / 700) % 3 == 0 ? 0.7f * noise(g) : 0.0f;
         }},
        // Every window of a signal with a short period has exact twins: equal scores, where
        // the lowest must win.
        {"repeating noise",
         [pattern = std::vector<float>()](std::size_t t, std::mt19937& g) mutable {
             std::uniform_real_distribution<float> u(-0.5f, 0.5f);
             while (pattern.size() < 97) pattern.push_back(u(g));
             // pattern is an init-capture that persists across calls, filled once with 97 values
             // on the first call, so the signal has a period of 97 samples.
             return pattern[t % 97];
         }},
        {"constant", [](std::size_t, std::mt19937&) { return 0.25f; }},
        {"square 200",
         [=](std::size_t t, std::mt19937&) { return sine(200.0, rate, t) >= 0.0f ? 0.3f : -0.3f; }},
        {"clicks", [](std::size_t t, std::mt19937&) { return t % 1013 == 0 ? 1.0f : 0.0f; }},
        {"very quiet",
         [=](std::size_t t, std::mt19937& g) mutable {
             return 1e-7f * sine(523.0, rate, t) + 1e-9f * noise(g);
         }},
        {"denormal", [=](std::size_t t, std::mt19937&) { return 1e-39f * sine(523.0, rate, t); }},
        {"loud", [=](std::size_t, std::mt19937& g) mutable { return 3e5f * noise(g); }},
        {"huge", [=](std::size_t t, std::mt19937&) { return 1e25f * sine(80.0, rate, t); }},
        {"silence then attack",
         [=](std::size_t t, std::mt19937& g) mutable {
             return t < 2000 ? 0.0f : 0.6f * noise(g) + 0.3f * sine(90.0, rate, t);
         }},
        {"one NaN",
         [=](std::size_t t, std::mt19937&) {
             return t == 1500 ? std::numeric_limits<float>::quiet_NaN()
                              : 0.4f * sine(300.0, rate, t);
         }},
        {"one infinity",
         [=](std::size_t t, std::mt19937&) {
             return t == 1700 ? std::numeric_limits<float>::infinity()
                              : 0.4f * sine(300.0, rate, t);
         }},
    };
}

// The search written out one candidate at a time, as it was first made: each window's energy by a
// running f64 sum that starts afresh every 256 candidates (its first sum in four parts, NaN and
// infinity counted apart), each correlation an f32 sum in the order i = 0 .. hop - 1. Every faster
// form must choose what this chooses.
std::size_t reference_start(const float* y, const float* ref, std::size_t h, std::size_t lo,
                            std::size_t hi, std::size_t fallback) {
    // Widens to double before multiplying, so a float square never overflows here.
    auto square = [](float v) { return static_cast<double>(v) * v; };
    bool finite = true;
    // Covers every sample any candidate window reads, lo through hi + h - 1. A single non-finite
    // sample sends all energies down the counting path.
    for (std::size_t i = lo; i < hi + h; ++i) finite = finite && std::isfinite(y[i]);
    std::vector<double> energy(hi - lo + 1);
    // Candidates come in blocks of 256 that each start a fresh sum. For example, lo = 0 and hi =
    // 600 give blocks at 0..255, 256..511 and 512..600, so a running update drifts for at most 255
    // steps.
    for (std::size_t first = lo; first <= hi; first += 256) {
        const std::size_t last = std::min(hi, first + 255);
        double sum = 0.0;
        int nans = 0, infinities = 0;
        if (finite) {
            double part[4] = {};
            std::size_t i = 0;
            for (; i + 4 <= h; i += 4) {
                for (std::size_t k = 0; k < 4; ++k) part[k] += square(y[first + i + k]);
            }
            for (; i < h; ++i) part[0] += square(y[first + i]);
            // Four strided partial sums with the tail in part[0], joined pairwise. Double addition
            // is not associative, so this order fixes the exact bits.
            sum = (part[0] + part[1]) + (part[2] + part[3]);
        } else {
            for (std::size_t i = 0; i < h; ++i) {
                const float v = y[first + i];
                if (std::isnan(v)) {
                    ++nans;
                } else if (std::isinf(v)) {
                    ++infinities;
                } else {
                    sum += square(v);
                }
            }
        }
        for (std::size_t p = first;; ++p) {
            // NaN outranks infinity: a window holding both reads as NaN.
            energy[p - lo] = nans > 0         ? std::numeric_limits<double>::quiet_NaN()
                             : infinities > 0 ? std::numeric_limits<double>::infinity()
                                              : sum;
            if (p == last) break;
            if (finite) {
                // Slides the window by one: adds the sample entering at p + h and subtracts the
                // one leaving at p.
                sum += square(y[p + h]) - square(y[p]);
                continue;
            }
            // The entering sample counts with +1 and the leaving one with -1, so the NaN and
            // infinity counts fall back to zero once those samples leave the window.
            for (const auto& [v, sign] : {std::pair{y[p + h], 1}, std::pair{y[p], -1}}) {
                if (std::isnan(v)) {
                    nans += sign;
                } else if (std::isinf(v)) {
                    infinities += sign;
                } else {
                    sum += sign * square(v);
                }
            }
        }
    }
    // Any non-NaN score beats minus infinity. NaN never compares greater, so if every score is NaN
    // the fallback is returned.
    float best = -std::numeric_limits<float>::infinity();
    std::size_t chosen = fallback;
    for (std::size_t p = lo; p <= hi; ++p) {
        float num = 0.0f;
        for (std::size_t i = 0; i < h; ++i) num += y[p + i] * ref[i];
        const double e = energy[p - lo];
        // Energy at or below 1e-12 scores 0 instead of dividing. The square root is taken in float
        // after narrowing the energy.
        const float score = e <= 1e-12 ? 0.0f : num / std::sqrt(static_cast<float>(e));
        // Strict greater-than keeps the earliest of equal scores, which is how the lowest start
        // wins among exact twins.
        if (score > best) {
            best = score;
            chosen = p;
        }
    }
    return chosen;
}

// The screened search and the plain one, at every lane width, against the reference, on the sizes
// the stretcher uses at each rate: the same start for every signal, range and reference. The
// reference is, as in the stretcher, a window of the same material near the middle of the range,
// sometimes disturbed a little, sometimes silent.
TEST(StartSearch, EveryFormChoosesWhatTheReferenceChooses) {
    const std::uint32_t rates[] = {8000, 22050, 44100, 48000, 192000};
    const Lanes widths[] = {Lanes::Four, Lanes::Eight, Lanes::Sixteen};
    std::size_t searches = 0, scored = 0, candidates = 0;
    for (const std::uint32_t rate : rates) {
        const Stretch sizes(rate);
        const std::size_t h = sizes.hop();
        const std::size_t s = sizes.radius();
        // plain is set to Method::Plain explicitly, while screened keeps its default method.
        StartSearch plain(h, s);
        plain.method = Method::Plain;
        StartSearch screened(h, s);
        std::mt19937 rng(rate);
        for (Signal& signal : signals(rate)) {
            // hi is at most s + s + s = 3s, and candidate windows end by hi + h. The reference
            // reaches at most hi + h/3 + h, so every read stays inside y, with kPadding beyond.
            const std::size_t length = 4 * s + 3 * h + StartSearch::kPadding;
            std::vector<float> y(length);
            for (std::size_t t = 0; t < length; ++t) y[t] = signal.at(t, rng);
            for (int trial = 0; trial < 6; ++trial) {
                const std::size_t lo = rng() % (s + 1);
                const std::size_t hi = trial == 5 ? lo + 1 : lo + s + rng() % (s + 1);
                // lo lies in 0..s and hi in lo + s..lo + 2s, or lo + 1 on trial 5, which leaves
                // two candidates. The reference's start is shifted by h/3 and can lie past hi.
                const std::size_t from = lo + rng() % (hi - lo + 1) + h / 3;
                std::vector<float> ref(y.begin() + static_cast<std::ptrdiff_t>(from),
                                       y.begin() + static_cast<std::ptrdiff_t>(from + h));
                // Trial 2 scales the reference by 0.9 and adds noise proportional to each sample's
                // size.
                if (trial == 2) {
                    std::normal_distribution<float> jitter(0.0f, 0.01f);
                    for (float& v : ref) v = v * 0.9f + jitter(rng) * std::fabs(v);
                }
                // With a silent reference every finite-energy score is zero, so the first such
                // candidate wins.
                if (trial == 3) std::fill(ref.begin(), ref.end(), 0.0f);
                const std::size_t fallback = std::min(lo + s, hi);
                const std::size_t want = reference_start(y.data(), ref.data(), h, lo, hi, fallback);
                for (const Lanes lanes : widths) {
                    screened.lanes = lanes;
                    plain.lanes = lanes;
                    // The reference's choice must come out of both methods at every lane width.
                    ASSERT_EQ(plain.best_start(y.data(), ref.data(), lo, hi, fallback), want)
                        << rate << " Hz, " << signal.name << ", trial " << trial << ", lanes "
                        << static_cast<int>(lanes) << ", plain";
                    ASSERT_EQ(screened.best_start(y.data(), ref.data(), lo, hi, fallback), want)
                        << rate << " Hz, " << signal.name << ", trial " << trial << ", lanes "
                        << static_cast<int>(lanes) << ", range " << lo << ".." << hi;
                }
                ++searches;
                // last_scored reflects only the screened object's final call in the loop, the one
                // with Sixteen lanes.
                scored += screened.last_scored();
                candidates += hi - lo + 1;
            }
        }
    }
    // The screen has to do its work, not fall back on scoring everything.
    EXPECT_LT(static_cast<double>(scored), 0.25 * static_cast<double>(candidates))
        << searches << " searches";
}

// On music-like material, where the correlation has one clear peak, only a handful of
// candidates around it reach the kernel.
TEST(StartSearch, ScreenLeavesFewCandidatesOnTonalMaterial) {
    for (const std::uint32_t rate : {48000u, 192000u}) {
        const Stretch sizes(rate);
        const std::size_t h = sizes.hop();
        const std::size_t s = sizes.radius();
        std::vector<float> y(2 * s + 2 * h + StartSearch::kPadding);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (std::size_t t = 0; t < y.size(); ++t) {
            y[t] = 0.3f * sine(196.0, rate, t) + 0.2f * sine(311.1, rate, t) + 0.05f * noise(rng);
        }
        const std::vector<float> ref(y.begin() + static_cast<std::ptrdiff_t>(s + 17),
                                     y.begin() + static_cast<std::ptrdiff_t>(s + 17 + h));
        StartSearch search(h, s);
        // The reference was copied from s + 17, so an exact match must be found there among 0..2s.
        // Between 1 and 64 candidates may be scored.
        EXPECT_EQ(search.best_start(y.data(), ref.data(), 0, 2 * s, s), s + 17);
        EXPECT_LE(search.last_scored(), 64u) << rate;
        EXPECT_GT(search.last_scored(), 0u) << rate;
    }
}

// A whole stretched performance, screened and plain: every hop starts at the same frame and
// every output sample has the same bits, over several rates, speeds and block sizes.
TEST(StartSearch, StretchedOutputIsTheSameWithEitherSearch) {
    struct Case {
        std::uint32_t rate;
        double speed;
        std::size_t block;
    };
    const Case cases[] = {
        {48000, 0.5, 512}, {48000, 0.8, 64},   {44100, 0.75, 441},  {48000, 0.93, 1024},
        {96000, 0.6, 256}, {192000, 0.8, 512}, {192000, 0.5, 4096}, {22050, 0.7, 300},
    };
    for (const Case& c : cases) {
        Source source;
        source.is_stems = false;
        source.rate = c.rate;
        const std::size_t frames = c.rate * 3;
        // Three seconds of interleaved stereo frames, two floats each.
        source.original.resize(frames * 2);
        std::mt19937 rng(c.rate + c.block);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (std::size_t f = 0; f < frames; ++f) {
            const double t = static_cast<double>(f) / c.rate;
            // A noise burst in the first 0.05 s of every half second, opposite in sign on the
            // right channel.
            const float beat = std::fmod(t, 0.5) < 0.05 ? noise(rng) * 0.6f : 0.0f;
            const float swell =
                static_cast<float>(0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * t));
            // Some silence, a tone, a chord under drum-like bursts.
            const float tone =
                t < 0.7   ? 0.0f
                : t < 1.5 ? 0.5f * sine(220.0, c.rate, f)
                          : swell * (0.3f * sine(146.8, c.rate, f) + 0.2f * sine(369.9, c.rate, f));
            source.original[2 * f] = tone + beat;
            source.original[2 * f + 1] = 0.8f * tone - beat;
        }
        Mixer mixer;
        mixer.master = 1.0f;
        mixer.match_gain = 1.0f;

        std::vector<std::vector<float>> outputs;
        std::vector<std::vector<std::uint64_t>> starts;
        // Plain runs first, so index 0 holds plain results and index 1 screened ones.
        for (const Method method : {Method::Plain, Method::Screened}) {
            Transport transport;
            transport.length = frames;
            transport.playing = true;
            Stretch stretch(c.rate);
            stretch.search().method = method;
            stretch.reset();
            // With bypass off and speed below 1, the stretcher does the work whose hop starts are
            // recorded.
            stretch.bypass = false;
            stretch.speed = c.speed;
            std::vector<float> out, block(c.block * 2);
            std::vector<std::uint64_t> hop_starts;
            // Blocks are produced until produce leaves transport.playing false.
            while (transport.playing) {
                produce(block, mixer, source, transport, stretch);
                out.insert(out.end(), block.begin(), block.end());
                // A start is recorded only when it differs from the previous one, so a start
                // repeated over several blocks counts once.
                if (hop_starts.empty() || hop_starts.back() != stretch.last_start()) {
                    hop_starts.push_back(stretch.last_start());
                }
            }
            outputs.push_back(std::move(out));
            starts.push_back(std::move(hop_starts));
        }
        const std::string label = std::to_string(c.rate) + " Hz, speed " + std::to_string(c.speed) +
                                  ", blocks of " + std::to_string(c.block);
        // More than 100 distinct starts shows that many hops were really searched.
        EXPECT_GT(starts[0].size(), 100u) << label;
        EXPECT_EQ(starts[1], starts[0]) << label;
        ASSERT_EQ(outputs[1].size(), outputs[0].size()) << label;
        // Compares raw bytes so that any single-bit difference fails.
        EXPECT_EQ(
            std::memcmp(outputs[1].data(), outputs[0].data(), outputs[0].size() * sizeof(float)), 0)
            << label;
    }
}

}  // namespace
}  // namespace sonterra::core
