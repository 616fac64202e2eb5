#pragma once

#include <filesystem>
#include <string>

#include "app/paths.h"
#include "core/result.h"

namespace sonterra::app {

// Makes the data folder, open to its user alone (rwx------), or checks the one already there,
// and gives the folder to use; the error is the line that says why there is none.
//
// Where others can write beside it (the shared temporary directory), a folder standing there
// is used only when it is the user's own, a real folder and not a link, and others cannot
// write in it: anything else could be another user's, with a library, a log or a link of
// theirs inside. Without a home, such a folder gives way to a private one beside it: the same
// name followed by "-" and the user's id, which the next start finds again, or a fresh one
// when that is taken too. A folder that was named or lies in the data home is refused instead.
// In a folder others can write that keeps no one from moving what is not theirs (no sticky
// bit), nothing is safe.
//
// An own folder of the data home that others could read is closed to them; a named one is
// left as the user made it. The empty path (the working directory) is used as it is.
[[nodiscard]] Result<std::filesystem::path, std::string> make_data_folder(
    const DataDirChoice& choice);

}  // namespace sonterra::app
