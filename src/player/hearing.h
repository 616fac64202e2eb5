#pragma once

// What the listener hears lags what the audio callback renders by what the device still holds:
// a few blocks, or half a second once the output has grown its buffer on a busy machine. The
// position, the meter and the count-in the page shows, and the end of a song, are published
// for a block only once the device plays it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace sonterra::player {

// What is published of one block once it sounds.
struct Heard {
    std::uint64_t position = 0;  // at the block's end, in source frames
    float peak = 0.0f;
    std::uint32_t countin_left = 0;
    bool countin_running = false;
    bool end = false;  // the song ended in this block
};

// The blocks written to the device and not yet heard, oldest first. The audio thread's own:
// fixed storage, no lock, no allocation.
class Hearing {
  public:
    static constexpr std::size_t kBlocks = 256;

    // A block of `frames` device frames, rendered now, that the device will play after the
    // `queued` frames it holds. Hands `publish` what each block that has begun to sound by then
    // leaves, oldest first: with nothing queued, this block's at once. A block that does not fit
    // pushes the oldest out, published.
    template <class Publish>
    void push(std::uint32_t frames, std::uint64_t queued, const Heard& heard,
              Publish&& publish) noexcept {
        if (count_ == kBlocks) pop(publish);
        blocks_[(first_ + count_) % kBlocks] = Block{frames, heard};
        ++count_;
        total_ += frames;
        // The device holds `queued` frames and then this block: the oldest block has begun to
        // sound when the blocks held make up at least that much.
        const std::uint64_t held = queued + frames;
        while (count_ > 0 && total_ >= held) pop(publish);
    }

    // Drops every block still to be heard without publishing it: a seek made it stale.
    void forget() noexcept {
        count_ = 0;
        total_ = 0;
    }

  private:
    struct Block {
        std::uint32_t frames = 0;
        Heard heard;
    };

    template <class Publish>
    void pop(Publish& publish) noexcept {
        const Block block = blocks_[first_];
        first_ = (first_ + 1) % kBlocks;
        --count_;
        total_ -= block.frames;
        publish(block.heard);
    }

    std::array<Block, kBlocks> blocks_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace sonterra::player
