// The windows' icon: the desktop theme's icon named after the application id when there is one,
// else the SVG the program carries.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "shell_fixture.h"
#include "support/display_session.h"

namespace sonterra::platform::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
    R"(<rect x="2" y="2" width="12" height="12" fill="#f2a93b"/></svg>)";

// The sizes of the icons every window gets when it names none of its own.
std::set<std::pair<int, int>> default_icon_sizes() {
    std::set<std::pair<int, int>> sizes;
    GList* icons = gtk_window_get_default_icon_list();
    for (GList* i = icons; i != nullptr; i = i->next) {
        auto* pixbuf = GDK_PIXBUF(i->data);
        sizes.emplace(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    }
    g_list_free(icons);
    return sizes;
}

// The default icon, seen once the loop runs.
struct Seen {
    std::string default_name;
    std::set<std::pair<int, int>> default_sizes;
};

Seen run_and_look(GtkShellConfig config) {
    Seen seen;
    auto shell = build_or_fail(std::move(config));
    if (!shell) return seen;
    after(0, [&] {
        const gchar* name = gtk_window_get_default_icon_name();
        seen.default_name = name != nullptr ? name : "";
        seen.default_sizes = default_icon_sizes();
        close_main_window(*shell);
    });
    EXPECT_TRUE(run_with_limit(*shell, std::chrono::seconds(30)));
    return seen;
}

TEST(GtkShellIcon, WithoutAThemeIconTheWindowsDrawTheProgramsSvg) {
    GtkShellConfig config;
    config.icon_svg = kSvg;
    const Seen seen = run_and_look(std::move(config));
    EXPECT_NE(seen.default_name, unique_app_id());
    const std::set<std::pair<int, int>> expected = {{16, 16}, {24, 24},   {32, 32},  {48, 48},
                                                    {64, 64}, {128, 128}, {256, 256}};
    EXPECT_EQ(seen.default_sizes, expected);
}

TEST(GtkShellIcon, AThemeIconNamedAfterTheApplicationIdIsUsedByName) {
    // Installed into the user's own data folder, as `cmake --install --prefix ~/.local` does.
    const fs::path folder = session_home() / "data" / "icons" / "hicolor" / "48x48" / "apps";
    fs::create_directories(folder);
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    gdk_pixbuf_fill(pixbuf, 0xf2a93bff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (folder / (unique_app_id() + ".png")).c_str(), "png",
                                nullptr, nullptr));
    g_object_unref(pixbuf);

    GtkShellConfig config;
    config.icon_svg = kSvg;
    const Seen seen = run_and_look(std::move(config));
    EXPECT_EQ(seen.default_name, unique_app_id());
    EXPECT_TRUE(seen.default_sizes.empty()) << "the program's own drawing was used too";
}

}  // namespace
}  // namespace sonterra::platform::test
