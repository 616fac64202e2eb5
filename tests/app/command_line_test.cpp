/*
 * Checks how the program reads and answers its own command line. read_command_line turns argv into
 * an action (Start, Help, Version or Misuse), a list of files and a complaint worded like GNU
 * getopt_long. shell_arguments rewrites names so that they read back as files. why_not_opened says
 * why a name, resolved against a base folder, cannot be opened. answer_command_line prints to the
 * streams it is given and returns an exit status, or nothing when the window should start.
 * Captured stands in for a stream with a temporary file that is read back after the call.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/import/scan.h"
#include "core/version.h"
#include "support/temp_dir.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;
using Action = CommandLine::Action;
using Args = std::vector<std::string>;

// Each case lists only the arguments after the program's path. The complaint must be empty unless
// the action is Misuse.
TEST(CommandLine, OptionsAreReadTheGnuWay) {
    struct Case {
        Args args;  // after the program's own path
        Action action;
        Args files;
        std::string complaint;
    };
    // "--=" names an empty option, which is a prefix of both --help and --version, so it is
    // ambiguous. "-vx" is reported by its first letter only. An empty argument is kept as a file
    // name rather than dropped.
    const Case cases[] = {
        {{}, Action::Start, {}, ""},
        {{"a.mp3", "b.m3u"}, Action::Start, {"a.mp3", "b.m3u"}, ""},
        {{"--help"}, Action::Help, {}, ""},
        {{"--version"}, Action::Version, {}, ""},
        // Anywhere before "--", and shortened to a prefix that names one option.
        {{"a.mp3", "--help"}, Action::Help, {}, ""},
        {{"--he"}, Action::Help, {}, ""},
        {{"--v"}, Action::Version, {}, ""},
        // The first option decides, also over a wrong one after it.
        {{"--version", "--help"}, Action::Version, {}, ""},
        {{"--help", "--nonsense"}, Action::Help, {}, ""},
        {{"--nonsense", "--help"}, Action::Misuse, {}, "unrecognized option '--nonsense'"},
        {{"--helpme"}, Action::Misuse, {}, "unrecognized option '--helpme'"},
        {{"--help=all"}, Action::Misuse, {}, "option '--help' doesn't allow an argument"},
        {{"--ver=1"}, Action::Misuse, {}, "option '--version' doesn't allow an argument"},
        {{"--"}, Action::Start, {}, ""},
        {{"--="}, Action::Misuse, {}, "option '--=' is ambiguous"},
        // No short options; "-" alone names a file, and after "--" everything does.
        {{"-h"}, Action::Misuse, {}, "invalid option -- 'h'"},
        {{"-vx"}, Action::Misuse, {}, "invalid option -- 'v'"},
        {{"-", "a.mp3"}, Action::Start, {"-", "a.mp3"}, ""},
        {{"a.mp3", "--", "--help", "-x.mp3", "--"},
         Action::Start,
         {"a.mp3", "--help", "-x.mp3", "--"},
         ""},
        {{""}, Action::Start, {""}, ""},
    };
    for (const Case& c : cases) {
        // argv[0] is the program's path and is never read as an option or a file, so every case
        // gets the same one in front.
        Args argv{"sonterra"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        // Brackets make empty arguments visible in a failure's trace, e.g. {"-", ""} shows as
        // "[-][]".
        for (const auto& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const CommandLine command = read_command_line(argv);
        EXPECT_EQ(command.action, c.action);
        EXPECT_EQ(command.complaint, c.complaint);
        // Files are compared only on Start; the other actions' file lists are not part of what
        // these cases check.
        if (c.action == Action::Start) {
            EXPECT_EQ(command.files, c.files);
        }
    }
    // A process started with no arguments at all, not even its own path.
    EXPECT_EQ(read_command_line({}).action, Action::Start);
}

TEST(CommandLine, ShellArgumentsCannotBeTakenForOptions) {
    // Every name that starts with '-' gets "./" in front, "-" alone included, while "/b/-c" and
    // "a.mp3" pass unchanged. The program's path stays first.
    EXPECT_EQ(shell_arguments("/usr/bin/sonterra", {"a.mp3", "-x.mp3", "--help", "/b/-c", "-"}),
              (Args{"/usr/bin/sonterra", "a.mp3", "./-x.mp3", "./--help", "/b/-c", "./-"}));
    // What the shell carries reads back as the same files.
    const Args args = shell_arguments("sonterra", {"-x.mp3", "--version"});
    // The round trip shows that the prefix keeps "--version" from being taken as the option, so
    // the action is Start and both names are files.
    EXPECT_EQ(read_command_line(args).files, (Args{"./-x.mp3", "./--version"}));
}

TEST(CommandLine, NamesThatAreNotFilesAreToldWhy) {
    // Relative names in the cases are resolved against base, which is passed to why_not_opened
    // rather than taken from the working directory.
    const test::TempDir dir("cli");
    const fs::path& base = dir.path();
    std::ofstream(base / "song.mp3") << "x";
    fs::create_directory(base / "Albums");
    fs::create_symlink(base / "song.mp3", base / "link.mp3");
    // The link's target is never created, so following it fails the same way a missing file does.
    fs::create_symlink(base / "gone.mp3", base / "dangling.mp3");
    // A FIFO is neither missing nor a directory, so it gets the program's own "not a regular file"
    // rather than a system error text.
    ASSERT_EQ(::mkfifo((base / "pipe.mp3").c_str(), 0600), 0);
    // Because "file" is a regular file, a name that goes through it as if it were a folder fails
    // with "Not a directory".
    std::ofstream(base / "file") << "x";

    struct Case {
        std::string name;
        std::optional<std::string> why;
    };
    const Case cases[] = {
        {"song.mp3", std::nullopt},
        {(base / "song.mp3").string(), std::nullopt},
        {"link.mp3", std::nullopt},
        {"missing.mp3", "No such file or directory"},
        {"dangling.mp3", "No such file or directory"},
        {"", "No such file or directory"},
        {"Albums", "Is a directory"},
        {"Albums/", "Is a directory"},
        {"pipe.mp3", "not a regular file"},
        {"file/inside.mp3", "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(why_not_opened(c.name, base), c.why);
    }
}

// What a stream received, once it is closed.
struct Captured {
    // std::tmpfile may give null, which the destructor checks before closing.
    Captured() : file(std::tmpfile()) {}
    ~Captured() {
        if (file != nullptr) std::fclose(file);
    }
    // Flushes first so that buffered writes reach the file, then rewinds, so each call reads
    // everything written so far from the start.
    std::string text() {
        std::fflush(file);
        std::rewind(file);
        std::string out;
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
        return out;
    }
    std::FILE* file;
};

// Help, version and misuse end with a status (0 or 2). Named files lead to nothing, meaning the
// window starts, even when some of them cannot be opened; those are only reported on err, in the
// order given.
TEST(CommandLine, AnswersWhatNeedsNoWindow) {
    const test::TempDir dir("answer");
    std::ofstream(dir.path() / "song.mp3") << "x";
    fs::create_directory(dir.path() / "Albums");
    struct Case {
        Args args;
        std::optional<int> status;
        std::string out_starts;  // "" for nothing
        std::string err;
    };
    // The version output is exactly the program-and-version constant plus one newline.
    const std::string version_line = std::string(core::kProgramAndVersion) + "\n";
    const Case cases[] = {
        {{"--help"}, 0, "Usage: ./sonterra [OPTION]... [FILE]...\n", ""},
        {{"--version"}, 0, version_line, ""},
        {{"--bogus"},
         2,
         "",
         "./sonterra: unrecognized option '--bogus'\n"
         "Try './sonterra --help' for more information.\n"},
        {{"song.mp3", "missing.mp3", "Albums", ""},
         std::nullopt,
         "",
         "./sonterra: cannot open 'missing.mp3': No such file or directory\n"
         "./sonterra: cannot open 'Albums': Is a directory\n"
         "./sonterra: cannot open '': No such file or directory\n"},
        {{"song.mp3"}, std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        Args argv{"./sonterra"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Captured out;
        Captured err;
        // The program name given here is the one that appears in the usage line and in every
        // message. dir.path() is the base for the file names.
        const auto status = answer_command_line(read_command_line(argv), "./sonterra", dir.path(),
                                                out.file, err.file);
        EXPECT_EQ(status, c.status);
        const std::string printed = out.text();
        // Help is checked only by its first line, so its wording can change without this test.
        if (c.out_starts.empty()) {
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_TRUE(printed.starts_with(c.out_starts)) << printed;
        }
        EXPECT_EQ(err.text(), c.err);
    }
}

TEST(CommandLine, WhatCannotBePrintedEndsWithAFailure) {
    // Opening /dev/full succeeds, but every write to it fails with "No space left on device". This
    // shows that a failed write of the version turns status 0 into 1 and is reported on err.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    Captured err;
    EXPECT_EQ(answer_command_line(read_command_line({"sonterra", "--version"}), "sonterra", {},
                                  full, err.file),
              1);
    std::fclose(full);
    EXPECT_EQ(err.text(), "sonterra: write error: No space left on device\n");
}

// The help must mention each accepted audio and list extension, both options and four environment
// variables, and it must fit the width of a terminal.
TEST(CommandLine, TheHelpNamesTheFilesTheEnvironmentAndTheOptions) {
    const std::string help = usage_text("sonterra");
    // ".m3u" within ".m3u8" does not count.
    const auto names = [&](std::string_view extension) {
        const std::string word = "." + std::string(extension);
        // Searching again from one past each hit means an extension counts when any one of its
        // occurrences is followed by a space, ')' or a newline.
        for (auto at = help.find(word); at != std::string::npos; at = help.find(word, at + 1)) {
            // When the extension ends the text, the index equals help.size() and std::string gives
            // '\0', which does not count as a match.
            const char after = help[at + word.size()];
            if (after == ' ' || after == ')' || after == '\n') return true;
        }
        return false;
    };
    for (std::string_view extension : AUDIO_EXTENSIONS) EXPECT_TRUE(names(extension)) << extension;
    for (std::string_view extension : kListExtensions) EXPECT_TRUE(names(extension)) << extension;
    for (const char* word : {"--help", "--version", "SONTERRA_DATA", "SONTERRA_INSTRUMENTS",
                             "SONTERRA_LIBRARY", "SONTERRA_MODELS"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
    // A terminal of 80 columns shows every line whole.
    std::size_t start = 0;
    while (start < help.size()) {
        const std::size_t end = help.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the help must end its last line";
        // Measured without the newline, 79 characters plus the newline fill 80 columns. The ASSERT
        // above ends the test if a last line has no newline, so end - start is never taken from
        // npos.
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
        start = end + 1;
    }
}

}  // namespace
}  // namespace sonterra::app
