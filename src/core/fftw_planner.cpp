/*
 * Hands out one process-wide mutex that serializes FFTW planning and plan destruction.
 */
#include "core/fftw_planner.h"

namespace sonterra::core {

std::mutex& fftw_planner_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace sonterra::core
