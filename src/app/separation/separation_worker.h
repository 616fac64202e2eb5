#pragma once

// The background thread "sonterra-separator": separates the songs queued in the library one
// at a time, lowest id first, and writes each song's six stems into a folder of the
// instruments directory that appears only when complete.
//
// Commands reach it through three things only: the wake-up channel, the progress record
// `Running` and the cancel flag.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/separation/running.h"
#include "audio/opus_write.h"
#include "core/channel.h"
#include "core/guarded.h"
#include "core/result.h"
#include "library/library.h"
#include "separation/separator.h"

namespace sonterra::app {

// What a job reports as it goes.
struct Progress {
    enum Stage { Decoding, Separating, Writing };

    std::string title;
    std::int64_t song_id = 0;
    float fraction = 0.0f;
    Stage stage = Decoding;

    static std::string_view text(Stage stage);
};

inline constexpr std::string_view kOnnxModelFile = "htdemucs_6s_fp16weights.onnx";
inline constexpr std::string_view kGgmlModelFile = "ggml-model-htdemucs-6s-f16.bin";

// Where the worker looks for a model, in order: SONTERRA_MODELS, the data directory's
// "models", the resource folder's "models", "models" and "../Resources/models" beside the
// executable, and "models" in the working directory.
std::vector<std::filesystem::path> model_dirs();

// Whether one of `dirs` holds a model file, without building an engine from it.
bool has_model(std::span<const std::filesystem::path> dirs);

// The engine for the first folder holding a model file (the ONNX graph before the ggml file
// in the same folder); null when none does.
std::unique_ptr<separation::Separator> find_engine(std::span<const std::filesystem::path> dirs);

// Removes what interrupted jobs left: entries named ".{}.partial". Errors are ignored.
void remove_staging_folders(const std::filesystem::path& instruments);

// The worker's means while it has an engine.
struct Queue {
    std::filesystem::path instruments;
    std::unique_ptr<separation::Separator> engine;
    audio::OpusSettings opus;  // 48 kHz, 160 kbit/s, complexity 10
    // Where the player keeps what it measures of a song's material: new stems are measured
    // there as a load would measure them, so that they play at once the first time. Empty:
    // nothing is measured.
    std::filesystem::path overviews;
};

enum class JobOutcome { Ready, Failed, Cancelled };

using ProgressSink = std::function<void(const Progress&)>;

// Separates one claimed song and records the outcome in its row. A library error stops the
// job (the song stays "running").
[[nodiscard]] Result<JobOutcome, library::db::Error> separate_one(library::Library& library,
                                                                  Queue& queue,
                                                                  const library::Song& song,
                                                                  const ProgressSink& progress,
                                                                  const std::atomic<bool>& cancel);

// The song's stem folder name: its sanitized "{artist} - {title}" (or title), numbered
// " (2)" ... " (999)" when another song has it or a folder of that name exists, else
// " ({id})".
[[nodiscard]] Result<std::string, library::db::Error> free_folder_name(
    library::Library& library, const library::Song& song, const std::filesystem::path& instruments);

// The thread's body: opens its own connection to `library_path`, then serves wake-ups until
// every sender is gone.
void run_separator(const std::filesystem::path& library_path,
                   const std::filesystem::path& instruments, const SharedRunning& running,
                   const CancelFlag& cancel, core::Receiver<Wake> wake,
                   const std::filesystem::path& overviews = {});

// Starts "sonterra-separator" on run_separator. The error is the system's text.
[[nodiscard]] Result<std::thread, std::string> spawn_separator(
    std::filesystem::path library_path, std::filesystem::path instruments, SharedRunning running,
    CancelFlag cancel, core::Receiver<Wake> wake, std::filesystem::path overviews = {});

}  // namespace sonterra::app
