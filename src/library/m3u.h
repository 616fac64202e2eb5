#pragma once

// Writing a set list as an extended M3U file, the form other players read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sonterra::library::m3u {

// One entry of a written list.
struct Entry {
    std::optional<std::int64_t> seconds;  // none: unknown length, written as -1
    std::string path;
    std::optional<std::string> title;  // none: no #EXTINF line
};

// The text of the list: "#EXTM3U", then per entry an optional "#EXTINF:{seconds},{title}" line
// and the path line; every line ends in a line feed. A line feed or carriage return inside a
// title or path becomes a space, as any reader would otherwise split the entry there.
std::string write(std::span<const Entry> entries);

}  // namespace sonterra::library::m3u
