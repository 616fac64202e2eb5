#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/diag.h"
#include "library/db.h"
#include "player/player.h"

// The error codes commands answer with; the page maps each to a text of its catalogue.
namespace sonterra::app::code {

inline constexpr std::string_view kLibraryGone = "library-gone";
inline constexpr std::string_view kPlayerGone = "player-gone";
inline constexpr std::string_view kDbFailed = "db-failed";
inline constexpr std::string_view kSongMissing = "song-missing";
inline constexpr std::string_view kNotAFolder = "not-a-folder";
inline constexpr std::string_view kNoDrums = "no-drums";
inline constexpr std::string_view kNoPulse = "no-pulse";
inline constexpr std::string_view kWriteFailed = "write-failed";
inline constexpr std::string_view kReadFailed = "read-failed";
inline constexpr std::string_view kOpenFailed = "open-failed";
inline constexpr std::string_view kNoInstruments = "no-instruments";
inline constexpr std::string_view kNeedsAName = "needs-a-name";
// A saved list already has the name asked for.
inline constexpr std::string_view kNameTaken = "name-taken";
inline constexpr std::string_view kSeparationFailed = "separation-failed";
inline constexpr std::string_view kNoEngine = "no-engine";
inline constexpr std::string_view kSuperseded = "superseded";
// A load the player refused: the original is gone (a set list skips such a song), or anything
// else.
inline constexpr std::string_view kOriginalMissing = "original-missing";
inline constexpr std::string_view kLoadFailed = "load-failed";

// Every code above: the page must know each of them (a test holds its list against this one).
inline constexpr std::array kCodes = {
    kLibraryGone, kPlayerGone,       kDbFailed,   kSongMissing, kNotAFolder,    kNoDrums,
    kNoPulse,     kWriteFailed,      kReadFailed, kOpenFailed,  kNoInstruments, kNeedsAName,
    kNameTaken,   kSeparationFailed, kNoEngine,   kSuperseded,  kLoadFailed,    kOriginalMissing};

// A library error, logged, as the command's error.
inline std::string db_failed(const library::db::Error& e) {
    return core::falhou(kDbFailed, e.text());
}

// A load the player refused, logged, as the command's error.
inline std::string load_failed(const player::PlayerError& e) {
    if (e.kind == player::PlayerError::Kind::MissingOriginal) {
        core::relatar("original ausente: " + e.detail);
        return std::string(kOriginalMissing);
    }
    return core::falhou(kLoadFailed, e.text());
}

}  // namespace sonterra::app::code
