// The page's side of the command surface against the program's own: the page's command facade
// (src/ui/script/comandos.js), its error codes (erros.js) and the fake back end of its tests
// (falso.js), as tests/ui/superficie.mjs writes them out, held against the command table, the
// error codes of errors.h, the English catalogue and the list of player_state keys. None of the
// three can drift from the program unnoticed.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/errors.h"
#include "app/commands/table.h"
#include "i18n/catalog.h"
#include "support/app_rig.h"
#include "support/player_state_keys.h"

namespace sonterra::ui {
namespace {

using app::Json;

const Json& surface() {
    static const Json parsed = [] {
        std::ifstream in(SONTERRA_PAGE_SURFACE);
        std::stringstream text;
        text << in.rdbuf();
        return Json::parse(text.str(), nullptr, false);
    }();
    return parsed;
}

std::set<std::string> strings_of(const Json& list) {
    std::set<std::string> out;
    for (const auto& s : list) out.insert(s.get<std::string>());
    return out;
}

// Per argument type: a value the back end takes for it, and one it refuses. The taken values
// sit where a neighbouring type would refuse them (a negative integer, a null string), so that
// an integer read as non-negative, or a string read as a plain string, shows.
struct Samples {
    Json taken;
    Json refused;
};

// An argument the page may leave out has its type with a "?" after it.
bool optional_type(const std::string& type) { return type.ends_with('?'); }

Samples samples(std::string type) {
    if (optional_type(type)) type.pop_back();
    if (type == "integer") return {-1, "x"};
    if (type == "non-negative") return {1, -1};
    if (type == "number32" || type == "number64") return {0.5, "x"};
    if (type == "boolean") return {false, 1};
    if (type == "string") return {"", 1};
    if (type == "string-or-null") return {nullptr, 1};
    if (type == "list-of-strings") return {Json::array(), Json::array({1})};
    ADD_FAILURE() << "the page names an argument type the test does not know: " << type;
    return {};
}

std::string invalid(const std::string& key, const std::string& command) {
    return "invalid args `" + key + "` for command `" + command + "`";
}

TEST(PageSurface, TheSurfaceWasWritten) {
    ASSERT_TRUE(surface().is_object()) << SONTERRA_PAGE_SURFACE;
    EXPECT_FALSE(surface().at("commands").empty());
}

TEST(PageSurface, ThePageNamesEveryCommandOfTheTableAndNoOther) {
    std::set<std::string> table;
    for (const app::Command& c : app::command_table()) table.emplace(c.name);
    std::set<std::string> page;
    for (const auto& c : surface().at("commands")) page.insert(c.at("name").get<std::string>());
    EXPECT_EQ(page, table);
}

// Each argument the page sends is read by the command, in the page's order and as the page's
// type: leaving it out (unless the page may), or giving it a value of another type, is refused
// for that very key after every earlier one was taken; with every argument given, none is
// missing.
TEST(PageSurface, EachCommandReadsTheArgumentsThePageSends) {
    test::AppRig rig;
    // The bodies that do get their arguments stop at once, before any effect.
    test::poison(rig.app->library);
    for (const auto& command : surface().at("commands")) {
        const std::string name = command.at("name");
        SCOPED_TRACE(name);
        Json given = Json::object();
        for (const auto& argument : command.at("args")) {
            const std::string key = argument.at(0);
            const Samples sample = samples(argument.at(1));
            const std::string expected = invalid(key, name);

            const test::Answer missing = rig.invoke(name, given);
            if (optional_type(argument.at(1))) {
                EXPECT_FALSE(!missing.ok && missing.result.starts_with(expected)) << missing.result;
            } else {
                EXPECT_FALSE(missing.ok);
                EXPECT_EQ(missing.result, expected + ": missing required key " + key);
            }

            Json mistyped = given;
            mistyped[key] = sample.refused;
            const test::Answer refused = rig.invoke(name, mistyped);
            EXPECT_FALSE(refused.ok);
            EXPECT_EQ(refused.result.substr(0, expected.size()), expected) << refused.result;

            given[key] = sample.taken;
        }
        const test::Answer whole = rig.invoke(name, given);
        EXPECT_FALSE(!whole.ok && whole.result.starts_with("invalid args")) << whole.result;
    }
}

TEST(PageSurface, ThePageKnowsEveryErrorCodeWithACatalogueText) {
    std::set<std::string> program(app::code::kCodes.begin(), app::code::kCodes.end());
    EXPECT_EQ(strings_of(surface().at("codes")), program);

    // Every code has its text, but the two the page handles where they arise.
    const i18n::Catalog english = i18n::catalog_for("en");
    std::set<std::string> with_text;
    for (const auto& [code, key] : surface().at("texts").items()) {
        with_text.insert(code);
        EXPECT_TRUE(english.contains(key.get<std::string>())) << code << " -> " << key;
    }
    program.erase(std::string(app::code::kSuperseded));
    program.erase(std::string(app::code::kOriginalMissing));
    EXPECT_EQ(with_text, program);
}

TEST(PageSurface, TheFakeBackEndReportsThePlayerStateKeys) {
    std::vector<std::string> fake;
    for (const auto& key : surface().at("fake_state_keys")) fake.push_back(key);
    EXPECT_EQ(fake, std::vector<std::string>(test::kPlayerStateKeys.begin(),
                                             test::kPlayerStateKeys.end()));
}

}  // namespace
}  // namespace sonterra::ui
