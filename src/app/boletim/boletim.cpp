/*
 * Keeps a stored "latest version" up to date from a status document fetched over HTTPS. A loop on
 * its own thread wakes every six hours. When a day has passed since the stored check time, or the
 * clock has gone back, it fetches the document and reads its serial and version. Only a serial
 * above the stored one is applied: the version is saved first, then the serial. Every outcome
 * stores the check time, so a failing server is asked at most once a day. The Clock interface
 * supplies the loop's time and sleeps, with system_clock as the real one.
 */
#include "app/boletim/boletim.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/diag.h"
#include "core/text.h"
#include "library/settings.h"
#include "platform/https_client.h"

namespace sonterra::app::boletim {

namespace settings = library::settings;

namespace {

constexpr auto kFirstCheck = std::chrono::seconds(10);
constexpr auto kInterval = std::chrono::seconds(21'600);
constexpr std::uint64_t kOneDay = 86'400;

class SystemClock final : public Clock {
  public:
    // A time before the epoch is reported as 0 rather than wrapping around in the unsigned result.
    std::uint64_t now() override {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
    }
    void sleep(std::chrono::seconds duration) override {
        // On the steady clock: a sleep goes on for its whole length after an interruption.
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + duration);
    }
};

// A failed read, a missing value or unparsable text all yield the default. The same pattern serves
// stored_serial below.
std::uint64_t checked_at(library::Library& library) {
    auto text = library.setting(settings::kStatusCheckedAt);
    if (!text || !*text) return settings::kDefaultStatusCheckedAt;
    return settings::parse_u64(**text).value_or(settings::kDefaultStatusCheckedAt);
}

std::uint32_t stored_serial(library::Library& library) {
    auto text = library.setting(settings::kStatusSerial);
    if (!text || !*text) return settings::kDefaultStatusSerial;
    return settings::parse_u32(**text).value_or(settings::kDefaultStatusSerial);
}

void relatar(std::string_view line) { core::relatar(std::string("boletim: ") + std::string(line)); }

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

// Parsing without exceptions gives a discarded value on bad JSON, which then fails the object
// test. The serial must be a non-negative integer that fits in 32 bits; negative, fractional or
// larger values are rejected. For example, {"serial": 5, "latest": "1.2.0"} yields Status{5,
// "1.2.0"}.
std::optional<Status> read_status(std::string_view body) {
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    const auto serial = document.find("serial");
    const auto latest = document.find("latest");
    if (serial == document.end() || latest == document.end()) return std::nullopt;
    if (!serial->is_number_unsigned() || !latest->is_string()) return std::nullopt;
    const auto value = serial->get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return Status{static_cast<std::uint32_t>(value), latest->get<std::string>()};
}

// Any write failure is ignored; at worst the next wake checks again.
void marcar_consultado(library::Library& library, Clock& clock) {
    (void)library.set_setting(settings::kStatusCheckedAt, std::to_string(clock.now()));
}

// Every path ends in marcar_consultado, whether it succeeds, fails or is ignored.
void check(library::Library& library, const Source& source, Clock& clock) {
    // The client's own limits on the whole request and on the body are the check's.
    platform::HttpsOptions options;
    options.ca_bundle = source.certificates;
    auto body = platform::https_get(source.server + std::string(kStatusPath), options);
    if (!body) {
        if (body.error().kind == platform::HttpsError::Kind::Request) {
            relatar("não deu para consultar: " + body.error().text);
        } else {
            relatar("resposta ilegível: " + body.error().text);
        }
        marcar_consultado(library, clock);
        return;
    }
    const auto status = read_status(*body);
    if (!status) {
        relatar("a resposta não é um boletim com serial e versão");
        marcar_consultado(library, clock);
        return;
    }
    // A repeated or older serial changes nothing apart from the check time.
    if (status->serial <= stored_serial(library)) {
        marcar_consultado(library, clock);
        return;
    }
    const std::string version(core::trim_white_space(status->version));
    const std::string serial = std::to_string(status->serial);
    // The version is written before the serial. If this write fails, the serial stays behind, so
    // the same document counts as new next time.
    if (!library.set_setting(settings::kLatestVersion, version)) {
        core::relatar("boletim " + serial +
                      ": não deu para gravar; o serial fica onde estava e o boletim será lido de "
                      "novo");
        marcar_consultado(library, clock);
        return;
    }
    // Should this fail, the next check applies the same document again.
    (void)library.set_setting(settings::kStatusSerial, serial);
    marcar_consultado(library, clock);
    core::relatar("boletim " + serial + ": a versão mais nova é " + version);
}

bool never_resolves(std::string_view server) {
    if (const std::size_t scheme = server.find("://"); scheme != server.npos) {
        server.remove_prefix(scheme + 3);
    }
    if (server.starts_with('[')) return false;  // an IPv6 address
    std::string host(server.substr(0, server.find_first_of(":/?#")));
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host.ends_with('.')) host.pop_back();
    return host == "invalid" || host.ends_with(".invalid");
}

// For a .invalid server the function returns at once. Otherwise it never returns. It opens its own
// Library connection because it runs on its own thread.
void consultar_de_vez_em_quando(const std::filesystem::path& library_path, const Source& source,
                                Clock& clock) {
    if (never_resolves(source.server)) {
        relatar(source.server + " fica sob .invalid e nunca resolve; a consulta diária não roda");
        return;
    }
    clock.sleep(kFirstCheck);
    auto library = library::Library::open(library_path);
    if (!library) {
        core::relatar("boletim: não deu para abrir o banco nesta thread");
        return;
    }
    for (;;) {
        const std::uint64_t last = checked_at(*library);
        const std::uint64_t now = clock.now();
        // A clock set back before the last check must not silence the checks for as long.
        if (now < last || now - last >= kOneDay) check(*library, source, clock);
        clock.sleep(kInterval);
    }
}

// Splits on '.', '-' and '+'; any part that is not a whole number becomes 0. "1.10.0-rc1" gives
// [1, 10, 0, 0], and an empty string gives [0].
std::vector<std::uint32_t> partes(std::string_view version) {
    std::vector<std::uint32_t> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = version.find_first_of(".-+", start);
        const std::string_view part =
            version.substr(start, end == std::string_view::npos ? version.npos : end - start);
        std::uint32_t value = 0;
        const auto [last, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        const bool whole = !part.empty() && ec == std::errc() && last == part.data() + part.size();
        parts.push_back(whole ? value : 0);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// The shorter list is padded with zeros, so "1.2" equals "1.2.0" and the result is false. "1.10"
// against "1.9" is newer because 10 > 9. A suffix such as "-rc1" becomes 0, so it never counts as
// newer.
bool is_newer(std::string_view version) {
    const auto stored = partes(version);
    const auto current = partes(kCurrentVersion);
    for (std::size_t i = 0; i < std::max(stored.size(), current.size()); ++i) {
        const std::uint32_t a = i < stored.size() ? stored[i] : 0;
        const std::uint32_t b = i < current.size() ? current[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}

// An unlisted tag leaves the folder empty and gives the root page. For example, ("de", "#x")
// yields product_site() followed by "de/#x".
std::string pagina_do_site(std::string_view tag, std::string_view anchor) {
    std::string_view folder;
    if (tag == "pt-BR") folder = "pt/";
    if (tag == "es") folder = "es/";
    if (tag == "de") folder = "de/";
    if (tag == "fr") folder = "fr/";
    if (tag == "it") folder = "it/";
    return std::string(product_site()) + std::string(folder) + std::string(anchor);
}

}  // namespace sonterra::app::boletim
