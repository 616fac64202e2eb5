/*
 * Picks the output configuration to drive for material at a given rate. Only 32-bit float
 * configurations are kept: the stereo ones, or, when there are none, the wider ones ordered
 * narrowest first. The rate is then chosen in three tries: the source rate, then the default rate
 * of the device's preferred configuration, then the highest maximum rate among the kept ones. A
 * device with nothing kept yields NoUsableOutput carrying the rate as searched.
 */
#include "player/stream.h"

#include <optional>

namespace sonterra::player {

using output::OutputConfigRange;
using output::SampleFormat;
using output::StreamConfig;

std::string NoUsableOutput::text() const {
    return "this device offers no stereo output this build can drive (the library is " +
           std::to_string(source_rate) + " Hz)";
}

Result<StreamConfig, NoUsableOutput> choose_output(const output::DeviceDescription& device,
                                                   std::uint32_t source_rate) {
    // A zero rate becomes 1 both for the search and for the error, so NoUsableOutput never reports
    // 0.
    const std::uint32_t r = source_rate == 0 ? 1 : source_rate;

    std::vector<OutputConfigRange> kept;
    for (const auto& c : device.configurations)
        if (c.format == SampleFormat::F32 && c.channels == 2) kept.push_back(c);
    if (kept.empty()) {
        for (const auto& c : device.configurations)
            if (c.format == SampleFormat::F32 && c.channels >= 3) kept.push_back(c);
        // Stable, so configurations of equal width keep the device's order; with 6- and 4-channel
        // ranges, the 4-channel ones are tried first.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const OutputConfigRange& a, const OutputConfigRange& b) {
                             return a.channels < b.channels;
                         });
    }
    if (kept.empty()) return fail(NoUsableOutput{r});

    // The first kept range holding the rate wins, so stereo, or else the narrowest, comes before
    // wider ranges of the same rate.
    const auto first_holding = [&](std::uint32_t rate) -> std::optional<StreamConfig> {
        for (const auto& c : kept)
            if (c.contains(rate)) return StreamConfig{c.channels, rate};
        return std::nullopt;
    };
    if (auto chosen = first_holding(r)) return *chosen;
    if (device.preferred) {
        if (auto chosen = first_holding(output::default_rate(*device.preferred))) return *chosen;
    }
    // Last resort: the range with the highest max_rate, at that rate; on a tie max_element returns
    // the first such range.
    const auto highest = std::max_element(
        kept.begin(), kept.end(), [](const OutputConfigRange& a, const OutputConfigRange& b) {
            return a.max_rate < b.max_rate;
        });
    return StreamConfig{highest->channels, highest->max_rate};
}

}  // namespace sonterra::player
