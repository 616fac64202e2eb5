#pragma once

#include <filesystem>
#include <string>

#include "core/instrument.h"

namespace sonterra::audio {

// The stem file of `instrument` inside a song's folder: "{key}.opus".
std::string stem_file_name(core::Instrument instrument);

struct Song {
    // Whether `folder` holds a complete stem set: for every instrument, in
    // order, its stem file names a regular file (symbolic links followed).
    // Stops at the first one missing.
    static bool locate(const std::filesystem::path& folder);
};

}  // namespace sonterra::audio
