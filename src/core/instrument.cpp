/*
 * Maps instruments to their text keys and back through one array kept in the fixed instrument
 * order.
 */
#include "core/instrument.h"

namespace sonterra::core {

namespace {
// Indexed by index(), so the entries follow the enum's order.
constexpr std::array<std::string_view, kInstrumentCount> kKeys = {"vocals", "drums", "bass",
                                                                  "guitar", "piano", "other"};
}

std::string_view Instrument::key() const { return kKeys[value_]; }

std::optional<Instrument> Instrument::from_key(std::string_view text) {
    for (Instrument i : ALL) {
        if (kKeys[i.index()] == text) return i;
    }
    return std::nullopt;
}

}  // namespace sonterra::core
