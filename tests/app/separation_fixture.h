#pragma once

// Songs, models and folders for the separation worker and its commands, made at test time.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "library/library.h"
#include "support/library_access.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_graphs.h"

namespace sonterra::test {

inline void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("could not run: " + command);
}

// A stereo WAV of two tones, `seconds` long at `rate` Hz, written by sox.
inline void make_song(const std::filesystem::path& path, double seconds, int rate = 44100) {
    run("sox -R -n -r " + std::to_string(rate) + " -c 2 -b 16 '" + path.string() + "' synth " +
        std::to_string(seconds) + " sine 220 sine 330 vol 0.5 2>/dev/null");
}

// A row of `songs`; gives its id.
inline std::int64_t add_song(library::Library& library, const std::string& path,
                             std::optional<std::string> artist, const std::string& title,
                             const std::string& state = "queued",
                             std::optional<std::string> folder = std::nullopt) {
    auto added = test::execute(
        library,
        "INSERT INTO songs (original_path, fingerprint, artist, title, added_at, "
        "separation_state, folder) VALUES (?1, 'fp', ?2, ?3, datetime('now'), ?4, ?5)",
        {path, artist, title, state, folder});
    if (!added) throw std::runtime_error(added.error().text());
    return test::connection(library).last_insert_rowid();
}

// Waits up to `seconds` for `done`; true when it came.
inline bool wait_until(const std::function<bool()>& done, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

}  // namespace sonterra::test
