#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/version.h"
#include "library/library.h"

// The daily status check: once a day the newest version is read from the maker's server and
// kept in the settings, where the update notice finds it.
namespace sonterra::app::boletim {

// The running program's version.
inline constexpr std::string_view kCurrentVersion = core::kVersion;

// The path of the status document on the status server.
inline constexpr std::string_view kStatusPath = "/v1/status.json";

// Time as the status check sees it. The program's is the system clock; tests bring their own.
class Clock {
  public:
    virtual ~Clock() = default;
    // Whole seconds since the Unix epoch; 0 for a clock set before it.
    virtual std::uint64_t now() = 0;
    virtual void sleep(std::chrono::seconds duration) = 0;
};

Clock& system_clock();

// Where the status document comes from.
struct Source {
    std::string server;  // "https://host[:port]", without a path
    // The certificates trusted for it; empty: the system's store.
    std::filesystem::path certificates;
};

// What the program reads from a status document.
struct Status {
    std::uint32_t serial = 0;
    std::string version;  // as the document gives it, untrimmed
};

// The document's form: a JSON object with "serial", an unsigned 32-bit integer, and
// "latest", the newest version's text. Anything else is not a status document.
std::optional<Status> read_status(std::string_view body);

// Whether the server's host lies under the top-level name "invalid", which never resolves
// (RFC 6761): the build's placeholder until a real status server exists.
bool never_resolves(std::string_view server);

// The status-check thread's body: 10 s after it starts, then every 6 hours, a check when a day
// has passed since the last one (or the clock reads earlier than it). Runs until the process
// ends; on a library that cannot be opened it logs that and returns. A server that never
// resolves is never asked: the thread logs so and returns at once, so that nothing leaves the
// machine, not even a name lookup.
void consultar_de_vez_em_quando(const std::filesystem::path& library_path, const Source& source,
                                Clock& clock);

// One check: fetch, read, apply when the serial is newer. Every outcome writes
// status_checked_at; every failure logs one line.
void check(library::Library& library, const Source& source, Clock& clock);

// status_checked_at = now; a failure to write is ignored.
void marcar_consultado(library::Library& library, Clock& clock);

// A version's parts as numbers, split at ".", "-" and "+"; a part that is not an unsigned
// 32-bit decimal counts as 0.
std::vector<std::uint32_t> partes(std::string_view version);

// True when `version` is newer than the running program.
bool is_newer(std::string_view version);

// The product web site's page for the interface language `tag`, followed by `anchor`.
std::string pagina_do_site(std::string_view tag, std::string_view anchor);

// The build's addresses: the status server and the product web site (ending in "/").
std::string_view status_server();
std::string_view product_site();

}  // namespace sonterra::app::boletim
