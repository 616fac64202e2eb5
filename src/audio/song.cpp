/*
 * Derives each instrument's stem file name from its key and accepts a song folder only when every
 * instrument's stem file is present.
 */
#include "audio/song.h"

#include "core/file.h"

namespace sonterra::audio {

std::string stem_file_name(core::Instrument instrument) {
    return std::string(instrument.key()) + ".opus";
}

bool Song::locate(const std::filesystem::path& folder) {
    for (const core::Instrument instrument : core::Instrument::ALL) {
        if (!core::is_regular_file(folder / stem_file_name(instrument))) return false;
    }
    return true;
}

}  // namespace sonterra::audio
