// Names taken from paths: any bytes a file or folder name may hold become an artist and a title,
// and a song's name becomes the name of its stem folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "fuzz_support.h"
#include "library/naming.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonterra;
    namespace naming = library::naming;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The first NUL, if any, splits the input into a path and the folder it was found under.
    const std::size_t nul = bytes.find('\0');
    const std::filesystem::path path(std::string(bytes.substr(0, nul)));
    std::optional<std::filesystem::path> root;
    if (nul != std::string_view::npos) root = std::string(bytes.substr(nul + 1));
    const library::InferredName inferred = naming::from_path(path, root);
    fuzz::require(core::is_valid_utf8(inferred.title), "a title from a path is UTF-8");
    fuzz::require(!inferred.artist || core::is_valid_utf8(*inferred.artist),
                  "an artist from a path is UTF-8");

    if (!core::is_valid_utf8(bytes)) return 0;  // song names in the library are UTF-8
    const library::InferredName parsed = naming::parse(bytes);
    fuzz::require(core::is_valid_utf8(parsed.title), "a parsed title is UTF-8");

    const std::string folder = naming::sanitize(bytes);
    fuzz::require(!folder.empty(), "a folder name is never empty");
    fuzz::require(folder.size() <= naming::kMaxFolderBytes, "a folder name fits its bytes");
    fuzz::require(folder.front() != '.' && folder.back() != '.', "no leading or trailing dot");
    fuzz::require(folder.find('/') == std::string::npos, "one path component");
    fuzz::require(folder.find('\0') == std::string::npos, "no NUL");
    fuzz::require(core::is_valid_utf8(folder), "a folder name is UTF-8");
    return 0;
}
