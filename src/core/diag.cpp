#include "core/diag.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <typeinfo>

#include "core/version.h"

namespace sonterra::core {
namespace {

// Set once and never freed: reports may come from threads still running while the process
// exits, after static destructors have run.
std::atomic<const std::filesystem::path*> g_diario{nullptr};

thread_local std::string t_thread_name;

std::terminate_handler g_previous_terminate = nullptr;
std::once_flag g_hook_once;

// Writes all of `bytes`, retrying interrupted and short writes; gives up on any other error.
void write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (n == 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void append_record(const std::filesystem::path& file, std::string_view record) noexcept {
    // O_APPEND makes the whole record one append, so concurrent reports never interleave.
    // Whatever else stands at the log's name is left alone: a link is not followed (it could
    // point at any file of the user's), and the open never waits, so a FIFO nobody reads (or
    // a device) cannot hold the caller; only a regular file is written.
    const int fd = ::open(
        file.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) write_all(fd, record);
    ::close(fd);
}

bool is_main_thread() noexcept { return ::gettid() == ::getpid(); }

[[noreturn]] void terminate_hook() noexcept {
    report_fatal(std::current_exception(), std::source_location());
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

}  // namespace

bool set_diario(std::filesystem::path path) {
    if (path.empty()) return false;
    auto* owned = new std::filesystem::path(std::move(path));
    const std::filesystem::path* expected = nullptr;
    if (!g_diario.compare_exchange_strong(expected, owned, std::memory_order_acq_rel)) {
        delete owned;
        return false;
    }
    return true;
}

const std::filesystem::path& diario() noexcept {
    static const std::filesystem::path empty;
    const auto* path = g_diario.load(std::memory_order_acquire);
    return path != nullptr ? *path : empty;
}

std::string diario_record(std::chrono::system_clock::time_point now, std::string_view message) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::string record = "[";
    record += std::to_string(seconds > 0 ? seconds : 0);
    record += "] ";
    record += message;
    record += '\n';
    return record;
}

void relatar(std::string_view message) noexcept {
    try {
        std::string line;
        line.reserve(message.size() + 1);
        line += message;
        line += '\n';
        write_all(STDERR_FILENO, line);

        const auto* path = g_diario.load(std::memory_order_acquire);
        if (path == nullptr) return;
        append_record(*path, diario_record(std::chrono::system_clock::now(), message));
    } catch (...) {
        // Out of memory: the report is lost, the caller goes on.
    }
}

std::string falhou(std::string_view code, std::string_view error) {
    std::string line(code);
    line += ": ";
    line += error;
    relatar(line);
    return std::string(code);
}

void panic(std::string message, std::source_location where) {
    throw Panic(std::move(message), where);
}

void set_thread_name(std::string name) {
    // The kernel keeps 15 bytes; cut on a character boundary so tools show valid text.
    std::size_t cut = std::min<std::size_t>(name.size(), 15);
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    ::pthread_setname_np(::pthread_self(), name.substr(0, cut).c_str());
    t_thread_name = std::move(name);
}

std::string thread_name() {
    if (!t_thread_name.empty()) return t_thread_name;
    return is_main_thread() ? "main" : "sem nome";
}

std::string panic_report(std::exception_ptr error, std::source_location fallback) {
    std::source_location where = fallback;
    std::string message;
    bool has_message = false;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const Panic& p) {
            where = p.where();
            message = p.message();
            has_message = true;
        } catch (const std::exception& e) {
            message = e.what();
            has_message = true;
        } catch (const std::string& s) {
            message = s;
            has_message = true;
        } catch (const char* s) {
            if (s != nullptr) {
                message = s;
                has_message = true;
            }
        } catch (...) {
        }
    }

    std::string report = "panicked at ";
    if (where.line() == 0) {
        // Escaped every guard: nothing tells where it was raised.
        report += "<unknown>";
    } else {
        report += where.file_name();
        report += ':';
        report += std::to_string(where.line());
        report += ':';
        report += std::to_string(where.column());
    }
    if (has_message) {
        report += ":\n";
        report += message;
    }
    return report;
}

void report_fatal(std::exception_ptr error, std::source_location fallback) noexcept {
    try {
        std::string line(kProgramAndVersion);
        line += " abortou na thread ";
        line += thread_name();
        line += ": ";
        line += panic_report(std::move(error), fallback);
        relatar(line);
    } catch (...) {
        relatar(SONTERRA_PROGRAM_AND_VERSION " abortou");
    }
}

void abrir_diario() {
    std::call_once(g_hook_once, [] { g_previous_terminate = std::set_terminate(terminate_hook); });
}

Result<std::thread, std::string> spawn_named(std::string name, std::function<void()> body,
                                             std::source_location where) {
    try {
        return std::thread([name = std::move(name), body = std::move(body), where]() mutable {
            set_thread_name(std::move(name));
            run_guarded(body, where);
        });
    } catch (const std::system_error& e) {
        return fail(std::string(e.what()));
    }
}

}  // namespace sonterra::core
