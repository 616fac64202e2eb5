#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/commands/dispatcher.h"
#include "audio/import.h"
#include "core/result.h"
#include "library/library.h"
#include "tempo/detector.h"

// Measuring, showing, setting, previewing and resetting a song's tempo grid.
namespace sonterra::app {

// A song's stored tempo row as the page sees it; the confidence stays in the library.
struct TempoView {
    double bpm = 0.0;
    double first_beat = 0.0;
    std::uint32_t beats_per_bar = 4;
    std::optional<double> stability;
    bool manual = false;

    static TempoView of(const library::Tempo& tempo);
    Json to_json() const;
};

// Decodes a drums stem, turns it into the detector's input and measures it; none when the
// detector finds no pulse. Holds no lock and touches no shared state.
[[nodiscard]] Result<std::optional<tempo::TempoEstimate>, audio::ImportError> measure_drums(
    const std::filesystem::path& drums);

}  // namespace sonterra::app
