/*
 * Runs a single-instance GTK application whose window is a WebKit view that shows pages served
 * from memory under the page scheme. build checks the id, opens the display and registers the
 * application. It then either hands the launch to an already running instance, which gives no
 * shell, or sets up the ephemeral web context, the asset scheme and the bridge. run drives the
 * main loop, and the first local command-line signal calls start, which creates the window and
 * loads the start page. Impl is shared with main-loop tasks through weak pointers, and the
 * window's signal connections are dropped when the window is destroyed.
 */
#include "desktop/gtk_shell.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "desktop/shell_impl.h"

namespace sonterra::platform {

namespace {

// Quoting the value keeps an empty variable, shown as "", apart from one that is unset.
std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string("unset") : "\"" + std::string(value) + "\"";
}

// The host must equal kPageHost. Leading slashes are stripped the same way build strips asset
// paths, so "/index.html" finds the key "index.html". A URI that does not parse, another host or
// an unknown path ends the request with G_IO_ERROR_NOT_FOUND.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const char* uri_text = webkit_uri_scheme_request_get_uri(request);
    GUri* uri = g_uri_parse(uri_text, G_URI_FLAGS_NONE, nullptr);
    const Asset* asset = nullptr;
    if (uri != nullptr && g_strcmp0(g_uri_get_host(uri), kPageHost.data()) == 0) {
        std::string_view path = g_uri_get_path(uri);
        while (path.starts_with('/')) path.remove_prefix(1);
        if (auto found = impl->assets.find(path); found != impl->assets.end()) {
            asset = found->second;
        }
    }
    if (uri != nullptr) g_uri_unref(uri);
    if (asset == nullptr) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file: %s", uri_text);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }

    const auto size = static_cast<gint64>(asset->bytes.size());
    // The stream reads the asset's bytes in place with no destroy notify, so they must outlive the
    // response. They live in impl->config.assets.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(), size, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
    // A Content-Security-Policy header is sent only when one is configured.
    if (!impl->config.content_security_policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    impl->config.content_security_policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Both references are released after finishing.
    g_object_unref(response);
    g_object_unref(stream);
}

// A launch that is not remote is this instance's own start-up, and it starts the window once. A
// remote launch is a second launch forwarded here, and its argv and working directory go to
// on_second_launch. Returning 0 is the status the remote side gets back, and build treats 0 as the
// launch having been taken over.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (!g_application_command_line_get_is_remote(command_line)) {
        if (!impl->started) impl->start();
        return 0;
    }
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (impl->config.on_second_launch) {
        impl->config.on_second_launch(
            *impl->shell, std::move(args),
            cwd != nullptr ? std::filesystem::path(cwd) : std::filesystem::path());
    }
    return 0;
}

// Keeps the view on our own page: links elsewhere and new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    // Response decisions, about what a loaded resource is, keep WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The origin ends with a slash, so a host that merely begins with kPageHost does not count as
    // ours.
    const bool ours = uri != nullptr && std::string_view(uri).starts_with(impl->page_origin());
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !ours) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// The window's own colour where the page has not painted yet: GTK's background under the view,
// and the X server's fill of a newly mapped or uncovered area, before GTK draws at all.
void paint_window_background(GtkWidget* toplevel, const GdkRGBA& colour) {
    // The CSS provider covers GTK's drawing. The realize handler sets the GdkWindow's own
    // background, from a heap copy of the colour that the closure's destroy notify frees.
    gchar* text = gdk_rgba_to_string(&colour);
    const std::string css = std::string("window { background-color: ") + text + "; }";
    g_free(text);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(toplevel),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider.
    g_object_unref(provider);
    auto* kept = new GdkRGBA(colour);
    g_signal_connect_data(
        toplevel, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gdk_window_set_background_rgba(gtk_widget_get_window(widget),
                                           static_cast<GdkRGBA*>(data));
            G_GNUC_END_IGNORE_DEPRECATIONS
        }),
        kept, [](gpointer data, GClosure*) { delete static_cast<GdkRGBA*>(data); },
        G_CONNECT_DEFAULT);
}

// On a screen without a compositor, X forgets what a window showed wherever another window
// passes over it, and asks for it again. In its compositing mode the web view redraws nothing
// there until the page itself changes (for an idle page, that can be never); without it, the
// view keeps the page's pixels and draws them back at once.
void keep_exposed_areas(WebKitWebView* view, GdkScreen* screen) {
    // With a compositor the default acceleration policy stays.
    if (gdk_screen_is_composited(screen)) return;
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// The page draws its own hint for every element that has a hover text; the view's tooltip
// would cover it, or show the text of an element around the one the page hints.
gboolean no_view_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
    // Stopping the emission keeps GTK from showing the view's own tooltip.
    g_signal_stop_emission_by_name(view, "query-tooltip");
    return FALSE;
}

// The desktop's keys for a program's window: Ctrl+Q quits, Ctrl+W closes the window.
void add_window_keys(GtkApplication* app, GtkWidget* toplevel) {
    static const GActionEntry app_actions[] = {
        {"quit",
         [](GSimpleAction*, GVariant*, gpointer app) { g_application_quit(G_APPLICATION(app)); },
         nullptr,
         nullptr,
         nullptr,
         {}},
    };
    static const GActionEntry window_actions[] = {
        {"close",
         [](GSimpleAction*, GVariant*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); },
         nullptr,
         nullptr,
         nullptr,
         {}},
    };
    // Each entry's user data is the app or the window, which its lambda casts back.
    g_action_map_add_action_entries(G_ACTION_MAP(app), app_actions, G_N_ELEMENTS(app_actions), app);
    g_action_map_add_action_entries(G_ACTION_MAP(toplevel), window_actions,
                                    G_N_ELEMENTS(window_actions), toplevel);
    static const gchar* const quit_keys[] = {"<Primary>q", nullptr};
    static const gchar* const close_keys[] = {"<Primary>w", nullptr};
    gtk_application_set_accels_for_action(app, "app.quit", quit_keys);
    gtk_application_set_accels_for_action(app, "win.close", close_keys);
}

void on_window_destroy(GtkWidget*, gpointer data) {
    static_cast<GtkShell::Impl*>(data)->forget_window();
}

}  // namespace

std::string GtkShell::Impl::page_origin() const {
    return std::string(kPageScheme) + "://" + std::string(kPageHost) + "/";
}

// Every handler gets this Impl as its user data, and that is what the static handlers cast back.
void GtkShell::Impl::connect(std::vector<gtk::Connection>& list, gpointer instance,
                             const char* signal, GCallback handler) {
    list.push_back({instance, g_signal_connect(instance, signal, handler, this)});
}

void GtkShell::Impl::disconnect(std::vector<gtk::Connection>& list) {
    for (const auto& c : list) g_signal_handler_disconnect(c.instance, c.id);
    list.clear();
}

// setup runs after the window exists and before the page loads, so it can reach main_window before
// any page script runs.
void GtkShell::Impl::start() {
    started = true;
    create_window();
    if (config.setup) config.setup(*shell);
    if (view) {
        const std::string uri = page_origin() + config.start_page;
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view.get()), uri.c_str());
    }
}

void GtkShell::Impl::create_window() {
    GtkWidget* toplevel = gtk_application_window_new(app.get());
    // adopt_sunk takes its own reference, which keeps the GtkWidget pointer valid until
    // forget_window resets it.
    window = gtk::adopt_sunk(toplevel);  // GTK keeps the toplevel too, until it is destroyed
    GtkWindow* w = GTK_WINDOW(toplevel);
    gtk_window_set_title(w, config.window.title.c_str());
    gtk_window_set_default_size(w, config.window.width, config.window.height);
    GdkGeometry geometry{};
    geometry.min_width = config.window.min_width;
    geometry.min_height = config.window.min_height;
    gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_widget_set_name(toplevel, config.window.label.c_str());

    // The view is built on the shared context and content manager, so it gets the asset scheme and
    // the bridge.
    view =
        gtk::adopt_sunk(GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                                "user-content-manager", content.get(), nullptr)));
    GdkRGBA background;
    // A background that is empty or does not parse is ignored, and the defaults stay.
    if (!config.window.background.empty() &&
        gdk_rgba_parse(&background, config.window.background.c_str())) {
        paint_window_background(toplevel, background);
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view.get()), &background);
    }
    keep_exposed_areas(WEBKIT_WEB_VIEW(view.get()), gtk_widget_get_screen(toplevel));
    gtk_container_add(GTK_CONTAINER(toplevel), view.get());
    gtk_widget_show(view.get());

    connect(window_connections, toplevel, "destroy", G_CALLBACK(on_window_destroy));
    connect(window_connections, view.get(), "decide-policy", G_CALLBACK(on_decide_policy));
    connect(window_connections, view.get(), "query-tooltip", G_CALLBACK(no_view_tooltip));
    watch_geometry();
    add_window_keys(app.get(), toplevel);
    install_drops();
    // window_alive is atomic because has_main_window reads it from other threads.
    window_alive.store(true);
    if (config.window.visible) gtk_widget_show(toplevel);
}

// Runs from the window's destroy signal. The flag falls first, so other threads stop seeing a
// window. The pending leave idle is removed because it holds a raw Impl pointer. Open dialogs are
// answered empty so their workers return. Only then are the references dropped.
void GtkShell::Impl::forget_window() {
    window_alive.store(false);
    stop_watching_geometry();
    disconnect(window_connections);
    if (drag_leave_source != 0) {
        g_source_remove(drag_leave_source);
        drag_leave_source = 0;
    }
    cancel_dialogs();
    view.reset();
    window.reset();
}

// Dialogs are cancelled before the window goes. The bridge handler is unregistered before the
// content manager is released.
GtkShell::Impl::~Impl() {
    cancel_dialogs();
    if (window) gtk_widget_destroy(window.get());  // runs forget_window
    disconnect(app_connections);
    if (content) {
        webkit_user_content_manager_unregister_script_message_handler(content.get(),
                                                                      gtk::kBridgeChannel);
    }
    content.reset();
    context.reset();
    app.reset();
}

// The calling thread becomes the main thread for later call_on_main checks. The id check and the
// display check fail before anything is built.
Result<ShellLaunch, ShellError> GtkShell::build(GtkShellConfig config, int argc, char** argv) {
    gtk::mark_main_thread();
    if (!g_application_id_is_valid(config.application_id.c_str())) {
        return fail(ShellError{"invalid application id: " + config.application_id});
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail(ShellError{"no display could be opened (DISPLAY " + env_text("DISPLAY") +
                               ", WAYLAND_DISPLAY " + env_text("WAYLAND_DISPLAY") + ")"});
    }

    auto impl = std::shared_ptr<Impl>(new Impl());
    impl->config = std::move(config);
    impl->args.assign(argv, argv + argc);
    // The map stores pointers into impl->config.assets, so that vector must not change after this.
    for (const auto& asset : impl->config.assets) {
        std::string_view path = asset.path;
        while (path.starts_with('/')) path.remove_prefix(1);
        impl->assets.emplace(std::string(path), &asset);
    }

    // With HANDLES_COMMAND_LINE, both local and forwarded launches arrive through on_command_line.
    impl->app.reset(gtk_application_new(impl->config.application_id.c_str(),
                                        G_APPLICATION_HANDLES_COMMAND_LINE));
    impl->connect(impl->app_connections, impl->app.get(), "command-line",
                  G_CALLBACK(on_command_line));
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(impl->app.get()), nullptr, &error)) {
        std::string message = "the application could not register: ";
        message += error != nullptr ? error->message : "unknown reason";
        g_clear_error(&error);
        return fail(ShellError{message});
    }
    // Another instance already owns the id, so this process only forwards its launch.
    if (g_application_get_is_remote(G_APPLICATION(impl->app.get()))) {
        if (impl->config.before_hand_over) impl->config.before_hand_over();
        // Sends argv and the working directory to the running instance and waits for its answer.
        const int status = g_application_run(G_APPLICATION(impl->app.get()), argc, argv);
        if (status != 0) {
            return fail(ShellError{"the running instance did not take the launch over (status " +
                                   std::to_string(status) + ")"});
        }
        // No shell, with the flag set: the caller is expected to exit.
        return ShellLaunch{nullptr, true};
    }

    gtk::name_program(impl->config.application_id);
    gtk::set_default_icon(impl->config.application_id, impl->config.icon_svg);
    // Nothing of the page is kept on disk: it is served from memory and keeps no storage.
    impl->context.reset(webkit_web_context_new_ephemeral());
    if (!impl->context) return fail(ShellError{"the web view context could not be created"});
    // The handler gets the raw Impl with no destroy notify, and ~Impl releases the context before
    // Impl itself is freed.
    webkit_web_context_register_uri_scheme(impl->context.get(), kPageScheme.data(), serve_asset,
                                           impl.get(), nullptr);
    // Marking the scheme secure lets its pages count as a secure context.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(impl->context.get()), kPageScheme.data());
    impl->content.reset(webkit_user_content_manager_new());
    impl->install_bridge();

    auto shell = std::unique_ptr<GtkShell>(new GtkShell(impl));
    impl->shell = shell.get();
    return ShellLaunch{std::move(shell), false};
}

GtkShell::GtkShell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() = default;

// argv is rebuilt from strings that impl_ owns and is null-terminated, so the pointers stay valid
// for the whole run.
int GtkShell::run() {
    std::vector<char*> argv;
    for (auto& a : impl_->args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(impl_->app.get()),
                                         static_cast<int>(impl_->args.size()), argv.data());
    // Quit with the window still open: a change it had not reported yet.
    impl_->report_geometry();
    // Closing the gate after the loop ends makes later calls get their fallback instead of waiting
    // on a loop that is gone.
    impl_->gate.close();
    return status;
}

GtkWindow* GtkShell::main_window() const {
    return impl_->window ? GTK_WINDOW(impl_->window.get()) : nullptr;
}

bool GtkShell::has_main_window() const { return impl_->window_alive.load(); }

namespace {

// Posts request onto the main loop, and it runs only if the shell and its window still exist then.
void on_window(const std::shared_ptr<GtkShell::Impl>& impl, void (*request)(GtkWindow*)) {
    std::weak_ptr<GtkShell::Impl> weak = impl;
    impl->gate.post([weak, request] {
        auto impl = weak.lock();
        if (impl && impl->window) request(GTK_WINDOW(impl->window.get()));
    });
}

}  // namespace

void GtkShell::show_window() {
    on_window(impl_, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

void GtkShell::focus_window() {
    std::weak_ptr<Impl> weak = impl_;
    impl_->gate.post([weak] {
        auto impl = weak.lock();
        if (!impl || !impl->window) return;
        gtk_window_present(GTK_WINDOW(impl->window.get()));
        // Focusing the view sends keystrokes to the page rather than to the window.
        if (impl->view) gtk_widget_grab_focus(impl->view.get());
    });
}

void GtkShell::unminimize_window() {
    on_window(impl_, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

// Blocks the calling thread until the main loop answers. Once the shell has closed, it returns the
// fallback outcome: false with a closing message.
bool GtkShell::open_url(const std::string& url, std::string* reason) {
    using Outcome = std::pair<bool, std::string>;
    auto outcome = gtk::call_on_main<Outcome>(
        impl_->gate, {false, "the window shell has closed"},
        [url](std::function<void(Outcome)> answer) {
            // Not gtk_show_uri_on_window: GTK 3 launches asynchronously there and only warns
            // when no program takes the URL. GIO answers at once (and uses the desktop portal
            // inside a sandbox).
            GdkAppLaunchContext* launch =
                gdk_display_get_app_launch_context(gdk_display_get_default());
            gdk_app_launch_context_set_timestamp(launch, GDK_CURRENT_TIME);
            GError* error = nullptr;
            const bool ok = g_app_info_launch_default_for_uri(url.c_str(),
                                                              G_APP_LAUNCH_CONTEXT(launch), &error);
            g_object_unref(launch);
            std::string text;
            if (!ok) text = error != nullptr ? error->message : "unknown reason";
            g_clear_error(&error);
            answer({ok, text});
        });
    if (!outcome.first && reason != nullptr) *reason = outcome.second;
    return outcome.first;
}

// Looks two levels up, then in share/sonterra; for example, /usr/bin/sonterra gives
// /usr/share/sonterra. A missing path reports not_found without setting ec, so it gets its own
// message. Other status errors report ec, and an existing non-folder gets the last message.
Result<std::filesystem::path, std::string> GtkShell::resource_dir_of(
    const std::filesystem::path& executable) {
    const auto dir = executable.parent_path().parent_path() / "share" / "sonterra";
    std::error_code ec;
    const auto status = std::filesystem::status(dir, ec);
    if (std::filesystem::is_directory(status)) return dir;
    if (status.type() == std::filesystem::file_type::not_found) {
        return fail(dir.string() + " does not exist");
    }
    if (ec) return fail(dir.string() + ": " + ec.message());
    return fail(dir.string() + " is not a folder");
}

Result<std::filesystem::path, std::string> GtkShell::resource_dir() {
    std::error_code ec;
    // On Linux, /proc/self/exe is a link to the running executable.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("cannot find the program's own path: " + ec.message());
    return resource_dir_of(exe);
}

}  // namespace sonterra::platform
