#pragma once

// The engine for a ggml model file. No ggml runtime is built into this program: the engine
// checks its input like the others and then reports itself unavailable.

#include <filesystem>

#include "separation/separator.h"

namespace sonterra::separation {

class DemucsCpp final : public Separator {
  public:
    // Opens nothing.
    explicit DemucsCpp(std::filesystem::path model_path) : model_path_(std::move(model_path)) {}

    std::string_view name() const override { return "htdemucs_6s"; }
    [[nodiscard]] Result<void, SeparateError> available() const override;
    [[nodiscard]] Result<Stems, SeparateError> separate(std::span<const float> samples,
                                                        std::uint32_t rate,
                                                        const ProgressFn& progress) override;

    const std::filesystem::path& model_path() const { return model_path_; }

  private:
    std::filesystem::path model_path_;
};

}  // namespace sonterra::separation
