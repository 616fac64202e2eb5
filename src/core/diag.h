#pragma once

// The diagnostic log and the fatal-error report of threads.
//
// Every line goes to standard error and, once start-up has set the log path, is appended to
// that file as "[{seconds}] {message}\n". The file is opened, written and closed for every
// line, so no handle outlives a call and a crash loses nothing that was already reported.
// Only a regular file at that name is written: a link there is not followed, and a FIFO or a
// device is skipped without waiting for it.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/result.h"

namespace sonterra::core {

// ---- The log

// Sets the log file (the data directory's "crash.log") once, before any other thread exists.
// Returns false, changing nothing, when a path is already set or `path` is empty.
bool set_diario(std::filesystem::path path);

// The log file; empty until set_diario.
const std::filesystem::path& diario() noexcept;

// Logs one message: "{message}\n" to standard error, then the record to the log file when its
// path is set. Never fails and never blocks on a lock of its own; failures to write either copy
// are ignored. Safe from any thread, but not on the audio thread (it allocates and does I/O).
void relatar(std::string_view message) noexcept;

// The record appended to the log for `message` at `now`: "[{}] {}\n" with the whole seconds
// since the Unix epoch, 0 for a clock before it.
std::string diario_record(std::chrono::system_clock::time_point now, std::string_view message);

// Logs "{code}: {error}" and returns the code, for a command to hand back as its error.
// Components add overloads for their own error types next to them, for example
//     std::string falhou(db::Error e) { return core::falhou("db-failed", e.text()); }
[[nodiscard]] std::string falhou(std::string_view code, std::string_view error);

// ---- Fatal errors

// A fatal error raised on purpose: it carries where it was raised, for the report.
class Panic : public std::exception {
  public:
    Panic(std::string message, std::source_location where)
        : message_(std::move(message)), where_(where) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::source_location& where() const noexcept { return where_; }

  private:
    std::string message_;
    std::source_location where_;
};

// Ends the current thread (or the asynchronous command) with a fatal error.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// The calling thread's name for reports. Names longer than the kernel's 15 bytes are kept whole
// here and only shortened for the kernel (debuggers, ps).
void set_thread_name(std::string name);

// The calling thread's own name; "main" for the main thread; "sem nome" for any other.
std::string thread_name();

// "panicked at {file}:{line}:{column}", followed by ":\n{message}" when the error carries a text.
// A `Panic` gives its own location; any other error the `fallback` location.
std::string panic_report(std::exception_ptr error, std::source_location fallback);

// Logs the fatal error of the calling thread:
// "Sonterra {version} abortou na thread {name}: {report}".
void report_fatal(std::exception_ptr error, std::source_location fallback) noexcept;

// Installs the fatal-error hook for errors that escape every guard (std::terminate): it reports
// the error as report_fatal does, then runs the handler that was installed before it. Start-up
// calls it once, after set_diario; later calls do nothing.
void abrir_diario();

// Runs `body`; a fatal error in it is reported with the calling thread's name and ends only the
// body. Returns false after a fatal error. Exceptions without a location of their own are
// reported at `where`, the place the body was entered. Thread bodies and asynchronous commands
// run inside it.
template <class F>
bool run_guarded(F&& body, std::source_location where = std::source_location::current()) noexcept {
    try {
        std::invoke(std::forward<F>(body));
        return true;
    } catch (...) {
        report_fatal(std::current_exception(), where);
        return false;
    }
}

// Starts a thread called `name` that runs `body` inside run_guarded. The error is the system's
// text when the thread cannot be created.
[[nodiscard]] Result<std::thread, std::string> spawn_named(
    std::string name, std::function<void()> body,
    std::source_location where = std::source_location::current());

}  // namespace sonterra::core
