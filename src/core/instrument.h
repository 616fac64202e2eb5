#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sonterra::core {

inline constexpr std::size_t kInstrumentCount = 6;

// One of the six stems. Their order is the order of every per-instrument array:
// mixer levels, mute and solo flags, stem files, separation results.
class Instrument {
  public:
    enum Value : std::uint8_t { Vocals = 0, Drums, Bass, Guitar, Piano, Other };

    constexpr Instrument(Value v) : value_(v) {}  // NOLINT: implicit on purpose

    static const std::array<Instrument, kInstrumentCount> ALL;

    // The instrument whose key is exactly `text` (case-sensitive, untrimmed).
    static std::optional<Instrument> from_key(std::string_view text);

    // Instrument at `i` (0..5) of the fixed order.
    static constexpr Instrument at(std::size_t i) { return Instrument(static_cast<Value>(i)); }

    constexpr std::size_t index() const { return value_; }
    constexpr Value value() const { return value_; }
    std::string_view key() const;

    friend constexpr bool operator==(Instrument a, Instrument b) { return a.value_ == b.value_; }

  private:
    Value value_;
};

inline constexpr std::array<Instrument, kInstrumentCount> Instrument::ALL = {
    Instrument::Vocals, Instrument::Drums, Instrument::Bass,
    Instrument::Guitar, Instrument::Piano, Instrument::Other};

// Channel key of the metronome in a saved mix; the metronome is not an instrument.
inline constexpr std::string_view kMetronomeKey = "metronome";

}  // namespace sonterra::core
