/*
 * Names each TempoError and checks a TempoGrid against its rules in a fixed order, so only the
 * first broken rule is reported.
 */
#include "core/tempo_grid.h"

#include <cmath>

namespace sonterra::core {

std::string_view name(TempoError e) {
    switch (e) {
        case TempoError::Bpm:
            return "Bpm";
        case TempoError::BeatsPerBar:
            return "BeatsPerBar";
        case TempoError::FirstBeat:
            return "FirstBeat";
    }
    return "";
}

std::optional<TempoError> TempoGrid::validate() const noexcept {
    // NaN fails both range comparisons, so only the isfinite test makes a NaN tempo report Bpm.
    if (!std::isfinite(bpm) || bpm < 20.0 || bpm > 400.0) return TempoError::Bpm;
    if (beats_per_bar == 0) return TempoError::BeatsPerBar;
    // -0.0 compares equal to 0 and passes.
    if (!std::isfinite(first_beat) || first_beat < 0.0) return TempoError::FirstBeat;
    return std::nullopt;
}

}  // namespace sonterra::core
