#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/loudness.h"
#include "core/result.h"
#include "player/player.h"
#include "player/shared.h"

// The thread "sonterra-player": it owns the engine for the whole process and serves load,
// facts and close requests one at a time.
namespace sonterra::player {

// What to load.
struct Sources {
    std::filesystem::path folder;                   // the song's stem folder
    std::optional<std::filesystem::path> original;  // the user's recording
    bool player_mode = false;                       // the original only, never the stems
    // False for a song that was never separated: its `folder` is then the instruments
    // directory itself, where neither stems nor an original of this song are looked for.
    bool has_folder = true;
    // Where the overviews of what loads of this song measured are kept, and the song's id
    // that names them; an empty folder keeps none.
    std::filesystem::path overviews;
    std::int64_t song = 0;
};

// The description of what was loaded.
struct LoadedFacts {
    std::optional<core::Loudness> loudness;
    std::vector<float> waveform;
    std::uint64_t frames = 0;
    double duration_seconds = 0.0;
    std::uint32_t sample_rate = 48000;
    bool stems = false;  // the six stems were loaded, not the original
    // The load took the song over from the moment it was heard, and it was playing then.
    bool resume = false;
};

// Why the stems of a song cannot be played.
struct StemError {
    enum class Kind { NoFolder, Missing, Decode, Lengths };
    Kind kind;
    std::string key;     // Missing, Decode
    std::string detail;  // the folder, the file, or the reader's error
    std::array<std::uint64_t, core::kInstrumentCount> lengths{};  // Lengths
    std::string text() const;
};

struct PlayerCommand {
    struct Load {
        // A failed load leaves the player empty; what the page is told of it is app/'s.
        core::Sender<Result<LoadedFacts, PlayerError>> reply;
        Sources sources;
        // The song loaded now plays on until the new material can go on from the moment it
        // is heard, and the new one starts there (the same song switched to its stems).
        bool continuing = false;
    };
    struct Facts {
        core::Sender<std::optional<LoadedFacts>> reply;
    };
    struct Close {};
    std::variant<Load, Facts, Close> request;
};

// The six stem files of a stem folder, in instrument order.
std::vector<std::filesystem::path> stem_files(const std::filesystem::path& folder);

// Where the six stems of `folder` are: stems/htdemucs_6s, then every other folder under
// stems in a stable order, then the folder itself. None when no candidate holds all six.
std::optional<std::filesystem::path> find_stem_folder(const std::filesystem::path& folder);

// Decodes the six stems of `folder` (reporting progress in `shared` when given), all of one
// length, measured as they arrive.
[[nodiscard]] Result<Material, StemError> decode_stems(const std::filesystem::path& folder,
                                                       Shared* shared);

// The thread body: makes the shared state, hands its Controls over `controls`, then serves
// `requests` until every sender is gone. `device` is the output device to open.
void spawn_player(core::Sender<Controls> controls, core::Receiver<PlayerCommand> requests,
                  std::string device = std::string(output::kDefaultDevice));

}  // namespace sonterra::player
