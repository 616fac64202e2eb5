#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program's command line, read the GNU way: `--help` and `--version` answer and end the
// process before anything starts; every other argument names a file to open.
namespace sonterra::app {

struct CommandLine {
    enum class Action {
        Start,    // open `files` (possibly none) in the window
        Help,     // print the usage and end with status 0
        Version,  // print the version and end with status 0
        Misuse,   // say `complaint` on standard error and end with status 2
    };
    Action action = Action::Start;
    std::vector<std::string> files;  // as typed, in order
    std::string complaint;           // Misuse: what is wrong, without the program's name
};

// `argv` with the program's own path first. Options may stand anywhere before a "--", and a
// long option may be shortened to any prefix that names only it; the first option decides.
// After "--", and for "-" alone, every argument is a file.
CommandLine read_command_line(const std::vector<std::string>& argv);

// What --help prints; `program` as the user typed it.
std::string usage_text(std::string_view program);

// What --version prints.
std::string version_text();

// Why a file named on the command line cannot be opened, when it cannot: it does not exist (or
// cannot be read), or it is a folder or something else than a regular file. A relative name is
// taken from `base`.
std::optional<std::string> why_not_opened(const std::string& name,
                                          const std::filesystem::path& base);

// The arguments the window shell carries (to a running instance, too): the program's path,
// then the files. A name that starts with "-" is written "./name", the same file, so that no
// later reader takes it for an option.
std::vector<std::string> shell_arguments(const std::string& program,
                                         const std::vector<std::string>& files);

// Answers what does not need the window: prints the usage, the version or the misuse and gives
// the status to end with; for a start, prints one line for every file that will not be
// opened and gives none.
std::optional<int> answer_command_line(const CommandLine& command, std::string_view program,
                                       const std::filesystem::path& base, std::FILE* out,
                                       std::FILE* err);

}  // namespace sonterra::app
