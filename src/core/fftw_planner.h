#pragma once

#include <mutex>

namespace sonterra::core {

// FFTW's planner (making and destroying plans, in single and double precision alike) is not
// thread-safe; executing a plan is. Whoever plans or destroys a plan holds this lock meanwhile,
// so that two components doing so on different threads never meet inside the planner.
std::mutex& fftw_planner_mutex();

}  // namespace sonterra::core
