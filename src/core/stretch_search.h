#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sonterra::core {

// Where the stretcher's next synthesis frame starts. Of the candidate windows y[p .. p + hop - 1]
// for lo <= p <= hi, the chosen one has the greatest score
//     sum(y[p + i] * ref[i]) / sqrt(sum(y[p + i]^2))      (i = 0 .. hop - 1),
// 0 for a window whose energy is at most 1e-12; the sum of products is taken in f32 in the order
// i = 0 .. hop - 1, the energies in f64. Only a strictly greater score replaces the choice, so the
// lowest of equal scores wins; when every score is NaN the fallback is chosen.
//
// Built for one hop and radius when a song is loaded (FFT plans and every buffer are made then);
// best_start allocates nothing and takes no lock, so it is safe on the audio thread.
class StartSearch {
  public:
    // Plain scores every candidate with the f32 kernel. Screened first bounds every score from a
    // correlation over the whole range by FFT in f64, with a strict bound on how far the f32
    // kernel can stray from it, and runs the kernel only on the candidates whose upper bound
    // reaches the best lower bound: it chooses what Plain chooses, for a fraction of the work.
    enum class Method { Plain, Screened };
    // Vector width of the f32 kernel. Every lane sums its candidate in the plain order, so all
    // widths give the same scores.
    enum class Lanes { Four = 4, Eight = 8, Sixteen = 16 };

    // Floats the kernel may read past y[hi + hop - 1]; their values never count.
    static constexpr std::size_t kPadding = 16;

    StartSearch(std::size_t hop, std::size_t radius);
    ~StartSearch();
    StartSearch(StartSearch&&) noexcept;
    StartSearch& operator=(StartSearch&&) noexcept;

    // The widest lanes this processor runs.
    static Lanes widest() noexcept;

    // The chosen start in [lo, hi] (hi - lo <= 2 * radius). `y` is readable up to
    // y[hi + hop - 1 + kPadding]; `ref` holds hop samples.
    std::size_t best_start(const float* y, const float* ref, std::size_t lo, std::size_t hi,
                           std::size_t fallback) noexcept;

    Method method = Method::Screened;
    Lanes lanes = widest();

    // Candidates the f32 kernel scored in the last search (all of them on the plain path).
    std::size_t last_scored() const noexcept { return last_scored_; }

  private:
    struct Fft;

    std::size_t plain(const float* y, const float* ref, std::size_t lo, std::size_t hi,
                      std::size_t fallback) noexcept;
    std::size_t screened(const float* y, const float* ref, std::size_t lo, std::size_t hi,
                         std::size_t fallback) noexcept;

    std::size_t hop_ = 0;
    std::size_t radius_ = 0;
    std::vector<double> energy_;            // energy of each candidate window, energy_[p - lo]
    std::vector<double> centre_;            // screen: each candidate's approximate score
    std::vector<double> reach_;             // screen: how far its f32 score can lie from it
    std::vector<std::uint32_t> survivors_;  // screen: candidates left to score, p - lo
    std::unique_ptr<Fft> fft_;
    Lanes supported_ = widest();
    std::size_t last_scored_ = 0;
};

}  // namespace sonterra::core
