/*
 * Reads argv into a CommandLine and answers the options that end the process before the window
 * starts. read_command_line walks the arguments left to right and collects files. It hands each
 * argument starting with "--" to read_long_option, which matches a full name or a unique prefix
 * against kOptions. The first option, good or bad, is returned at once. answer_command_line then
 * prints help, version or the complaint and gives the exit status, or for a start warns about each
 * file why_not_opened rejects.
 */
#include "app/command_line.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "app/import/scan.h"
#include "app/paths.h"
#include "app/separation/separation_worker.h"
#include "core/file.h"
#include "core/version.h"

namespace sonterra::app {

namespace {

enum class Option { Help, Version };

struct OptionName {
    std::string_view name;
    Option option;
};

// An exact name wins at once, even when it is also a prefix of another option.
constexpr std::array<OptionName, 2> kOptions = {{
    {"help", Option::Help},
    {"version", Option::Version},
}};

// Only action and complaint are set; files stays empty because the process ends without starting.
CommandLine misuse(std::string complaint) {
    CommandLine command;
    command.action = CommandLine::Action::Misuse;
    command.complaint = std::move(complaint);
    return command;
}

// "--name" or "--name=value", with `name` any prefix of exactly one option.
CommandLine read_long_option(const std::string& argument) {
    // Drops the leading "--"; with no "=", find gives npos and the whole rest becomes the name.
    const std::string_view text = std::string_view(argument).substr(2);
    const auto equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const OptionName* found = nullptr;
    int matches = 0;
    for (const OptionName& option : kOptions) {
        if (option.name == name) {
            found = &option;
            matches = 1;
            break;
        }
        // An empty name, as in "--=x", is a prefix of both options and so comes out ambiguous.
        if (option.name.starts_with(name)) {
            found = &option;
            ++matches;
        }
    }
    // For example "--ver" matches only version and is accepted, while "--xyz" matches nothing and
    // is unrecognized.
    if (matches != 1) {
        std::string complaint = matches == 0 ? "unrecognized option '" + argument + "'"
                                             : "option '" + argument + "' is ambiguous";
        return misuse(std::move(complaint));
    }
    // Neither option takes a value, so "--help=x" is refused after its name has matched.
    if (equals != std::string_view::npos) {
        return misuse("option '--" + std::string(found->name) + "' doesn't allow an argument");
    }
    CommandLine command;
    command.action =
        found->option == Option::Help ? CommandLine::Action::Help : CommandLine::Action::Version;
    return command;
}

// `text` as lines of at most `width` columns, broken at spaces.
std::string wrapped(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t line = 0;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // Example with width 10 and "aa bbb cccc": "aa" takes 2 columns, "bbb" needs 2+1+3=6 and
        // joins it, "cccc" would need 6+1+4=11 and starts a new line. A word longer than the width
        // stands alone, unbroken.
        if (line > 0 && line + 1 + word.size() > width) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
    }
    return out + '\n';
}

std::string extension_list() {
    std::string text = "A FILE is a song (";
    for (std::string_view extension : AUDIO_EXTENSIONS) {
        text += ".";
        text += extension;
        text += " ";
    }
    // Replaces the space after the last extension with the closing parenthesis.
    text.back() = ')';
    text += " or a list of songs (";
    for (std::string_view extension : kListExtensions) {
        text += ".";
        text += extension;
        text += " ";
    }
    text.back() = ')';
    return wrapped(text + ".", 79);
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& argv) {
    CommandLine command;
    bool options_end = false;
    // Starts at 1 to skip the program's own path.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& argument = argv[i];
        if (options_end || argument == "-" || !argument.starts_with('-')) {
            command.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_end = true;
            continue;
        }
        if (argument.starts_with("--")) {
            CommandLine option = read_long_option(argument);
            if (option.action != CommandLine::Action::Start) return option;
            continue;
        }
        // The program has no short options.
        return misuse("invalid option -- '" + argument.substr(1, 1) + "'");
    }
    return command;
}

std::string usage_text(std::string_view program) {
    // The application id names the default data folder in the environment help.
    const std::string id = kAppId;
    std::string text = "Usage: " + std::string(program) + " [OPTION]... [FILE]...\n";
    text +=
        "Start Sonterra, the rehearsal player, with the songs and lists FILE... as its\n"
        "open list. With no FILE, the list that was open last comes back. When Sonterra\n"
        "runs already, its window comes forward and takes FILE...\n"
        "\n";
    text += extension_list();
    text +=
        "\n"
        "      --help     display this help and exit\n"
        "      --version  output version information and exit\n"
        "\n"
        "Environment:\n"
        "  SONTERRA_DATA         the data folder, which holds library.db and crash.log\n"
        "                        (by default $XDG_DATA_HOME/" +
        id +
        ",\n"
        "                        or ~/.local/share/" +
        id +
        ")\n"
        "  SONTERRA_INSTRUMENTS  the folder of the separated instruments\n"
        "                        (by default instruments/ in the data folder)\n"
        "  SONTERRA_LIBRARY      a music folder read into the open list when it is empty\n"
        "  SONTERRA_MODELS       the folder searched first for the separation model\n"
        "                        " +
        std::string(kOnnxModelFile) +
        "\n"
        "\n"
        "Exit status is 0 when the window was closed, 1 when Sonterra could not start,\n"
        "and 2 for a wrong option.\n";
    return text;
}

std::string version_text() {
    // SONTERRA_COPYRIGHT_YEAR must expand to a string literal, since it is joined with its
    // neighbours at compile time.
    return std::string(core::kProgramAndVersion) +
           "\n"
           "Copyright (C) " SONTERRA_COPYRIGHT_YEAR
           " The Sonterra developers.\n"
           "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::optional<std::string> why_not_opened(const std::string& name,
                                          const std::filesystem::path& base) {
    // An empty name has no file to try; it gets the system's text for a missing file.
    if (name.empty()) return std::make_error_code(std::errc::no_such_file_or_directory).message();
    std::filesystem::path path(name);
    // An absolute name, or any name when base is empty, is used as typed.
    if (path.is_relative() && !base.empty()) path = base / path;
    // Opened as the import opens it, so that the reason is the one the import would meet.
    auto opened = core::open_regular_file(path);
    if (!opened) return opened.error().message();
    return std::nullopt;
}

std::vector<std::string> shell_arguments(const std::string& program,
                                         const std::vector<std::string>& files) {
    std::vector<std::string> arguments{program};
    for (const std::string& file : files) {
        arguments.push_back(file.starts_with('-') ? "./" + file : file);
    }
    return arguments;
}

std::optional<int> answer_command_line(const CommandLine& command, std::string_view program,
                                       const std::filesystem::path& base, std::FILE* out,
                                       std::FILE* err) {
    const std::string name(program);
    // A reader that went away, or a full disk, is a failure, as with every GNU program.
    const auto print = [&](const std::string& text) {
        // fflush forces the write now, so a closed pipe or a full disk shows up here; either
        // failure makes the status 1 and is reported with errno's text.
        if (std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0) return 0;
        std::fprintf(err, "%s: write error: %s\n", name.c_str(), std::strerror(errno));
        return 1;
    };
    switch (command.action) {
        case CommandLine::Action::Help:
            return print(usage_text(program));
        case CommandLine::Action::Version:
            return print(version_text());
        case CommandLine::Action::Misuse:
            // For example: "prog: unrecognized option '--x'", then "Try 'prog --help' for more
            // information."
            std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", name.c_str(),
                         command.complaint.c_str(), name.c_str());
            return 2;
        case CommandLine::Action::Start:
            break;
    }
    // Unopenable files are only reported: they stay in command.files and the answer is still none,
    // so the start goes on.
    for (const std::string& file : command.files) {
        if (auto why = why_not_opened(file, base)) {
            std::fprintf(err, "%s: cannot open '%s': %s\n", name.c_str(), file.c_str(),
                         why->c_str());
        }
    }
    return std::nullopt;
}

}  // namespace sonterra::app
