/*
 * Checks the compiled translation catalogues against their JSON sources and against each other.
 * The English key list kKeys, plus the "#many" plural forms of kManyBases for the locales in
 * kManyLocales, defines the key set that each catalogue must hold exactly. read_members keeps
 * document order and any repeated keys that a parsed object would hide. Placeholder names are
 * compared with each key's English counterpart, and plural suffixes with the categories ICU's CLDR
 * rules give whole counts. The last tests cover build_tables' errors and how catalog_for overlays
 * a language on English.
 */
#include "i18n/catalog.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/instrument.h"
#include "i18n/locale.h"

namespace sonterra::i18n {
namespace {

using nlohmann::json;

// Every key of the English catalogue, by group, in the catalogue's order.
const std::vector<std::string> kKeys = {
    // instrument (6)
    "instrument.vocals",
    "instrument.drums",
    "instrument.bass",
    "instrument.guitar",
    "instrument.piano",
    "instrument.other",
    // channel (1)
    "channel.metronome",
    // version (7)
    "version.full",
    "version.without",
    "version.only",
    "version.none_pinned",
    "version.pinned",
    "version.without_prefix",
    "version.only_prefix",
    // mixer (12)
    "mixer.versions",
    "mixer.instruments",
    "mixer.mute_short",
    "mixer.link_hint",
    "mixer.solo_short",
    "mixer.mute",
    "mixer.solo",
    "mixer.gain",
    "mixer.reset",
    "mixer.reset_hint",
    "mixer.clipping",
    "mixer.clipping_why",
    // player_mode (3)
    "player_mode.label",
    "player_mode.using_mixer",
    "player_mode.player_only",
    // transport (7)
    "transport.play",
    "transport.pause",
    "transport.next",
    "transport.previous",
    "transport.back_to_zero",
    "transport.loop_ab",
    "transport.loop_range",
    // repeat (3)
    "repeat.off",
    "repeat.all",
    "repeat.one",
    // shuffle (2)
    "shuffle.on",
    "shuffle.off",
    // loop (3)
    "loop.mark_a",
    "loop.mark_b",
    "loop.clear",
    // tempo (12)
    "tempo.bpm",
    "tempo.first_beat",
    "tempo.adjust",
    "tempo.measure",
    "tempo.reset",
    "tempo.close_label",
    "tempo.varies",
    "tempo.steady",
    "tempo.measure_long",
    "tempo.measuring",
    "tempo.measured",
    "tempo.needs_instruments",
    // metronome (2)
    "metronome.on_now",
    "metronome.off_now",
    // countin (5)
    "countin.arm",
    "countin.armed",
    "countin.measure_and_arm",
    "countin.skipped_no_tempo",
    "countin.counting",
    // playlist (49)
    "playlist.open_folder",
    "playlist.save",
    "playlist.actions",
    "playlist.unsaved",
    "playlist.welcome",
    "playlist.drop_here",
    "playlist.new",
    "playlist.untitled",
    "playlist.remove",
    "playlist.rename",
    "playlist.rename_why",
    "playlist.rename_artist",
    "playlist.rename_title",
    "playlist.renamed",
    "playlist.reorder_hint",
    "playlist.instruments_only",
    "playlist.instruments_only_why",
    "playlist.file_missing",
    "playlist.file_missing_why",
    "playlist.add_short",
    "playlist.open_list",
    "playlist.import",
    "playlist.no_saved",
    "playlist.delete",
    "playlist.delete_arm",
    "playlist.delete_confirm",
    "playlist.deleted",
    "playlist.back",
    "playlist.export",
    "playlist.close",
    "playlist.close_confirm",
    "playlist.replace_confirm",
    "playlist.close_why",
    "playlist.clear",
    "playlist.clear_confirm",
    "playlist.clear_why",
    "playlist.cleared#one",
    "playlist.cleared#other",
    "playlist.exported#one",
    "playlist.exported#other",
    "playlist.imported#one",
    "playlist.imported#other",
    "playlist.imported_missing#one",
    "playlist.imported_missing#other",
    "playlist.not_opened",
    "playlist.not_opened_why",
    "playlist.already_in#one",
    "playlist.already_in#other",
    "playlist.cancel_rename",
    // speed (3)
    "speed.label",
    "speed.control",
    "speed.reset",
    // output (7)
    "output.volume",
    "output.balance",
    "output.centre",
    "output.left",
    "output.right",
    "output.volume_label",
    "output.balance_label",
    // library (4)
    "library.add_song",
    "library.empty",
    "library.replaced",
    "library.replaced_why",
    // queue (2)
    "queue.queued",
    "queue.separating",
    // intent (2)
    "intent.original",
    "intent.mix",
    // separation (28)
    "separation.none",
    "separation.queued",
    "separation.running",
    "separation.ready",
    "separation.failed",
    "separation.separate_this",
    "separation.separate_short",
    "separation.retry_short",
    "separation.separate_all",
    "separation.batch_confirm#one",
    "separation.batch_confirm#other",
    "separation.batch_cost#one",
    "separation.batch_cost#other",
    "separation.batch_unknown#one",
    "separation.batch_unknown#other",
    "separation.batch_queued#one",
    "separation.batch_queued#other",
    "separation.falling_back",
    "separation.falling_back_why",
    "separation.finished_offer",
    "separation.switch_now",
    "separation.keep_playing",
    "separation.dequeued",
    "separation.finishes_anyway",
    "separation.cancel",
    "separation.cancelled#one",
    "separation.cancelled#other",
    "separation.retry",
    // settings (28)
    "settings.title",
    "settings.open",
    "settings.close",
    "settings.tab_app",
    "settings.disk",
    "settings.space_why",
    "settings.sacrifice",
    "settings.sacrifice_why",
    "settings.orphans",
    "settings.orphans_why",
    "settings.delete",
    "settings.delete_confirm",
    "settings.deleted",
    "settings.nothing",
    "settings.sound",
    "settings.language",
    "settings.language_system",
    "settings.count_in_bars",
    "settings.master_gain",
    "settings.master_gain_why",
    "settings.normalize",
    "settings.normalize_why",
    "settings.on",
    "settings.off",
    "settings.updates",
    "settings.updates_why",
    "settings.lyrics_url",
    "settings.lyrics_url_why",
    // lyrics (13)
    "lyrics.open",
    "lyrics.search",
    "lyrics.paste_hint",
    "lyrics.save",
    "lyrics.saved",
    "lyrics.cleared",
    "lyrics.no_song",
    "lyrics.follow",
    "lyrics.follow_why",
    "lyrics.bigger",
    "lyrics.empty_pane",
    "lyrics.close",
    "lyrics.search_word",
    // update (7)
    "update.available",
    "update.available_why",
    "update.get",
    "update.reinstall_macos",
    "update.reinstall_linux",
    "update.reinstall_windows",
    "update.reinstall_windows_why",
    // notice (1)
    "notice.dismiss",
    // player (5)
    "player.original_missing",
    "player.original_missing_why",
    "player.switch_to_mixer",
    "player.switch_to_mixer_why",
    "player.skipped_missing",
    // startup (4)
    "startup.window_failed",
    "startup.folder_in_use",
    "startup.cannot_start",
    "startup.webview2_missing",
    // error (19)
    "error.see_log",
    "error.unexpected",
    "error.library_gone",
    "error.player_gone",
    "error.db_failed",
    "error.song_missing",
    "error.not_a_folder",
    "error.no_drums",
    "error.no_pulse",
    "error.write_failed",
    "error.read_failed",
    "error.open_failed",
    "error.no_instruments",
    "error.needs_a_name",
    "error.name_taken",
    "error.separation_failed",
    "error.no_engine",
    "error.no_engine_how",
    "error.load_failed",
    // region (6)
    "region.display",
    "region.position",
    "region.transport",
    "region.versions",
    "region.playlist",
    "region.lyrics",
};

// The plural bases that also take a "#many" form in Portuguese, Spanish, Italian and French.
const std::vector<std::string> kManyBases = {
    "playlist.cleared",          "playlist.exported",        "playlist.imported",
    "playlist.imported_missing", "playlist.already_in",      "separation.batch_confirm",
    "separation.batch_cost",     "separation.batch_unknown", "separation.batch_queued",
    "separation.cancelled",
};
// These tags take the "#many" forms. expected_keys adds 10 keys for them, so their catalogues hold
// 251 keys against 241 for the others. The plural test checks that ICU gives "many" to exactly
// these tags.
const std::set<std::string> kManyLocales = {"pt-BR", "es", "it", "fr"};

// English texts that are fixed word for word.
const std::vector<std::pair<std::string, std::string>> kFixedEnglish = {
    {"version.without", "without {instrument}"},
    {"version.only", "{instrument} only"},
    {"mixer.mute", "Mute {instrument}"},
    {"mixer.solo", "Solo {instrument}"},
    {"mixer.gain", "{instrument} level"},
    {"transport.loop_range", "A {a} → B {b}"},
    {"tempo.varies",
     "This song's tempo varies by {bpm} BPM between sections — no single tempo fits it all. Set it "
     "for the part you're rehearsing."},
    {"tempo.measured", "{bpm} BPM"},
    {"playlist.renamed", "Renamed to {name}"},
    {"playlist.delete", "Delete {name}"},
    {"playlist.delete_confirm", "Confirm to delete {name}"},
    {"playlist.deleted", "{name} deleted"},
    {"playlist.cleared#one", "{count} song removed from the list"},
    {"playlist.cleared#other", "{count} songs removed from the list"},
    {"playlist.exported#one", "{count} song written to {path}"},
    {"playlist.exported#other", "{count} songs written to {path}"},
    {"playlist.imported#one", "{count} song read from the list"},
    {"playlist.imported#other", "{count} songs read from the list"},
    {"playlist.imported_missing#one", "{count} of them is not on this machine"},
    {"playlist.imported_missing#other", "{count} of them are not on this machine"},
    {"playlist.already_in#one", "{count} was already in the list"},
    {"playlist.already_in#other", "{count} were already in the list"},
    {"speed.control", "Playback speed, {percent} percent"},
    {"output.volume", "Volume — {percent}%"},
    {"output.balance", "Balance — {side}"},
    {"output.left", "{amount}% to the left"},
    {"output.right", "{amount}% to the right"},
    {"queue.separating", "Separating {done}/{total}"},
    {"settings.deleted", "{size} freed"},
    {"separation.batch_confirm#one", "Confirm: {count} song"},
    {"separation.batch_confirm#other", "Confirm: {count} songs"},
    {"separation.batch_cost#one",
     "{count} song · about {minutes} min of processing · {mb} MB on disk"},
    {"separation.batch_cost#other",
     "{count} songs · about {minutes} min of processing · {mb} MB on disk"},
    {"separation.batch_unknown#one", "{count} with no known length yet, so this is a minimum"},
    {"separation.batch_unknown#other", "{count} with no known length yet, so this is a minimum"},
    {"separation.batch_queued#one", "{count} queued. You can keep playing while it runs."},
    {"separation.batch_queued#other", "{count} queued. You can keep playing while it runs."},
    {"separation.finished_offer", "{title} is ready. Switch to {version}?"},
    {"separation.cancelled#one", "Separation stopped — {count} left the queue"},
    {"separation.cancelled#other", "Separation stopped — {count} left the queue"},
    {"settings.lyrics_url_why",
     "Opens in your browser. {artist}, {title} and {word} are replaced; leave it empty for the "
     "default."},
    {"update.available", "Version {version} is out — see Settings"},
    {"update.available_why",
     "Your version is {current}. Updating is manual: the app never installs anything on its own."},
    {"update.reinstall_linux",
     "Install the new package over this one: your library and instruments stay."},
    {"player.skipped_missing", "Skipped {title} — original not found"},
    {"startup.window_failed", "Sonterra could not open its window. The details are in {log}."},
    {"startup.folder_in_use",
     "Sonterra cannot start: the data folder {folder} is in use by another Sonterra process."},
    {"startup.cannot_start", "Sonterra cannot start. The app's log says:\n{reason}"},
    {"lyrics.search_word", "lyrics"},
    {"error.see_log", "The details are in the app's log (crash.log)."},
    {"error.unexpected", "Something went wrong"},
    {"error.library_gone", "The library stopped responding"},
    {"error.player_gone", "The player stopped responding"},
    {"error.db_failed", "Could not write to the library"},
    {"error.song_missing", "This song is not in the library"},
    {"error.not_a_folder", "That is not a folder"},
    {"error.no_drums", "Separate the song to measure its tempo"},
    {"error.no_pulse", "No pulse found in these drums"},
    {"error.write_failed", "Could not write the file"},
    {"error.read_failed", "Could not read the file"},
    {"error.open_failed", "Could not open the browser"},
    {"error.no_instruments", "No instruments of ours for this song"},
    {"error.needs_a_name", "A name is missing"},
    {"error.separation_failed", "Separation failed"},
    {"error.no_engine", "Separation model not found"},
    {"error.load_failed", "Could not load this song"},
    {"settings.language_system", "Follow the system"},
};

// The members of one catalogue in document order, duplicates included, plus the parsed object.
struct Members {
    // Every top-level key as the parser met it, so a key written twice shows up twice here.
    std::vector<std::string> keys;
    // The parsed catalogue, in which a repeated key leaves a single member, so duplicates can only
    // be seen through keys.
    json object;
};

// Parses a catalogue text while recording its top-level keys through nlohmann's parser callback.
// Returns nullopt when the text is not JSON.
std::optional<Members> read_members(std::string_view text) {
    Members members;
    // Key events at depth 1 are members of the outermost object; keys of nested objects arrive
    // deeper and are left out. Returning true keeps every value in the parsed result.
    const json::parser_callback_t record = [&](int depth, json::parse_event_t event, json& value) {
        if (event == json::parse_event_t::key && depth == 1) {
            members.keys.push_back(value.get<std::string>());
        }
        return true;
    };
    // With exceptions off, a syntax error yields a discarded value instead of throwing, so the
    // caller can report invalid JSON as an assertion.
    members.object = json::parse(text, record, /*allow_exceptions=*/false);
    if (members.object.is_discarded()) return std::nullopt;
    return members;
}

// The sorted names of the {name} placeholders of a text; nullopt when a brace does not frame a
// name of lower-case letters and underscores.
std::optional<std::vector<std::string>> placeholders(std::string_view text) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (true) {
        // Scans from brace to brace: each '{' must reach a '}' before any other brace. For "A {a}
        // → B {b}", the loop takes "a", resumes after its '}', takes "b" and returns {"a", "b"}.
        const std::size_t open = text.find_first_of("{}", pos);
        if (open == std::string_view::npos) break;
        // A '}' with no '{' before it, as in "a}b", makes the text malformed.
        if (text[open] == '}') return std::nullopt;
        const std::size_t close = text.find_first_of("{}", open + 1);
        // An unclosed '{', or one nested inside another as in "{a{b}}", is also malformed.
        if (close == std::string_view::npos || text[close] == '{') return std::nullopt;
        const std::string_view name = text.substr(open + 1, close - open - 1);
        // An empty "{}" and names with capitals, digits or spaces, such as "{Count}", are
        // rejected, so a typo in a translation is reported instead of compared.
        if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != name.npos) {
            return std::nullopt;
        }
        names.emplace_back(name);
        pos = close + 1;
    }
    // Sorting lets a translation move its placeholders. Repeats are kept, so "{n} of {n}" must
    // repeat the name as often as English does.
    std::sort(names.begin(), names.end());
    return names;
}

// Maps a key to the English key whose placeholders it must share, since English has no "#many"
// form. "playlist.cleared#many" becomes "playlist.cleared#other". The length test leaves a bare
// "#many" unchanged, and every other key maps to itself.
std::string english_counterpart(const std::string& key) {
    const std::string many = "#many";
    if (key.size() > many.size() && key.ends_with(many)) {
        return key.substr(0, key.size() - many.size()) + "#other";
    }
    return key;
}

// Gives the key set a catalogue with this tag must hold: all 241 of kKeys, plus "base#many" for
// each of the 10 bases when the tag is in kManyLocales. The tag must match exactly, so "pt-br"
// would not get them.
std::set<std::string> expected_keys(std::string_view tag) {
    std::set<std::string> keys(kKeys.begin(), kKeys.end());
    if (kManyLocales.contains(std::string(tag))) {
        for (const auto& base : kManyBases) keys.insert(base + "#many");
    }
    return keys;
}

// Returns the compiled English catalogue, looked up under kEnglish in the shared tables.
const Catalog& english() { return TABLES().at(std::string(kEnglish)); }

// Checks the list itself: its group counts sum to 241 and no key is listed twice, which the
// key-set comparisons below depend on.
TEST(Catalogues, KeyListHoldsTheTwoHundredAndFortyOneKeys) {
    EXPECT_EQ(kKeys.size(), 241u);
    EXPECT_EQ(std::set<std::string>(kKeys.begin(), kKeys.end()).size(), kKeys.size());
}

// tables() returns (tag, text) pairs, and the i-th pair must carry the i-th tag of kLocales.
TEST(Catalogues, CompiledInTheOrderOfTheLocales) {
    const auto sources = tables();
    ASSERT_EQ(sources.size(), kLocales.size());
    for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(sources[i].first, kLocales[i]);
}

// Reads each catalogue from the source tree in binary mode, so line endings are compared
// untranslated. Any difference means the compiled text no longer matches its file.
TEST(Catalogues, CompiledTextIsTheSourceFileByteForByte) {
    for (const auto& [tag, text] : tables()) {
        const std::string path =
            std::string(SONTERRA_SOURCE_DIR) + "/src/i18n/catalogs/" + std::string(tag) + ".json";
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << path;
        std::stringstream content;
        content << file.rdbuf();
        EXPECT_EQ(content.str(), text) << tag;
    }
}

// Every value must be a non-empty string. A key written twice is caught by comparing the key set
// with the recorded list, which the parsed object alone could not show. Both directions are
// checked, so missing and unexpected keys are named separately.
TEST(Catalogues, EachIsAFlatObjectOfTextsWithTheKeySetOfItsLanguage) {
    for (const auto& [tag, text] : tables()) {
        SCOPED_TRACE(std::string(tag));
        const auto members = read_members(text);
        ASSERT_TRUE(members.has_value()) << "not valid JSON";
        ASSERT_TRUE(members->object.is_object());
        for (const auto& [key, value] : members->object.items()) {
            EXPECT_TRUE(value.is_string()) << key << " is not a text";
            if (value.is_string()) {
                EXPECT_FALSE(value.get<std::string>().empty()) << key;
            }
        }
        const std::set<std::string> keys(members->keys.begin(), members->keys.end());
        EXPECT_EQ(keys.size(), members->keys.size()) << "a key appears twice";
        const std::set<std::string> wanted = expected_keys(tag);
        for (const auto& key : wanted) EXPECT_TRUE(keys.contains(key)) << "missing " << key;
        for (const auto& key : keys) EXPECT_TRUE(wanted.contains(key)) << "unexpected " << key;
    }
}

// Takes the first compiled source as the English one and requires its keys in exactly kKeys'
// order, with no extra or repeated key.
TEST(Catalogues, EnglishHoldsItsKeysInTheListedOrder) {
    const auto members = read_members(tables()[0].second);
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(members->keys, kKeys);
}

// In every catalogue, English included, each text's placeholder names must equal those of its
// English counterpart. A stray brace, or a key with no counterpart, is reported once and skipped.
// If the English text is itself malformed, value_or compares against no names, and that English
// entry fails on its own pass.
TEST(Catalogues, PlaceholdersAreTheEnglishOnes) {
    const Catalog& en = english();
    for (const auto& [tag, catalog] : TABLES()) {
        for (const auto& [key, text] : catalog) {
            SCOPED_TRACE(tag + " " + key);
            const auto names = placeholders(text);
            const auto counterpart = en.find(english_counterpart(key));
            if (!names || counterpart == en.end()) {
                ADD_FAILURE() << (names ? "no English counterpart" : "stray brace in: ") << text;
                continue;
            }
            EXPECT_EQ(*names,
                      placeholders(counterpart->second).value_or(std::vector<std::string>{}))
                << text;
        }
    }
}

// The ASSERT ends the test at a missing key, before found could be dereferenced at end.
TEST(Catalogues, FixedEnglishTextsStandAsWritten) {
    const Catalog& en = english();
    for (const auto& [key, text] : kFixedEnglish) {
        const auto found = en.find(key);
        ASSERT_NE(found, en.end()) << key;
        EXPECT_EQ(found->second, text) << key;
    }
}

// Every catalogue needs "instrument.<key>" for each member of core::Instrument::ALL and
// "channel.<key>" for the metronome, which ties the key list to the instrument set.
TEST(Catalogues, NameEveryInstrumentAndTheMetronome) {
    for (const auto& [tag, catalog] : TABLES()) {
        for (core::Instrument instrument : core::Instrument::ALL) {
            EXPECT_TRUE(catalog.contains("instrument." + std::string(instrument.key())))
                << tag << " " << instrument.key();
        }
        EXPECT_TRUE(catalog.contains("channel." + std::string(core::kMetronomeKey))) << tag;
    }
}

// The plural categories that whole counts reach in a language, by ICU's CLDR rules.
std::set<std::string> integer_categories(std::string_view tag) {
    // One status runs through both ICU calls, and ICU calls do nothing when handed a failed
    // status. A bad tag is therefore reported here, and an empty set is returned when no rules
    // come back.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(std::string(tag), status);
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
    EXPECT_TRUE(U_SUCCESS(status)) << tag;
    std::set<std::string> categories;
    if (!rules) return categories;
    std::vector<double> counts;
    // Counts 0 to 2000 cover the small-number rules. The round millions, billion and trillion add
    // large counts that some languages place in a category of their own, and 1234567 is a large
    // count that is not round.
    for (int n = 0; n <= 2000; ++n) counts.push_back(n);
    for (double big : {1e6, 2e6, 3e6, 1e7, 1e9, 1e12, 1234567.0}) counts.push_back(big);
    for (double n : counts) {
        std::string category;
        rules->select(n).toUTF8String(category);
        categories.insert(category);
    }
    return categories;
}

// Plural bases come from the '#' keys of kKeys; for example, "playlist.cleared" comes from
// "playlist.cleared#one". For each catalogue and base, the suffixes present must equal the
// categories ICU gives whole counts in that language, so no form is missing and none is extra.
TEST(Catalogues, PluralFormsAreExactlyTheCategoriesOfTheLanguage) {
    std::set<std::string> bases;
    for (const auto& key : kKeys) {
        if (const auto hash = key.find('#'); hash != key.npos) bases.insert(key.substr(0, hash));
    }
    ASSERT_FALSE(bases.empty());
    for (const auto& [tag, catalog] : TABLES()) {
        const std::set<std::string> wanted = integer_categories(tag);
        SCOPED_TRACE(tag);
        // Also ties kManyLocales to ICU: a tag has "#many" keys exactly when its rules reach
        // "many".
        EXPECT_EQ(wanted.contains("many"), kManyLocales.contains(tag));
        for (const auto& base : bases) {
            std::set<std::string> present;
            for (const auto& [key, text] : catalog) {
                // Matching the base plus '#' keeps "playlist.imported" from collecting the
                // suffixes of "playlist.imported_missing#one".
                if (key.starts_with(base + "#")) present.insert(key.substr(base.size() + 1));
            }
            EXPECT_EQ(present, wanted) << base;
        }
    }
}

// Each of the six catalogues must hold as many keys as expected_keys gives its tag. The last check
// requires a second call to TABLES() to return the same object.
TEST(Tables, HoldTheSixCataloguesWithTheirSizes) {
    const Tables& all = TABLES();
    ASSERT_EQ(all.size(), 6u);
    for (std::string_view tag : kLocales) {
        ASSERT_TRUE(all.contains(tag)) << tag;
        EXPECT_EQ(all.find(tag)->second.size(), expected_keys(tag).size()) << tag;
    }
    EXPECT_EQ(&TABLES(), &all);
}

// Each malformed German source must make build_tables fail with an error that names "de" and adds
// a reason. The sources are a trailing comma, an array, a nested object, a number, a null, an
// empty text and a bare string.
TEST(Tables, ACatalogueThatIsNotAFlatObjectOfTextsIsNamedInTheError) {
    const std::string prefix = "catalog de is not valid JSON: ";
    for (const char* bad : {R"({"a": "b",})", R"(["a"])", R"({"a": {"b": "c"}})", R"({"a": 1})",
                            R"({"a": null})", "", R"("text")"}) {
        // The English source is valid, so the error can only come from the German one.
        const CatalogSource sources[] = {{"en", R"({"a": "b"})"}, {"de", bad}};
        const auto built = build_tables(sources);
        ASSERT_FALSE(built.has_value()) << bad;
        EXPECT_TRUE(built.error().starts_with(prefix)) << built.error();
        EXPECT_GT(built.error().size(), prefix.size()) << "no reason given for " << bad;
    }
    // build_tables checks form, not the key list: an English catalogue of two arbitrary keys and
    // an empty German one are both accepted.
    const CatalogSource good[] = {{"en", R"({"a": "b", "c#one": "{count} d"})"}, {"de", "{}"}};
    const auto built = build_tables(good);
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ(built->at("en").at("c#one"), "{count} d");
    EXPECT_TRUE(built->at("de").empty());
}

// catalog_for("es") starts from English and replaces texts with the Spanish ones. The 241 English
// keys plus the 10 Spanish "#many" forms give 251 keys, and every Spanish text wins.
TEST(CatalogFor, OverlaysTheLanguageOnEnglish) {
    const Catalog& en = english();
    const Catalog& es = TABLES().at("es");
    const Catalog merged = catalog_for("es");
    EXPECT_EQ(merged.size(), kKeys.size() + kManyBases.size());
    for (const auto& [key, text] : en) ASSERT_TRUE(merged.contains(key)) << key;
    for (const auto& [key, text] : es) EXPECT_EQ(merged.at(key), text) << key;
    for (const auto& base : kManyBases) EXPECT_TRUE(merged.contains(base + "#many")) << base;
    EXPECT_EQ(merged.at("lyrics.search_word"), "letra");
}

// Unknown or empty tags fall back to English, while region subtags, underscores, case and
// surrounding spaces are negotiated away. German has no "#many" forms, so "de-AT" yields exactly
// the 241 English keys with German texts laid over them.
TEST(CatalogFor, NegotiatesTheTag) {
    EXPECT_EQ(catalog_for("xx"), english());
    EXPECT_EQ(catalog_for(""), english());
    EXPECT_EQ(catalog_for("en"), english());
    EXPECT_EQ(catalog_for("pt_PT"), catalog_for("pt-BR"));
    EXPECT_EQ(catalog_for(" FR "), catalog_for("fr"));
    const Catalog de = catalog_for("de-AT");
    EXPECT_EQ(de.size(), kKeys.size());
    EXPECT_EQ(de.at("error.unexpected"), TABLES().at("de").at("error.unexpected"));
}

}  // namespace
}  // namespace sonterra::i18n
