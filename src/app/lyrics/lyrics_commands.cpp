// The song's pasted lyrics, the search template and the web search for a song's lyrics.

#include <optional>
#include <string>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/commands/library_lock.h"
#include "app/commands/table.h"
#include "app/lyrics/search.h"
#include "core/diag.h"
#include "core/text.h"
#include "i18n/translator.h"
#include "library/settings.h"

namespace sonterra::app {

namespace settings = library::settings;

namespace {

Outcome song_lyrics(const Call& call) {
    auto id = call.args.integer("id");
    if (!id) return fail(id.error());
    auto library = lock_library(call.app);
    if (!library) return fail(library.error());
    auto text = (*library)->lyrics(*id);
    if (!text) return fail(code::db_failed(text.error()));
    // No stored lyrics give JSON null rather than an empty string.
    return *text ? Json(**text) : Json(nullptr);
}

Outcome save_lyrics(const Call& call) {
    auto id = call.args.integer("id");
    if (!id) return fail(id.error());
    auto text = call.args.string("text");
    if (!text) return fail(text.error());
    auto library = lock_library(call.app);
    if (!library) return fail(library.error());
    auto saved = (*library)->save_lyrics(*id, *text);
    if (!saved) return fail(code::db_failed(saved.error()));
    return Json(nullptr);
}

Outcome lyrics_url(const Call& call) {
    auto library = lock_library(call.app);
    if (!library) return fail(library.error());
    auto stored = (*library)->setting(settings::kLyricsUrl);
    if (!stored) return fail(code::db_failed(stored.error()));
    // Passing through template_in_force means a missing or blank stored template shows as the
    // built-in one.
    return Json(template_in_force(*stored));
}

Outcome set_lyrics_url(const Call& call) {
    auto url = call.args.string("url");
    if (!url) return fail(url.error());
    auto library = lock_library(call.app);
    if (!library) return fail(library.error());
    // Nothing else is checked here: the scheme is tested when a search is opened.
    auto stored = (*library)->set_setting(settings::kLyricsUrl, core::trim_white_space(*url));
    if (!stored) return fail(code::db_failed(stored.error()));
    return Json(nullptr);
}

struct SearchFacts {
    std::string url_template;
    std::string artist;
    std::string title;
};

// Takes everything the search needs under one library lock, freed on return before the language
// lock is taken. A missing song fails with kSongMissing, and a song without an artist gets an
// empty artist.
Result<SearchFacts, std::string> search_facts(App& app, std::int64_t id) {
    auto library = lock_library(app);
    if (!library) return fail(library.error());
    auto stored = (*library)->setting(settings::kLyricsUrl);
    if (!stored) return fail(code::db_failed(stored.error()));
    auto song = (*library)->song(id);
    if (!song) return fail(code::db_failed(song.error()));
    if (!*song) return fail(std::string(code::kSongMissing));
    return SearchFacts{template_in_force(*stored), (*song)->artist.value_or(""),
                       std::move((*song)->title)};
}

Outcome open_lyrics_search(const Call& call) {
    auto id = call.args.integer("id");
    if (!id) return fail(id.error());
    App& app = call.app;

    // The library and the language are taken one after the other, never together, and both
    // are free again before the browser is asked: it may take its time to answer.
    auto facts = search_facts(app, *id);
    if (!facts) return fail(std::move(facts.error()));
    std::string word;
    {
        auto locale = app.locale.lock();
        // A failed language lock is reported under the database failure code.
        if (!locale) return fail(std::string(code::kDbFailed));
        word = std::string(i18n::Translator(**locale).t("lyrics.search_word"));
    }

    const std::string address =
        search_address(facts->url_template, facts->artist, facts->title, word);
    // web is a view into address, valid only while address lives; it is copied into a string for
    // open_url.
    const auto web = web_address(address);
    // Any scheme other than http or https is refused, and the whole built address goes into the
    // error.
    if (!web) return fail(core::falhou(code::kOpenFailed, "esquema recusado: " + address));
    std::string reason;
    if (!call.shell.open_url(std::string(*web), &reason)) {
        return fail(core::falhou(code::kOpenFailed, reason));
    }
    return Json(nullptr);
}

}  // namespace

// All five lyrics commands are registered as async.
void add_lyrics_commands(std::vector<Command>& table) {
    table.push_back({"lyrics_url", Kind::Async, lyrics_url});
    table.push_back({"set_lyrics_url", Kind::Async, set_lyrics_url});
    table.push_back({"open_lyrics_search", Kind::Async, open_lyrics_search});
    table.push_back({"song_lyrics", Kind::Async, song_lyrics});
    table.push_back({"save_lyrics", Kind::Async, save_lyrics});
}

}  // namespace sonterra::app
