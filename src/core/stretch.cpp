/*
 * Stretches rendered source material in time without changing pitch, by overlap-adding
 * Hann-windowed frames whose starts are searched for the best match with the previous frame's
 * tail. produce drives it: it copies out the last hop, asks synthesise for the next one, and calls
 * refill for more input only when synthesise cannot proceed. Input, its mono mix and each frame's
 * source position shift together, so the same index means the same frame in all three.
 */
#include "core/stretch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/numeric.h"

namespace sonterra::core {

namespace {

// 40 ms, at least 8 frames, made even so that two halves overlap exactly.
std::size_t frame_length_for(std::uint32_t rate) {
    // Example: at 44100 Hz, 0.04 * 44100 = 1764 frames, already even, so the hop is 882; at rate 1
    // the floor of 8 applies.
    const auto n = static_cast<std::size_t>(std::max<std::uint64_t>(8, round_u64(0.04 * rate)));
    return n - n % 2;
}

// 10 ms, at least one frame.
std::size_t radius_for(std::uint32_t rate) {
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, round_u64(0.01 * rate)));
}

}  // namespace

Stretch::Stretch(std::uint32_t rate)
    : frame_(frame_length_for(rate)),
      hop_(frame_ / 2),
      radius_(radius_for(rate)),
      capacity_(4 * frame_ + 8 * radius_),
      search_(hop_, radius_) {
    // Periodic Hann: window_[j] + window_[hop_ + j] is 1 for every j, so the two overlapping
    // halves added in synthesise keep a steady level.
    window_.resize(frame_);
    for (std::size_t i = 0; i < frame_; ++i) {
        window_[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                 static_cast<double>(frame_)));
    }
    input_.assign(capacity_ * 2, 0.0f);
    // The padding lets the search's vector kernels read whole vectors past the last candidate.
    mono_.assign(capacity_ + StartSearch::kPadding, 0.0f);
    positions_.assign(capacity_, 0);
    tail_.assign(hop_ * 2, 0.0f);
    reference_.assign(hop_, 0.0f);
    out_.assign(hop_ * 2, 0.0f);
    scratch_.assign(capacity_ * 2, 0.0f);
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
    // The largest start whose whole frame lies inside the filled input; synthesise calls this only
    // when m + frame_ + radius_ < filled_, so hi is normally m + radius_.
    const std::size_t last = filled_ - frame_ - 1;
    const std::size_t lo = m > radius_ ? m - radius_ : 0;
    const std::size_t hi = std::min(m + radius_, last);
    if (hi <= lo) return std::min(lo, last);
    // The unshifted start, clipped to the range, is what the search returns when no candidate
    // scores above negative infinity.
    return search_.best_start(mono_.data(), reference_.data(), lo, hi, std::min(m, hi));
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
    // The search may move the start up to radius_ frames past m, and that frame must still lie
    // wholly in the buffer.
    if (m64 + frame_ + radius_ >= filled_) return false;
    const auto m = static_cast<std::size_t>(m64);

    const std::size_t p = choose_start(m);
    const float* in = input_.data() + p * 2;
    // The new frame's rising half is added to the previous frame's falling half; right after a
    // reset tail_ is zero, so new material fades in.
    for (std::size_t j = 0; j < hop_; ++j) {
        out_[2 * j] = window_[j] * in[2 * j] + window_[hop_ + j] * tail_[2 * j];
        out_[2 * j + 1] = window_[j] * in[2 * j + 1] + window_[hop_ + j] * tail_[2 * j + 1];
    }
    // The second half becomes the next tail, and its mono copy becomes the reference the next
    // start search matches against.
    std::copy(in + hop_ * 2, in + frame_ * 2, tail_.begin());
    std::copy(mono_.begin() + static_cast<std::ptrdiff_t>(p + hop_),
              mono_.begin() + static_cast<std::ptrdiff_t>(p + frame_), reference_.begin());

    out_len_ = hop_;
    out_read_ = 0;
    // The reported position is taken at m, the analysis point, not at the searched start p.
    out_base_ = positions_[m];
    last_start_ = base_ + p;
    has_output_ = true;
    fresh_ = false;
    // Each output hop consumes hop_ * speed input frames: at speed 0.5 with a hop of 882, that is
    // 441.
    analysis_ += static_cast<double>(hop_) * speed;

    // Input behind the next search window can never be used again.
    const std::uint64_t reach = saturate_u64(std::floor(analysis_));
    // Example: base_ 0, analysis_ 1323, radius 441: k = 882, so 441 frames stay behind the next
    // analysis point.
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
    // Example at 44100 Hz: 512 output frames at speed 0.5 want 256 input frames, so target is 256
    // + 1764 + 882 = 2902, then capped by free capacity.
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
    // Each run carries its first source frame, so positions_ follows a loop seam or seek inside
    // one render.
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
    // Zero, whether from a full buffer or from render giving nothing, makes produce stop.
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
        // Rendering happens only when no hop can be made from buffered input; when it adds
        // nothing, the loop ends.
        if (!stretch.synthesise()) {
            if (stretch.refill(n - written, mixer, source, transport) == 0) break;
        }
        // Three rounds in a row with no emitted frames end the loop, so it cannot spin while new
        // input still yields no hop.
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
