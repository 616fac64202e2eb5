// The program as `cmake --install` lays it out: what lands under the prefix, what the desktop's
// own checkers say of it, and the installed program finding its resources beside itself.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/boletim/boletim.h"
#include "app/import/scan.h"
#include "app/paths.h"
#include "app/separation/separation_worker.h"
#include "app/separation_fixture.h"
#include "i18n/catalog.h"
#include "library/library.h"
#include "program_helpers.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "x_windows.h"

namespace sonterra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::test::Child;

// Installs the test's own build into `prefix`, as a user or a package build would.
void install_into(const fs::path& prefix, const std::string& options = "") {
    const auto [ok, out] =
        output_of("'" CMAKE_COMMAND "' --install '" SONTERRA_BINARY_DIR "' --prefix '" +
                  prefix.string() + "' " + options + " 2>&1");
    ASSERT_TRUE(ok) << out;
}

// The one desktop entry installed.
fs::path desktop_file(const fs::path& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(prefix / "share" / "applications")) {
        if (entry.path().extension() == ".desktop") found.push_back(entry.path());
    }
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
}

// A key file's value in the [Desktop Entry] group ("" when missing), for `locale` when given.
std::string entry_value(const fs::path& file, const char* key, const char* locale = nullptr) {
    GKeyFile* keys = g_key_file_new();
    std::string value;
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr)) {
        gchar* text =
            locale != nullptr
                ? g_key_file_get_locale_string(keys, "Desktop Entry", key, locale, nullptr)
                : g_key_file_get_string(keys, "Desktop Entry", key, nullptr);
        if (text != nullptr) value = text;
        g_free(text);
    }
    g_key_file_free(keys);
    return value;
}

// A key file's list in the [Desktop Entry] group for `locale` (the unlocalised one for none).
std::vector<std::string> entry_list(const fs::path& file, const char* key, const char* locale) {
    GKeyFile* keys = g_key_file_new();
    std::vector<std::string> list;
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr)) {
        gchar** items =
            g_key_file_get_locale_string_list(keys, "Desktop Entry", key, locale, nullptr, nullptr);
        for (gchar** item = items; item != nullptr && *item != nullptr; ++item) {
            list.emplace_back(*item);
        }
        g_strfreev(items);
    }
    g_key_file_free(keys);
    return list;
}

// Width and height from a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const auto big_endian = [&](int at) {
        return (std::uint32_t{header[at]} << 24) | (std::uint32_t{header[at + 1]} << 16) |
               (std::uint32_t{header[at + 2]} << 8) | std::uint32_t{header[at + 3]};
    };
    return {big_endian(16), big_endian(20)};
}

TEST(Installed, LaysOutTheProgramAndItsDesktopFiles) {
    const TempDir prefix_dir("prefix");
    // A folder name a shell would have to quote.
    const fs::path prefix = prefix_dir.path() / "Apps & $HOME";
    install_into(prefix);

    const auto [listed, tree] = output_of("cd '" + prefix.string() + "' && find . | sort");
    std::cout << "installed tree:\n" << tree;

    const fs::path program = prefix / "bin" / "sonterra";
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0) << tree;
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // ONNX Runtime, which Debian does not package, comes along and is the one the program loads.
    const auto [linked, libraries] = output_of("ldd '" + program.string() + "'");
    const std::string marker = "libonnxruntime.so.1 => ";
    const auto at = libraries.find(marker);
    ASSERT_NE(at, std::string::npos) << libraries;
    const auto from = at + marker.size();
    const fs::path loaded = libraries.substr(from, libraries.find(" (", from) - from);
    EXPECT_EQ(fs::weakly_canonical(loaded), prefix / "lib" / "sonterra" / "libonnxruntime.so.1")
        << libraries;

    // The resource folder: an empty models/ and the text that says what goes there.
    const fs::path resources = prefix / "share" / "sonterra";
    EXPECT_TRUE(fs::is_directory(resources / "models"));
    EXPECT_TRUE(fs::is_empty(resources / "models"));
    EXPECT_NE(read_file(resources / "models.txt").find(app::kOnnxModelFile), std::string::npos);

    // The desktop entry is named after the program's id, and everything else after it.
    const fs::path desktop = desktop_file(prefix);
    const std::string id = desktop.stem().string();
    EXPECT_EQ(id, app::kAppId);
    // The desktop finds the program by its path, also where its folder is not on the PATH.
    EXPECT_EQ(entry_value(desktop, "TryExec"), program.string());
    EXPECT_EQ(entry_value(desktop, "Exec"),
              "\"" + prefix_dir.path().string() + "/Apps & \\$HOME/bin/sonterra\" %F");
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/man/man1/sonterra.1"));
    EXPECT_EQ(entry_value(desktop, "Icon"), id);
    EXPECT_EQ(entry_value(desktop, "StartupWMClass"), id);
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps" / (id + ".svg")));
    for (std::uint32_t size : {16u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        const fs::path png = prefix / "share/icons/hicolor" / folder / "apps" / (id + ".png");
        EXPECT_EQ(png_size(png), std::make_pair(size, size)) << png;
    }
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/metainfo" / (id + ".metainfo.xml")));

    // Its texts in the program's other five languages.
    for (const char* locale : {"pt_BR", "es", "de", "it", "fr"}) {
        for (const char* key : {"GenericName", "Comment"}) {
            const std::string text = entry_value(desktop, key, locale);
            EXPECT_FALSE(text.empty()) << key << " " << locale;
            EXPECT_NE(text, entry_value(desktop, key)) << key << "[" << locale << "] untranslated";
        }
    }

    // A file manager offers the program for every kind of audio file it imports, and for lists.
    const std::string types = ";" + entry_value(desktop, "MimeType");
    std::vector<std::string_view> extensions(app::AUDIO_EXTENSIONS.begin(),
                                             app::AUDIO_EXTENSIONS.end());
    extensions.insert(extensions.end(), app::kListExtensions.begin(), app::kListExtensions.end());
    for (std::string_view extension : extensions) {
        const std::string name = "song." + std::string(extension);
        gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
        gchar* mime = g_content_type_get_mime_type(type);
        const std::string guessed = mime != nullptr ? mime : "";
        g_free(mime);
        // A .webm or .mp4 song is video/webm or video/mp4 to the desktop; names it has no type
        // for are left to other programs.
        if (g_str_has_prefix(guessed.c_str(), "audio/") ||
            g_str_has_prefix(guessed.c_str(), "video/")) {
            EXPECT_NE(types.find(";" + guessed + ";"), std::string::npos) << name << " " << guessed;
        }
        g_free(type);
    }
    EXPECT_NE(types.find(";audio/x-mpegurl;"), std::string::npos);

    // The words a menu's search finds it by, in each of the program's languages, with the
    // catalogue's own words for what the window shows.
    const std::pair<const char*, const char*> languages[] = {{"en", nullptr}, {"pt-BR", "pt_BR"},
                                                             {"es", "es"},    {"de", "de"},
                                                             {"it", "it"},    {"fr", "fr"}};
    const char* shown[] = {"channel.metronome",  "tempo.bpm",         "player_mode.label",
                           "lyrics.search_word", "mixer.instruments", "instrument.vocals",
                           "instrument.drums",   "instrument.bass",   "instrument.guitar",
                           "instrument.piano"};
    const auto folded = [](std::string text) {
        gchar* down = g_utf8_strdown(text.c_str(), -1);
        text = down;
        g_free(down);
        return text;
    };
    for (const auto& [tag, locale] : languages) {
        SCOPED_TRACE(tag);
        std::vector<std::string> words;
        for (const std::string& word : entry_list(desktop, "Keywords", locale)) {
            words.push_back(folded(word));
        }
        EXPECT_GE(words.size(), 12u);
        for (const char* key : {"stems", "karaoke", "bpm"}) {
            EXPECT_NE(std::find(words.begin(), words.end(), key), words.end()) << key;
        }
        const i18n::Catalog& catalogue = i18n::TABLES().at(tag);
        for (const char* key : shown) {
            const std::string word = folded(catalogue.at(key));
            EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << key;
        }
    }

    // The desktop's own checkers.
    const auto [valid_entry, entry_says] =
        output_of("desktop-file-validate '" + desktop.string() + "' 2>&1");
    std::cout << "desktop-file-validate: " << (entry_says.empty() ? "(nothing)\n" : entry_says);
    EXPECT_TRUE(valid_entry) << entry_says;
    EXPECT_EQ(entry_says, "");
    const fs::path metainfo = prefix / "share/metainfo" / (id + ".metainfo.xml");
    const auto [valid_data, data_says] =
        output_of("appstreamcli validate --no-net '" + metainfo.string() + "' 2>&1");
    std::cout << "appstreamcli validate --no-net: " << data_says;
    EXPECT_TRUE(valid_data) << data_says;
    // The tree as a software centre reads it: the launchable entry and the icon must be there.
    const auto [valid_tree, tree_says] =
        output_of("appstreamcli validate-tree --no-net '" + prefix.string() + "' 2>&1");
    std::cout << "appstreamcli validate-tree --no-net: " << tree_says;
    EXPECT_TRUE(valid_tree) << tree_says;
}

TEST(Installed, TheProgramFindsItsResourcesBesideItself) {
    const TempDir prefix_dir("prefix");
    const fs::path& prefix = prefix_dir.path();
    install_into(prefix);
    const fs::path desktop = desktop_file(prefix);

    // A song waiting for separation, and the model where the installation keeps it.
    const TempDir data_dir("installed");
    const fs::path& data = data_dir.path();
    const fs::path song = data / "Band - Tune.wav";
    make_song(song, 1.0);
    {
        auto library = library::Library::open(data / "library.db");
        ASSERT_TRUE(library) << library.error().text();
        add_song(*library, song.string(), "Band", "Tune");
    }
    make_graph("scale", prefix / "share/sonterra/models" / app::kOnnxModelFile);

    // As the desktop starts it once the prefix is among its data folders.
    auto options = data_in(data);
    options.env.emplace_back("SONTERRA_MODELS", std::nullopt);
    options.env.emplace_back("XDG_DATA_DIRS", (prefix / "share").string() + ":/usr/share");
    Child program = Child::spawn({(prefix / "bin" / "sonterra").string()}, options);
    ASSERT_TRUE(eventually([] { return window_visible("Sonterra"); }, 20s)) << program.all_stderr();

    const WindowIdentity window = window_identity("Sonterra");
    EXPECT_FALSE(window.icon_sizes.empty()) << "the window has no icon";
    EXPECT_EQ(window.wm_class, entry_value(desktop, "StartupWMClass"));

    const auto [asked, entry] = output_of(
        "gdbus call --session --dest org.mpris.MediaPlayer2.sonterra --object-path "
        "/org/mpris/MediaPlayer2 --method org.freedesktop.DBus.Properties.Get "
        "org.mpris.MediaPlayer2 DesktopEntry 2>&1");
    EXPECT_EQ(entry, "(<'" + desktop.stem().string() + "'>,)\n");

    // The separation thread found the model in the installation's models/ and used it.
    auto library = library::Library::open(data / "library.db");
    ASSERT_TRUE(library) << library.error().text();
    const auto ready = [&] {
        auto songs = songs_where(*library, "WHERE separation_state = 'ready'");
        return songs && songs->size() == 1;
    };
    EXPECT_TRUE(eventually(ready, 60s)) << read_file(data / "crash.log");

    const std::string log = read_file(data / "crash.log");
    EXPECT_EQ(log.find("sem pasta de recursos"), std::string::npos) << log;
    EXPECT_EQ(log.find("no-engine"), std::string::npos) << log;
    program.terminate();
    EXPECT_TRUE(program.wait(10s).has_value());
    EXPECT_EQ(program.all_stderr().find("sem pasta de recursos"), std::string::npos);
}

// As the menu or a file manager's "Open with" starts it, right after a first install into
// ~/.local, before a new login has put ~/.local/bin on the session's PATH.
TEST(Installed, TheMenuStartsItWithItsBinFolderOffThePath) {
    const TempDir home_dir("home");
    const fs::path prefix = home_dir.path() / "my home/.local";
    install_into(prefix);
    const fs::path desktop = desktop_file(prefix);
    const TempDir data_dir("launched");
    const fs::path& data = data_dir.path();
    const fs::path song = data / "Band - Tune.wav";
    make_song(song, 1.0);

    auto options = data_in(data);
    options.env.emplace_back("PATH", "/usr/bin:/bin");
    options.env.emplace_back("XDG_DATA_DIRS", (prefix / "share").string() + ":/usr/share");
    Child launcher = Child::spawn({"gio", "launch", desktop.string(), song.string()}, options);
    ASSERT_TRUE(eventually([] { return window_visible("Sonterra"); }, 30s))
        << launcher.all_stderr();
    // The running program is the installed one, and it opened the file it was given.
    const auto [found, pids] = output_of(
        "xdotool search --onlyvisible --name '^Sonterra$' "
        "getwindowpid");
    ASSERT_TRUE(found) << pids;
    const fs::path exe = fs::read_symlink("/proc/" + pids.substr(0, pids.find('\n')) + "/exe");
    EXPECT_EQ(exe, prefix / "bin/sonterra");
    const auto opened = [&] {
        auto library = library::Library::open(data / "library.db");
        if (!library) return false;
        auto list = library->open_playlist();
        if (!list) return false;
        auto songs = library->set_list_songs(*list);
        return songs && songs->size() == 1 && songs->front().original_path == song.string();
    };
    EXPECT_TRUE(eventually(opened, 20s)) << read_file(data / "crash.log");
    const std::string pid = pids.substr(0, pids.find('\n'));
    EXPECT_EQ(std::system(("kill " + pid).c_str()), 0);
    EXPECT_TRUE(eventually([] { return !window_visible("Sonterra"); }, 10s));
}

// A package build installs into a staging folder (DESTDIR) what will later stand under the
// prefix: the entry lies in the staging folder but names the program where it will be run.
TEST(Installed, AStagedInstallNamesTheProgramWhereItWillStand) {
    const TempDir stage_dir("stage");
    const fs::path& stage = stage_dir.path();
    const fs::path prefix = "/opt/sonterra-staged";
    const auto [ok, out] =
        output_of("DESTDIR='" + stage.string() +
                  "' '" CMAKE_COMMAND "' --install '" SONTERRA_BINARY_DIR "' --prefix '" +
                  prefix.string() + "' 2>&1");
    ASSERT_TRUE(ok) << out;
    EXPECT_FALSE(fs::exists(prefix)) << "written outside the staging folder";
    const fs::path staged = stage / prefix.relative_path();
    EXPECT_TRUE(fs::is_regular_file(staged / "bin/sonterra"));
    const fs::path desktop = desktop_file(staged);
    EXPECT_EQ(entry_value(desktop, "TryExec"), (prefix / "bin/sonterra").string());
    EXPECT_EQ(entry_value(desktop, "Exec"), (prefix / "bin/sonterra").string() + " %F");
    const auto [valid_entry, entry_says] =
        output_of("desktop-file-validate '" + desktop.string() + "' 2>&1");
    EXPECT_TRUE(valid_entry) << entry_says;
}

// One version, as project() names it: the installed program's, the status check's, and the
// newest release of the AppStream data.
TEST(Installed, EveryPlaceNamesTheSameVersion) {
    const TempDir prefix_dir("prefix");
    const fs::path& prefix = prefix_dir.path();
    install_into(prefix);
    const auto [ran, version] = output_of("'" + (prefix / "bin/sonterra").string() + "' --version");
    ASSERT_TRUE(ran);
    const std::string first_line = version.substr(0, version.find('\n'));
    EXPECT_EQ(first_line, "Sonterra " PROJECT_VERSION);
    EXPECT_EQ(first_line, "Sonterra " + std::string(app::boletim::kCurrentVersion));
    const std::string metainfo =
        read_file(prefix / "share/metainfo" / (std::string(app::kAppId) + ".metainfo.xml"));
    const std::string release = "<release version=\"";
    const auto at = metainfo.find(release);
    ASSERT_NE(at, std::string::npos) << metainfo;
    const auto from = at + release.size();
    EXPECT_EQ(metainfo.substr(from, metainfo.find('"', from) - from), PROJECT_VERSION);
}

// `man sonterra` finds the page, which reads without a warning and names what --help names.
TEST(Installed, TheManualPageDescribesTheCommandLine) {
    const TempDir prefix_dir("prefix");
    const fs::path& prefix = prefix_dir.path();
    install_into(prefix);
    const std::string manpath = "MANPATH='" + (prefix / "share/man").string() + "' ";
    const auto [found, where] = output_of(manpath + "man -w sonterra 2>&1");
    EXPECT_TRUE(found) << where;
    EXPECT_EQ(where, (prefix / "share/man/man1/sonterra.1").string() + "\n");
    const auto [warned, warnings] =
        output_of(manpath + "MANWIDTH=80 man --warnings sonterra 2>&1 >/dev/null");
    EXPECT_EQ(warnings, "");
    const auto [shown, page] = output_of(manpath + "MANWIDTH=80 man sonterra 2>/dev/null");
    ASSERT_TRUE(shown);
    for (const char* word : {"--help", "--version", "SONTERRA_DATA", "SONTERRA_INSTRUMENTS",
                             "SONTERRA_LIBRARY", "SONTERRA_MODELS", "library.db", "crash.log",
                             "htdemucs_6s_fp16weights.onnx", "EXIT STATUS", PROJECT_VERSION}) {
        EXPECT_NE(page.find(word), std::string::npos) << word << " in\n" << page;
    }
    for (std::string_view extension : app::AUDIO_EXTENSIONS) {
        EXPECT_NE(page.find("." + std::string(extension)), std::string::npos) << extension;
    }
}

// What the README's removal does: every installed file goes, and the program's own folders
// with them unless something else was put there (a model the user added).
TEST(Installed, UninstallRemovesWhatTheInstallWrote) {
    const TempDir prefix_dir("prefix");
    const fs::path& prefix = prefix_dir.path();
    fs::create_directories(prefix / "share/applications");
    std::ofstream(prefix / "share/applications/other.desktop") << "[Desktop Entry]\n";
    // The manifest of this component is this test's own, while other tests install too.
    install_into(prefix, "--component Unspecified");
    const fs::path manifest = SONTERRA_BINARY_DIR "/install_manifest_Unspecified.txt";
    const std::string listed = read_file(manifest);
    const fs::path entry = prefix / "share/applications" / (std::string(app::kAppId) + ".desktop");
    EXPECT_NE(listed.find(entry.string() + "\n"), std::string::npos) << listed;
    const auto uninstall = [&] {
        return output_of("'" CMAKE_COMMAND "' -DMANIFEST='" + manifest.string() +
                         "' -P '" SONTERRA_SOURCE_DIR "/cmake/uninstall.cmake' 2>&1");
    };
    const auto [removed, said] = uninstall();
    ASSERT_TRUE(removed) << said;
    const auto [listed_tree, tree] = output_of("cd '" + prefix.string() + "' && find . | sort");
    for (const char* gone : {"bin/sonterra", "lib/sonterra", "share/sonterra", "share/doc/sonterra",
                             "share/man/man1/sonterra.1"}) {
        EXPECT_FALSE(fs::exists(prefix / gone)) << gone << " is left:\n" << tree;
    }
    const auto [files_left, files] = output_of("cd '" + prefix.string() + "' && find . -type f");
    EXPECT_EQ(files, "./share/applications/other.desktop\n");

    // Where the prefix keeps the desktop's caches, as a distribution's triggers leave them,
    // they no longer name the program once it is gone, or file managers would go on offering it
    // for audio files and menus would look for its icon.
    install_into(prefix, "--component Unspecified");
    // Another program's icon, which keeps the theme's cache in use.
    fs::create_directories(prefix / "share/icons/hicolor/48x48/apps");
    std::ofstream(prefix / "share/icons/hicolor/48x48/apps/other.png") << "png";
    const fs::path types = prefix / "share/applications/mimeinfo.cache";
    const fs::path icons = prefix / "share/icons/hicolor/icon-theme.cache";
    const std::string id = app::kAppId;
    ASSERT_TRUE(
        output_of("update-desktop-database '" + (prefix / "share/applications").string() + "' 2>&1")
            .first);
    ASSERT_TRUE(output_of("gtk-update-icon-cache -q -t -f '" +
                          (prefix / "share/icons/hicolor").string() + "' 2>&1")
                    .first);
    ASSERT_NE(read_file(types).find(id + ".desktop"), std::string::npos) << read_file(types);
    ASSERT_NE(read_file(icons).find(id), std::string::npos);
    const auto [removed_again, said_again] = uninstall();
    ASSERT_TRUE(removed_again) << said_again;
    EXPECT_TRUE(fs::exists(types));
    EXPECT_EQ(read_file(types).find(id), std::string::npos) << read_file(types);
    EXPECT_EQ(read_file(icons).find(id), std::string::npos);
    EXPECT_NE(read_file(icons).find("other"), std::string::npos);

    // A model put beside the installation stays, and so does its folder.
    install_into(prefix, "--component Unspecified");
    std::ofstream(prefix / "share/sonterra/models" / app::kOnnxModelFile) << "model";
    ASSERT_TRUE(uninstall().first);
    EXPECT_TRUE(fs::exists(prefix / "share/sonterra/models" / app::kOnnxModelFile));
    EXPECT_FALSE(fs::exists(prefix / "bin/sonterra"));
    EXPECT_FALSE(fs::exists(prefix / "lib/sonterra"));
}

}  // namespace
}  // namespace sonterra::test
