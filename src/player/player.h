#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/decoded_audio.h"
#include "core/loudness.h"
#include "core/result.h"
#include "output/audio_output.h"
#include "player/decoding.h"
#include "player/overview.h"
#include "player/shared.h"
#include "player/stream_errors.h"

namespace sonterra::player {

// Why a load failed.
struct PlayerError {
    enum class Kind { Loading, MissingOriginal, AudioDevice, NothingLoaded };
    Kind kind;
    std::string detail;  // a decoding error's text, a path, or the device's text
    std::string text() const;
};

// Material for the engine: the six decoded stems in instrument order (same rate, same
// length), or one decoded original; with its measurements when they were taken while it was
// being decoded.
struct Material {
    bool is_stems = false;
    std::array<audio::DecodedAudio, core::kInstrumentCount> stems;
    audio::DecodedAudio original;
    std::optional<Measured> measured;
    // Where to keep the overview of what the load measured, and the stamps of the files it came
    // from as they were before they were read; nothing is kept without a place.
    std::filesystem::path keep;
    std::vector<FileStamp> stamps;
};

// The playback engine of the player thread: the output stream of the loaded song and the
// facts measured while loading it. Only the player thread touches it.
class Player {
  public:
    // `device` is the output device to open ("default" in the program).
    Player(Controls controls, std::string device = std::string(output::kDefaultDevice));
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Makes `material` the playing engine: measures it, resets the shared state, builds the
    // audio callback's state and starts a new stream. The old stream stops first.
    [[nodiscard]] Result<void, PlayerError> load_source(Material material);
    // Makes the material `decoding` decodes the playing engine, as it arrives: `known` says
    // what it is (the overview a load measured of the same files).
    [[nodiscard]] Result<void, PlayerError> load_arriving(std::unique_ptr<Decoding> decoding,
                                                          const Overview& known, bool stems);
    // Finds the song's original (the recorded path, else "original.*" in the song's folder
    // when it has one) and loads it: as it arrives when the overview kept at `overview` was
    // measured on that very file, else decoded whole first and its overview kept there.
    [[nodiscard]] Result<void, PlayerError> load_original(
        const std::optional<std::filesystem::path>& original,
        const std::optional<std::filesystem::path>& folder,
        const std::filesystem::path& overview = {});

    // While set, a load lets the song loaded now play on until the new material has arrived as
    // far as the song is heard, and the new one starts there, at the same moment of the song;
    // continued() then says whether the song was playing, for the caller to go on playing.
    void set_continuing(bool on) { continuing_ = on; }
    bool continued() const { return continued_; }

    // Stops the stream and forgets what the last load measured.
    void unload();

    bool loaded() const { return stream_.has_value(); }
    const std::optional<core::Loudness>& loudness() const { return loudness_; }
    const std::optional<std::vector<float>>& waveform() const { return waveform_; }
    std::uint32_t source_rate() const { return source_rate_; }

  private:
    struct Engine;
    // The stream of `engine`, which plays `frames` frames at `rate` of stems or an original;
    // `decoding` is what its material arrives from, if it still arrives.
    Result<void, PlayerError> start(std::shared_ptr<Engine> engine, std::uint64_t frames,
                                    std::uint32_t rate, bool stems,
                                    std::unique_ptr<Decoding> decoding);

    // Opens the stream of `engine` on the device, as described when a stream was last opened on
    // it (asking a device for all it offers takes a sound server tens of milliseconds); when
    // that no longer serves, the device is described afresh.
    Result<void, PlayerError> open_stream(const std::shared_ptr<Engine>& engine,
                                          std::uint32_t rate);

    Controls controls_;
    std::string device_;
    std::optional<output::DeviceDescription> described_;
    bool continuing_ = false;
    bool continued_ = false;
    std::optional<core::Loudness> loudness_;
    std::optional<std::vector<float>> waveform_;
    // Outlives the streams, so that it prints what they reported last.
    StreamErrorReporter stream_errors_;
    // Declared before the stream, so that the stream, whose callback reads it, goes first.
    std::unique_ptr<Decoding> decoding_;
    std::optional<output::OutputStream> stream_;
    std::uint32_t source_rate_ = 48000;
};

// The overview of `frames` frames of the plain sum of `tracks` (interleaved stereo, each at
// least `frames` long): 1000 peaks in 0..1, at most 65 frames read per point.
std::vector<float> waveform_of(std::uint64_t frames, std::span<const float* const> tracks);

// Integrated loudness of the plain sum of `tracks`, summed a block at a time.
std::optional<core::Loudness> loudness_of(std::uint64_t frames, std::uint32_t rate,
                                          std::span<const float* const> tracks);

// waveform_of and loudness_of taken as the tracks arrive: each call measures the frames that
// have come since the last one; once all `frames` have, the results are those of the two.
class Measure {
  public:
    Measure(std::uint64_t frames, std::uint32_t rate);

    // Every track is readable up to `ready` frames (at most `frames`), and the same as it will
    // be in the end.
    void advance(std::span<const float* const> tracks, std::uint64_t ready);

    std::uint64_t frames() const { return frames_; }
    // All `frames` measured.
    bool complete() const { return fed_ == frames_ && next_point_ == kWaveformPoints; }
    // Once complete.
    Measured result() const { return Measured{points_, meter_.integrated()}; }

  private:
    std::uint64_t frames_;
    std::uint64_t bucket_;
    std::size_t next_point_ = 0;
    std::uint64_t fed_ = 0;
    std::vector<float> points_;
    core::LoudnessMeter meter_;
    std::vector<float> sum_;
};

}  // namespace sonterra::player
