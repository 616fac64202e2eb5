/*
 * Publishes the program as an MPRIS player on its own D-Bus session connection and hands incoming
 * method calls to a handler as MediaRequest values. attach makes a GLib context and loop, starts a
 * thread that runs Impl::run, and blocks until connect reports its outcome through a promise. On
 * that thread, property reads are answered from Impl's fields, and the public setters reach those
 * fields only through post. detach queues a quit of the loop and joins the thread, which
 * unregisters the objects and closes the connection. It then frees the loop and the context.
 */
#include "platform/media_controls.h"

#include <gio/gio.h>

#include <cstdint>
#include <future>
#include <thread>
#include <utility>

#include "core/numeric.h"
#include "core/utf8.h"

// The service runs on a thread of its own with its own GLib main context, so that it never
// depends on the window's loop (the headless host has none) and the handler never waits for
// the page. Every piece of the service's state is touched on that thread only: the setters
// post their change to it.
namespace sonterra::platform {

namespace {

// Both interfaces are registered at this one object path. A track number is appended to kTrackPath
// to form each mpris:trackid.
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kTrackPath = "/org/sonterra/Sonterra/Track/";

// Parsed in connect into the node info that supplies both interface descriptions for registration;
// the property names here must match the names that property answers.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

const char* status_text(PlaybackKind kind) {
    switch (kind) {
        case PlaybackKind::Playing:
            return "Playing";
        case PlaybackKind::Paused:
            return "Paused";
        case PlaybackKind::Stopped:
            break;
    }
    return "Stopped";
}

// D-Bus strings must be UTF-8; a title from a damaged tag must not bring the service down.
std::string bus_text(const std::string& text) {
    return core::is_valid_utf8(text) ? text : core::utf8_lossy(text);
}

// Takes ownership of `error` and frees it; a null error or a null message gives "?".
std::string error_text(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "?";
    if (error != nullptr) g_error_free(error);
    return text;
}

}  // namespace

struct MediaControls::Impl {
    std::string player_name;
    std::string display_name;
    std::string desktop_entry;

    // Owned by the caller of attach and detach.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;

    // The service's thread only.
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    // Registration ids, where 0 means not registered; disconnect relies on this.
    guint root_id = 0;
    guint player_id = 0;
    std::function<void(MediaRequest)> handler;
    std::function<double()> position;
    std::optional<TrackMetadata> track;
    // Raised by every set_metadata and never by clear_metadata, so each published track gets a
    // fresh trackid path.
    std::uint64_t track_number = 0;
    PlaybackKind status = PlaybackKind::Stopped;

    Result<void, std::string> connect();
    void disconnect();
    void run(std::promise<Result<void, std::string>>& ready);
    // Runs `body` on the service's thread: at once when called there, else queued.
    void post(std::function<void(Impl&)> body);

    GVariant* metadata() const;
    GVariant* property(const char* interface, const char* name) const;
    void changed(const char* name);
    void request(const char* interface, const char* method);
};

namespace {

// Allocated for each post; free_posted deletes it once the source is finished with it.
struct Posted {
    MediaControls::Impl* impl;
    std::function<void(MediaControls::Impl&)> body;
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    // Skips the body while there is no connection, as after a failed connect, so queued closures
    // never emit on a null connection.
    if (posted->impl->connection != nullptr) posted->body(*posted->impl);
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
               const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
               gpointer user_data) {
    // Every method call gets an empty reply after the handler returns, including Seek, SetPosition
    // and OpenUri; those three reach the handler as Other.
    static_cast<MediaControls::Impl*>(user_data)->request(interface, method);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                          const gchar* name, GError** error, gpointer user_data) {
    // A null value, for a name that property does not answer, becomes an UnknownProperty error for
    // the client.
    GVariant* value = static_cast<MediaControls::Impl*>(user_data)->property(interface, name);
    if (value == nullptr) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    }
    return value;
}

const GDBusInterfaceVTable kVTable = {on_method, on_get_property, nullptr, {}};

}  // namespace

// Before attach or after detach the context is null, and the body is dropped without running;
// otherwise a Posted record carries the Impl and the body to run_posted.
void MediaControls::Impl::post(std::function<void(Impl&)> body) {
    if (context == nullptr) return;
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, run_posted,
                               new Posted{this, std::move(body)}, free_posted);
}

// Each failing step returns at once and leaves what was already made in place for disconnect to
// release; run calls disconnect after any failure.
Result<void, std::string> MediaControls::Impl::connect() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) return fail(error_text(error));
    // A connection of our own rather than the process's shared one: closing it on detach
    // touches nobody else, and its signals are dispatched on this thread's context.
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection == nullptr) return fail(error_text(error));

    node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node == nullptr) return fail(error_text(error));
    root_id = g_dbus_connection_register_object(
        connection, kObjectPath, g_dbus_node_info_lookup_interface(node, kRootInterface), &kVTable,
        this, nullptr, &error);
    if (root_id == 0) return fail(error_text(error));
    player_id = g_dbus_connection_register_object(
        connection, kObjectPath, g_dbus_node_info_lookup_interface(node, kPlayerInterface),
        &kVTable, this, nullptr, &error);
    if (player_id == 0) return fail(error_text(error));

    // The name last, so that a client that sees it finds the objects.
    const std::string name = "org.mpris.MediaPlayer2." + player_name;
    // The flag asks the bus not to queue this connection for a name that is already held, so a
    // taken name fails attach at once.
    constexpr guint32 kDoNotQueue = 4;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) return fail(error_text(error));
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    constexpr guint32 kPrimaryOwner = 1;
    if (outcome != kPrimaryOwner) return fail("the bus name " + name + " is taken");
    return {};
}

// Copes with any partial state that connect leaves behind, and with repeated calls, because each
// release checks its field and then resets it.
void MediaControls::Impl::disconnect() {
    if (connection != nullptr) {
        if (player_id != 0) g_dbus_connection_unregister_object(connection, player_id);
        if (root_id != 0) g_dbus_connection_unregister_object(connection, root_id);
        // Closing gives the name up with the connection.
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        connection = nullptr;
    }
    root_id = player_id = 0;
    if (node != nullptr) g_dbus_node_info_unref(node);
    node = nullptr;
}

void MediaControls::Impl::run(std::promise<Result<void, std::string>>& ready) {
    // Made thread-default before connect, so the connection created there dispatches its calls and
    // signals on this context.
    g_main_context_push_thread_default(context);
    auto connected = connect();
    if (!connected) disconnect();
    const bool ok = connected.has_value();
    // On failure the loop never runs: the thread disconnects again, which does nothing, and exits,
    // so attach's join returns promptly.
    ready.set_value(std::move(connected));
    if (ok) g_main_loop_run(loop);
    // Reached after detach's quit; the objects and the bus name go away before the thread ends.
    disconnect();
    g_main_context_pop_thread_default(context);
}

// Builds a new a{sv} that is empty when there is no track. With a track, the title is always
// present; the artist is added as a one-element list and the length in microseconds, each only
// when known. After the third set_metadata the trackid is /org/sonterra/Sonterra/Track/3.
GVariant* MediaControls::Impl::metadata() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (track) {
        const std::string path = kTrackPath + std::to_string(track_number);
        g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                              g_variant_new_object_path(path.c_str()));
        g_variant_builder_add(&builder, "{sv}", "xesam:title",
                              g_variant_new_string(bus_text(track->title).c_str()));
        if (track->artist) {
            const std::string artist = bus_text(*track->artist);
            const char* artists[] = {artist.c_str(), nullptr};
            g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
        }
        if (track->length) {
            g_variant_builder_add(&builder, "{sv}", "mpris:length",
                                  g_variant_new_int64(track->length->count()));
        }
    }
    return g_variant_builder_end(&builder);
}

// Returns a new value, or null for a name it does not know. Any interface other than the root one
// is treated as the player interface.
GVariant* MediaControls::Impl::property(const char* interface, const char* name) const {
    const std::string_view n(name);
    if (std::string_view(interface) == kRootInterface) {
        if (n == "Identity") return g_variant_new_string(display_name.c_str());
        // An empty desktop_entry leaves DesktopEntry unanswered, so a client that reads it gets an
        // error.
        if (n == "DesktopEntry" && !desktop_entry.empty()) {
            return g_variant_new_string(desktop_entry.c_str());
        }
        if (n == "CanRaise") return g_variant_new_boolean(TRUE);
        if (n == "CanQuit" || n == "HasTrackList") return g_variant_new_boolean(FALSE);
        if (n == "SupportedUriSchemes" || n == "SupportedMimeTypes") {
            return g_variant_new_strv(nullptr, 0);
        }
        return nullptr;
    }
    if (n == "PlaybackStatus") return g_variant_new_string(status_text(status));
    if (n == "Metadata") return metadata();
    if (n == "Position")
        return g_variant_new_int64(core::whole_microseconds(position ? position() : 0.0));
    if (n == "CanSeek") return g_variant_new_boolean(FALSE);
    if (n == "CanGoNext" || n == "CanGoPrevious" || n == "CanPlay" || n == "CanPause" ||
        n == "CanControl") {
        return g_variant_new_boolean(TRUE);
    }
    return nullptr;
}

void MediaControls::Impl::changed(const char* name) {
    GVariantBuilder values;
    g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
    // Called only with Metadata and PlaybackStatus, both of which property answers with a value
    // that the builder takes over.
    g_variant_builder_add(&values, "{sv}", name, property(kPlayerInterface, name));
    GVariantBuilder invalidated;
    g_variant_builder_init(&invalidated, G_VARIANT_TYPE("as"));
    // Nothing is listed as invalidated, since the new value travels in the signal itself.
    g_dbus_connection_emit_signal(
        connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", kPlayerInterface, &values, &invalidated), nullptr);
}

void MediaControls::Impl::request(const char* interface, const char* method) {
    MediaRequest request = MediaRequest::Other;
    // Raise is the only root method passed on as itself; Quit reaches the handler as Other.
    if (std::string_view(interface) == kRootInterface && std::string_view(method) == "Raise") {
        request = MediaRequest::Raise;
    }
    if (std::string_view(interface) == kPlayerInterface) {
        const std::string_view m(method);
        if (m == "Play") request = MediaRequest::Play;
        if (m == "Pause") request = MediaRequest::Pause;
        if (m == "PlayPause") request = MediaRequest::PlayPause;
        if (m == "Next") request = MediaRequest::Next;
        if (m == "Previous") request = MediaRequest::Previous;
        if (m == "Stop") request = MediaRequest::Stop;
    }
    // The handler runs on the service thread, inside the D-Bus call and before the reply is sent.
    if (handler) handler(request);
}

MediaControls::MediaControls(std::string player_name, std::string display_name,
                             std::string desktop_entry)
    : impl_(std::make_unique<Impl>()) {
    impl_->player_name = std::move(player_name);
    impl_->display_name = std::move(display_name);
    impl_->desktop_entry = std::move(desktop_entry);
}

MediaControls::~MediaControls() { detach(); }

Result<void, std::string> MediaControls::attach(std::function<void(MediaRequest)> handler,
                                                std::function<double()> position) {
    // A joinable thread marks an attach that is still in force; a failed attach leaves none
    // behind.
    if (impl_->thread.joinable()) return fail(std::string("already attached"));
    impl_->handler = std::move(handler);
    impl_->position = std::move(position);
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    std::promise<Result<void, std::string>> ready;
    auto outcome = ready.get_future();
    // The thread touches `ready` only in set_value, which happens before outcome.get returns, so
    // the reference to this local stays valid.
    impl_->thread = std::thread([this, &ready] { impl_->run(ready); });
    auto result = outcome.get();
    // detach joins the thread, which exits without running the loop, and then frees the loop and
    // the context.
    if (!result) detach();
    return result;
}

void MediaControls::set_metadata(const TrackMetadata& track) {
    // The track is copied into the closure, because the caller's object may be gone by the time it
    // runs.
    impl_->post([track](Impl& impl) {
        impl.track = track;
        // Even an unchanged track gets a new number, so clients always see a new trackid.
        ++impl.track_number;
        impl.changed("Metadata");
    });
}

void MediaControls::clear_metadata() {
    impl_->post([](Impl& impl) {
        // Clearing when there is no track emits nothing.
        if (!impl.track) return;
        impl.track.reset();
        impl.changed("Metadata");
    });
}

void MediaControls::set_playback(const PlaybackState& state) {
    impl_->post([kind = state.kind](Impl& impl) {
        // The position is read live by clients; only a change of status is news.
        if (impl.status == kind) return;
        impl.status = kind;
        impl.changed("PlaybackStatus");
    });
}

void MediaControls::seeked(double position_seconds) {
    // core::whole_microseconds converts the position on the calling thread, and clients receive it
    // in microseconds.
    impl_->post([us = core::whole_microseconds(position_seconds)](Impl& impl) {
        g_dbus_connection_emit_signal(impl.connection, nullptr, kObjectPath, kPlayerInterface,
                                      "Seeked", g_variant_new("(x)", us), nullptr);
    });
}

void MediaControls::detach() {
    if (impl_->thread.joinable()) {
        // When called from another thread the quit is queued; run then leaves the loop and
        // disconnects before join returns.
        impl_->post([](Impl& impl) { g_main_loop_quit(impl.loop); });
        // A loop that never ran (attach failed) has nothing to quit.
        impl_->thread.join();
    }
    // Freed only once the thread is gone, because the thread uses both until it ends.
    if (impl_->loop != nullptr) g_main_loop_unref(impl_->loop);
    if (impl_->context != nullptr) g_main_context_unref(impl_->context);
    impl_->loop = nullptr;
    impl_->context = nullptr;
}

}  // namespace sonterra::platform
