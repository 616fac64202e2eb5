/*
 * Tests the diagnostic log: how a record is formatted, how relatar writes to standard error and,
 * after set_diario, appends to the file, and also falhou, panic_report and the fatal-error reports
 * from abrir_diario, spawn_named and run_guarded. Each child ends with std::_Exit so the parent
 * can then read the file. records_of parses the file back into messages and checks each record's
 * "[seconds] " prefix against clock readings taken around the child. Standard error is matched by
 * regular expression, so the order of output there is checked too.
 */
#include "core/diag.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/version.h"
#include "support/temp_dir.h"

// The log path is set once per process, so every case that logs runs its body in a child
// process (a death test that exits normally) and looks at the file afterwards.

namespace sonterra::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Whole wall-clock seconds since the epoch, truncated; these are the bounds a record's time must
// fall between.
long long now_seconds() {
    return std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Where a record starts at `pos`: "[digits] ". Returns the position of its message, or npos.
std::size_t message_start(const std::string& text, std::size_t pos) {
    if (pos >= text.size() || text[pos] != '[') return std::string::npos;
    std::size_t i = pos + 1;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // At least one digit is needed, followed by "] ". For "[42] x" the digits end at index 3, so
    // the message starts at 5.
    if (i == pos + 1 || text.compare(i, 2, "] ") != 0) return std::string::npos;
    return i + 2;
}

// Splits the log into the messages of its records, checking each record's form and time.
std::vector<std::string> records_of(const std::string& text, long long t0, long long t1) {
    std::vector<std::string> messages;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = message_start(text, pos);
        if (start == std::string::npos) {
            ADD_FAILURE() << "no record at byte " << pos;
            break;
        }
        // The digits lie between '[' and "] ". For "[42] x" at pos 0, start is 5, and a length of
        // 5 - 0 - 3 = 2 gives "42".
        const long long t = std::stoll(text.substr(pos + 1, start - pos - 3));
        EXPECT_GE(t, t0);
        EXPECT_LE(t, t1);
        // A message may hold line feeds; the record ends at the line feed before the next one.
        std::size_t end = text.find('\n', start);
        // A line feed followed by text that is not the start of a record belongs to the current
        // message, so the search moves to the next line feed. In "[5] a\nb\n[6] c\n" the first
        // record ends at the line feed after b.
        while (end != std::string::npos && end + 1 < text.size() &&
               message_start(text, end + 1) == std::string::npos) {
            end = text.find('\n', end + 1);
        }
        // Every record must end with a line feed, so a trailing fragment without one fails the
        // test.
        if (end == std::string::npos) {
            ADD_FAILURE() << "last record has no line feed";
            break;
        }
        messages.push_back(text.substr(start, end - start));
        pos = end + 1;
    }
    return messages;
}

TEST(DiarioRecord, FormatsTimeAndMessage) {
    const system_clock::time_point epoch{};
    struct Case {
        system_clock::time_point when;
        std::string message;
        std::string expected;
    } cases[] = {
        {epoch + seconds(1700000000), "olá, diário", "[1700000000] olá, diário\n"},
        {epoch + std::chrono::milliseconds(1999), "x", "[1] x\n"},
        {epoch, "x", "[0] x\n"},
        {epoch - seconds(86400), "antes de 1970", "[0] antes de 1970\n"},
        {epoch - std::chrono::milliseconds(1), "y", "[0] y\n"},
        {epoch + seconds(5), "linha 1\nlinha 2", "[5] linha 1\nlinha 2\n"},
        {epoch + seconds(5), "", "[5] \n"},
    };
    // The cases show that time within a second is truncated (1999 ms gives 1), that any time
    // before the epoch is clamped to 0, that line feeds inside a message are kept as they are, and
    // that one line feed is added even to an empty message.
    for (const auto& c : cases) {
        EXPECT_EQ(diario_record(c.when, c.message), c.expected);
    }
}

TEST(Relatar, GoesToStandardErrorOnlyUntilThePathIsSet) {
    test::TempDir dir("diag");
    const fs::path log = dir.path() / "crash.log";
    const long long t0 = now_seconds();
    // The first message comes before set_diario, so it reaches standard error only. The second
    // goes to both places, and the file must hold just that one record, with its line feed kept.
    EXPECT_EXIT(
        {
            relatar("antes do caminho");
            const bool first = set_diario(log);
            relatar("depois\nsegunda linha");
            std::_Exit(first && diario() == log ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^antes do caminho\ndepois\nsegunda linha\n$");
    const long long t1 = now_seconds();
    EXPECT_THAT(records_of(read_file(log), t0, t1),
                ::testing::ElementsAre("depois\nsegunda linha"));
}

TEST(Relatar, PathIsSetOnlyOnce) {
    test::TempDir dir("diag");
    const fs::path first = dir.path() / "a.log";
    const fs::path second = dir.path() / "b.log";
    // An empty path is refused without using up the single setting. The first real path wins, and
    // a later call returns false and never creates its file.
    EXPECT_EXIT(
        {
            const bool empty_refused = !set_diario(fs::path());
            const bool set = set_diario(first);
            const bool reset = set_diario(second);
            relatar("um");
            std::_Exit(empty_refused && set && !reset && diario() == first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(records_of(read_file(first), 0, now_seconds()), std::vector<std::string>{"um"});
    EXPECT_FALSE(fs::exists(second));
}

TEST(Relatar, AppendsToWhatIsThereAndCreatesTheFileOpenToAll) {
    test::TempDir dir("diag");
    const fs::path kept = dir.path() / "kept.log";
    const fs::path fresh = dir.path() / "fresh.log";
    // The existing log starts with a line that is not a record; new records must follow it, not
    // replace it.
    std::ofstream(kept) << "linha antiga\n";
    for (const fs::path& log : {kept, fresh}) {
        EXPECT_EXIT(
            {
                ::umask(0);
                (void)set_diario(log);
                relatar("primeiro");
                relatar("segundo");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    const std::string text = read_file(kept);
    ASSERT_THAT(text, ::testing::StartsWith("linha antiga\n"));
    // Skips the 13 bytes of "linha antiga\n", so only the appended records are parsed.
    EXPECT_THAT(records_of(text.substr(13), 0, now_seconds()),
                ::testing::ElementsAre("primeiro", "segundo"));

    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // With umask 0 in the child, the created file's mode shows the requested permissions unmasked:
    // read and write for everyone.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(Relatar, UnwritableLogLeavesStandardErrorAndTheCaller) {
    test::TempDir dir("diag");
    std::ofstream(dir.path() / "not-a-folder") << "x";
    fs::create_directory(dir.path() / "a-folder");
    // Running as root makes permission bits no obstacle; these fail for any user.
    for (const fs::path& log : {dir.path() / "not-a-folder" / "crash.log", dir.path() / "a-folder",
                                dir.path() / "missing" / "crash.log"}) {
        EXPECT_EXIT(
            {
                (void)set_diario(log);
                relatar("sem onde escrever");
                relatar("continua");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "^sem onde escrever\ncontinua\n$")
            << log;
    }
    // The failed writes must neither replace the folder nor create the missing parent.
    EXPECT_TRUE(fs::is_directory(dir.path() / "a-folder"));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// A user following the log through a FIFO, or a link planted at its name: the report neither
// waits nor writes anywhere but a regular file of that name.
TEST(Relatar, WhatIsNotARegularFileAtTheLogsNameIsLeftAloneAndNeverWaitedFor) {
    test::TempDir dir("diag");
    const fs::path target = dir.path() / "someone-elses-file";
    std::ofstream(target) << "untouched\n";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        bool reader = false;  // a process keeps the FIFO open for reading
    };
    const Case cases[] = {
        {"a FIFO nobody reads", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a FIFO someone reads", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         true},
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(target, p); }},
        {"a link to nothing",
         [&](const fs::path& p) { fs::create_symlink(dir.path() / "would-be-made", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own log name from its index in cases, such as crash-0, so the planted
        // files never collide.
        const fs::path log = dir.path() / (std::string("crash-") + std::to_string(&c - cases));
        c.plant(log);
        // The reader's end, opened without waiting; it must receive nothing.
        const int reader = c.reader ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        EXPECT_EXIT(
            {
                ::alarm(20);  // a report that waits ends the child with SIGALRM
                (void)set_diario(log);
                relatar("primeiro");
                relatar("segundo");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "^primeiro\nsegundo\n$");
        if (reader >= 0) {
            char byte = 0;
            // A read of 0 or -1 means no byte arrived; anything the child had written into the
            // FIFO would be readable here.
            EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO's reader received the log";
            ::close(reader);
        }
    }
    // Following either link would have changed the target's text or created would-be-made.
    EXPECT_EQ(read_file(target), "untouched\n");
    EXPECT_FALSE(fs::exists(dir.path() / "would-be-made"));
}

TEST(Relatar, ConcurrentRecordsStayWhole) {
    test::TempDir dir("diag");
    const fs::path log = dir.path() / "crash.log";
    constexpr int kThreads = 8;
    constexpr int kEach = 150;
    // Filler lengths up to several pages, so a record never fits one small buffer.
    auto filler = [](int t, int i) {
        // Lengths run from 0 to 8999. For t = 3 and i = 10 the filler is (2931 + 1310) % 9000 =
        // 4241 copies of 'd'. The letter marks the thread, so a record spliced from two threads
        // cannot match.
        return std::string(static_cast<std::size_t>((t * 977 + i * 131) % 9000), 'a' + t);
    };
    // Standard error goes to /dev/null inside the child, so only the file receives the 8 × 150 =
    // 1200 records.
    EXPECT_EXIT(
        {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            (void)set_diario(log);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([t, &filler] {
                    for (int i = 0; i < kEach; ++i) {
                        relatar("t" + std::to_string(t) + " n" + std::to_string(i) + " " +
                                filler(t, i));
                    }
                });
            }
            for (auto& th : threads) th.join();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    const auto messages = records_of(read_file(log), 0, now_seconds());
    // Every message is distinct through its thread and index prefix, so an equal count plus an
    // equal set means each record appears whole and exactly once.
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kEach));
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            expected.insert("t" + std::to_string(t) + " n" + std::to_string(i) + " " +
                            filler(t, i));
        }
    }
    EXPECT_EQ(std::set<std::string>(messages.begin(), messages.end()), expected);
}

TEST(Falhou, LogsCodeAndErrorAndReturnsTheCode) {
    test::TempDir dir("diag");
    const fs::path log = dir.path() / "crash.log";
    // falhou writes "code: error" to standard error and to the file, and returns the code
    // unchanged, whether it is given as a std::string or as a string literal.
    EXPECT_EXIT(
        {
            (void)set_diario(log);
            std::string code = falhou(std::string("db-failed"), "disk I/O error");
            const std::string other = falhou("no-engine", "procurei em /a, /b");
            std::_Exit(code == "db-failed" && other == "no-engine" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^db-failed: disk I/O error\nno-engine: procurei em /a, /b\n$");
    EXPECT_THAT(
        records_of(read_file(log), 0, now_seconds()),
        ::testing::ElementsAre("db-failed: disk I/O error", "no-engine: procurei em /a, /b"));
}

TEST(PanicReport, DescribesLocationAndMessage) {
    const auto here = std::source_location::current();
    const std::string at = std::string(here.file_name()) + ":" + std::to_string(here.line()) + ":" +
                           std::to_string(here.column());
    const auto elsewhere = std::source_location();  // no location known
    struct Case {
        std::exception_ptr error;
        std::source_location fallback;
        std::string expected;
    } cases[] = {
        {std::make_exception_ptr(Panic("sem stems", here)), elsewhere,
         "panicked at " + at + ":\nsem stems"},
        {std::make_exception_ptr(std::runtime_error("disco cheio")), here,
         "panicked at " + at + ":\ndisco cheio"},
        {std::make_exception_ptr(std::string("texto")), here, "panicked at " + at + ":\ntexto"},
        {std::make_exception_ptr(42), here, "panicked at " + at},
        {std::make_exception_ptr(std::runtime_error("fora")), elsewhere,
         "panicked at <unknown>:\nfora"},
        {nullptr, here, "panicked at " + at},
    };
    // A Panic carries its own location, which wins over the fallback, while other errors use the
    // fallback, or "<unknown>" when that location is empty. Panic, std::exception and std::string
    // add a line with their text; an int or a null exception_ptr gives only the location line.
    for (const auto& c : cases) {
        EXPECT_EQ(panic_report(c.error, c.fallback), c.expected);
    }
}

std::string location_text(const std::source_location& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
           std::to_string(where.column());
}

TEST(FatalError, EndsOnlyItsThreadAndIsLoggedWithTheThreadName) {
    test::TempDir dir("diag");
    const fs::path log = dir.path() / "crash.log";
    // raised is the location passed to panic. entered is the fallback given to spawn_named and
    // run_guarded for errors that carry no location.
    const auto raised = std::source_location::current();
    const auto entered = std::source_location::current();
    EXPECT_EXIT(
        {
            (void)set_diario(log);
            abrir_diario();
            bool ok = true;
            // A named thread whose name is longer than the kernel keeps.
            auto named = spawn_named(
                "sonterra-separator", [&] { panic("modelo ausente", raised); }, entered);
            ok = ok && named.has_value();
            if (named) named->join();
            // A thread nobody named.
            std::thread unnamed([&] {
                // run_guarded returns false when its callable throws. No name was given to this
                // thread, so the record calls it "sem nome".
                ok = ok && !run_guarded([] { throw std::runtime_error("sem disco"); }, entered);
            });
            unnamed.join();
            // The main thread, with an error that has no text.
            ok = ok && !run_guarded([] { throw 7; }, entered);
            // Named, and finishing normally.
            auto fine = spawn_named("sonterra-player", [] { relatar("tocando"); });
            ok = ok && fine.has_value();
            if (fine) fine->join();
            ok = ok && run_guarded([] {});
            relatar("o programa continua");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    const std::string at_raised = location_text(raised);
    const std::string at_entered = location_text(entered);
    // The records come in order: the 18-character separator name appears in full, the main thread
    // is logged as "main", the int error adds no message line, and threads that finish normally
    // log only their own reports.
    EXPECT_THAT(
        records_of(read_file(log), 0, now_seconds()),
        ::testing::ElementsAre(
            SONTERRA_PROGRAM_AND_VERSION " abortou na thread sonterra-separator: panicked at " +
                at_raised + ":\nmodelo ausente",
            SONTERRA_PROGRAM_AND_VERSION " abortou na thread sem nome: panicked at " + at_entered +
                ":\nsem disco",
            SONTERRA_PROGRAM_AND_VERSION " abortou na thread main: panicked at " + at_entered,
            "tocando", "o programa continua"));
}

// Raises a std::runtime_error whose text becomes the second line of the fatal record.
void throw_escaping(const char* text) { throw std::runtime_error(text); }

TEST(FatalError, HookReportsWhatEscapesAndKeepsThePreviousHandler) {
    test::TempDir dir("diag");
    const fs::path log = dir.path() / "crash.log";
    // The run time's own handler follows the program's record and aborts.
    EXPECT_EXIT(
        {
            (void)set_diario(log);
            abrir_diario();
            abrir_diario();  // a second install must not chain the hook to itself
            std::thread stray([] { throw_escaping("escapou"); });
            stray.join();
        },
        ::testing::KilledBySignal(SIGABRT),
        SONTERRA_PROGRAM_AND_VERSION
        " abortou na thread sem nome: panicked at <unknown>:\nescapou\n"
        "(.|\n)*terminate called after throwing an instance of 'std::runtime_error'");
    // Only the hook's single record reaches the file; the run time's abort message goes to
    // standard error alone.
    EXPECT_THAT(
        records_of(read_file(log), 0, now_seconds()),
        ::testing::ElementsAre(SONTERRA_PROGRAM_AND_VERSION
                               " abortou na thread sem nome: panicked at <unknown>:\nescapou"));

    // A handler installed before the hook still runs after it, on the failing thread.
    const fs::path second = dir.path() / "second.log";
    // The exception escapes a noexcept lambda on the main thread, which calls std::terminate. The
    // main thread was renamed first, so the record says sonterra-player, and the earlier handler's
    // _Exit(3) ends the process before any abort.
    EXPECT_EXIT(
        {
            (void)set_diario(second);
            std::set_terminate([] {
                relatar("handler anterior");
                std::_Exit(3);
            });
            abrir_diario();
            set_thread_name("sonterra-player");
            []() noexcept { throw_escaping("no player"); }();
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_THAT(records_of(read_file(second), 0, now_seconds()),
                ::testing::ElementsAre(SONTERRA_PROGRAM_AND_VERSION
                                       " abortou na thread sonterra-player: panicked at "
                                       "<unknown>:\nno player",
                                       "handler anterior"));
}

}  // namespace
}  // namespace sonterra::core
