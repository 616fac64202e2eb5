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

constexpr auto kPrimeiraConsulta = std::chrono::seconds(10);
constexpr auto kIntervalo = std::chrono::seconds(21'600);
constexpr std::uint64_t kUmDia = 86'400;

class SystemClock final : public Clock {
  public:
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

std::uint64_t consultado_em(library::Library& library) {
    auto text = library.setting(settings::kStatusCheckedAt);
    if (!text || !*text) return settings::kDefaultStatusCheckedAt;
    return settings::parse_u64(**text).value_or(settings::kDefaultStatusCheckedAt);
}

std::uint32_t serial_guardado(library::Library& library) {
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

std::optional<Boletim> read_status(std::string_view body) {
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    const auto serial = document.find("serial");
    const auto latest = document.find("latest");
    if (serial == document.end() || latest == document.end()) return std::nullopt;
    if (!serial->is_number_unsigned() || !latest->is_string()) return std::nullopt;
    const auto value = serial->get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return Boletim{static_cast<std::uint32_t>(value), latest->get<std::string>()};
}

void marcar_consultado(library::Library& library, Clock& clock) {
    (void)library.set_setting(settings::kStatusCheckedAt, std::to_string(clock.now()));
}

void consultar(library::Library& library, const Source& source, Clock& clock) {
    // The client's own limits on the whole request and on the body are the check's.
    platform::HttpsOptions options;
    options.ca_bundle = source.certificates;
    auto body = platform::https_get(source.server + std::string(kCaminhoDoBoletim), options);
    if (!body) {
        if (body.error().kind == platform::HttpsError::Kind::Request) {
            relatar("não deu para consultar: " + body.error().text);
        } else {
            relatar("resposta ilegível: " + body.error().text);
        }
        marcar_consultado(library, clock);
        return;
    }
    const auto boletim = read_status(*body);
    if (!boletim) {
        relatar("a resposta não é um boletim com serial e versão");
        marcar_consultado(library, clock);
        return;
    }
    if (boletim->serial <= serial_guardado(library)) {
        marcar_consultado(library, clock);
        return;
    }
    const std::string versao(core::trim_white_space(boletim->versao));
    const std::string serial = std::to_string(boletim->serial);
    if (!library.set_setting(settings::kLatestVersion, versao)) {
        core::relatar("boletim " + serial +
                      ": não deu para gravar; o serial fica onde estava e o boletim será lido de "
                      "novo");
        marcar_consultado(library, clock);
        return;
    }
    // Should this fail, the next check applies the same document again.
    (void)library.set_setting(settings::kStatusSerial, serial);
    marcar_consultado(library, clock);
    core::relatar("boletim " + serial + ": a versão mais nova é " + versao);
}

bool never_resolves(std::string_view servidor) {
    if (const std::size_t scheme = servidor.find("://"); scheme != servidor.npos) {
        servidor.remove_prefix(scheme + 3);
    }
    if (servidor.starts_with('[')) return false;  // an IPv6 address
    std::string host(servidor.substr(0, servidor.find_first_of(":/?#")));
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host.ends_with('.')) host.pop_back();
    return host == "invalid" || host.ends_with(".invalid");
}

void consultar_de_vez_em_quando(const std::filesystem::path& banco, const Source& source,
                                Clock& clock) {
    if (never_resolves(source.server)) {
        relatar(source.server + " fica sob .invalid e nunca resolve; a consulta diária não roda");
        return;
    }
    clock.sleep(kPrimeiraConsulta);
    auto library = library::Library::open(banco);
    if (!library) {
        core::relatar("boletim: não deu para abrir o banco nesta thread");
        return;
    }
    for (;;) {
        const std::uint64_t last = consultado_em(*library);
        const std::uint64_t now = clock.now();
        // A clock set back before the last check must not silence the checks for as long.
        if (now < last || now - last >= kUmDia) consultar(*library, source, clock);
        clock.sleep(kIntervalo);
    }
}

std::vector<std::uint32_t> partes(std::string_view versao) {
    std::vector<std::uint32_t> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = versao.find_first_of(".-+", start);
        const std::string_view part =
            versao.substr(start, end == std::string_view::npos ? versao.npos : end - start);
        std::uint32_t value = 0;
        const auto [last, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        const bool whole = !part.empty() && ec == std::errc() && last == part.data() + part.size();
        parts.push_back(whole ? value : 0);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

bool is_newer(std::string_view versao) {
    const auto stored = partes(versao);
    const auto current = partes(kVersaoAtual);
    for (std::size_t i = 0; i < std::max(stored.size(), current.size()); ++i) {
        const std::uint32_t a = i < stored.size() ? stored[i] : 0;
        const std::uint32_t b = i < current.size() ? current[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}

std::string pagina_do_site(std::string_view tag, std::string_view ancora) {
    std::string_view pasta;
    if (tag == "pt-BR") pasta = "pt/";
    if (tag == "es") pasta = "es/";
    if (tag == "de") pasta = "de/";
    if (tag == "fr") pasta = "fr/";
    if (tag == "it") pasta = "it/";
    return std::string(site_do_produto()) + std::string(pasta) + std::string(ancora);
}

}  // namespace sonterra::app::boletim
