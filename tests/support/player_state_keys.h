#pragma once

#include <array>
#include <string_view>

namespace sonterra::test {

// The keys of the player_state answer, in the order the page receives them.
inline constexpr std::array<std::string_view, 37> kPlayerStateKeys = {"loaded",
                                                                      "playing",
                                                                      "position",
                                                                      "length",
                                                                      "position_seconds",
                                                                      "duration_seconds",
                                                                      "peak",
                                                                      "clip_samples",
                                                                      "has_instruments",
                                                                      "device_sample_rate",
                                                                      "resampling",
                                                                      "loading_done",
                                                                      "loading_total",
                                                                      "speed",
                                                                      "loop_a",
                                                                      "loop_b",
                                                                      "loop_on",
                                                                      "has_grid",
                                                                      "bpm",
                                                                      "first_beat",
                                                                      "beat_period",
                                                                      "metronome_on",
                                                                      "metronome_gain",
                                                                      "playlist_generation",
                                                                      "player_mode",
                                                                      "repeat_mode",
                                                                      "shuffle",
                                                                      "pinned",
                                                                      "ended",
                                                                      "countin_armed",
                                                                      "countin_running",
                                                                      "countin_left",
                                                                      "volume",
                                                                      "balance",
                                                                      "library_replaced",
                                                                      "waiting",
                                                                      "decoded"};

}  // namespace sonterra::test
