// M3U lists as they are imported: their text checked as UTF-8 and split into entries, each
// named from its title line or its path. Fingerprinting opens the files the entries name and is
// left out: a fuzzer must not read whatever path it makes up.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/import/m3u_import.h"
#include "core/utf8.h"
#include "fuzz_support.h"
#include "library/naming.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonterra;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!core::is_valid_utf8(text)) return 0;  // refused whole, as the import refuses it
    const std::filesystem::path folder = "/lists";
    const auto lines = app::parse_list(text);
    if (!lines) return 0;  // a line no path can be: refused whole
    for (const app::ListLine& line : *lines) {
        fuzz::require(!line.path.empty(), "an entry has a path");
        fuzz::require(line.path.find('\n') == std::string::npos, "an entry is one line");
        fuzz::require(!line.path.starts_with('#'), "comments are not entries");
        const std::filesystem::path resolved =
            line.path.starts_with('/') ? std::filesystem::path(line.path) : folder / line.path;
        const library::InferredName name =
            line.title ? library::naming::parse(*line.title) : library::naming::from_path(resolved);
        fuzz::require(core::is_valid_utf8(name.title), "titles are UTF-8");
        fuzz::require(!name.artist || core::is_valid_utf8(*name.artist), "artists are UTF-8");
    }
    return 0;
}
