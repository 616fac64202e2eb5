#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace sonterra {

// A file compiled into the program.
struct EmbeddedFile {
    std::string_view path;   // relative to the folder it was embedded from
    std::string_view bytes;  // lives as long as the program
};

}  // namespace sonterra
