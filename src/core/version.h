#pragma once

#include <string_view>

// The program's version. The build writes it once, in project(), and everything that names a
// version (the binary, its log lines, the status check, the AppStream release) takes it here.
namespace sonterra::core {

#define SONTERRA_PROGRAM_AND_VERSION "Sonterra " SONTERRA_VERSION

inline constexpr std::string_view kVersion = SONTERRA_VERSION;

// "Sonterra {version}", as the log names the program.
inline constexpr std::string_view kProgramAndVersion = SONTERRA_PROGRAM_AND_VERSION;

}  // namespace sonterra::core
