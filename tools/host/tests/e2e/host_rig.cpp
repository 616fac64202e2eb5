/*
 * Starts a real host as a child process in a sandbox and drives it from the test. The Host
 * constructor builds its environment, spawns it (behind an optional wrapper) with standard output
 * on a pipe and standard error in a file, then reads the port from the first output line. call,
 * ok, err, get and post all send HTTP to that port, so they need listening() to hold first. stop
 * and kill set ended_, which keeps the destructor from signalling a process that has already been
 * reaped. The remaining helpers wait for separations, read the event stream and make audio files
 * with sox.
 */
#include "host_rig.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "audio/song.h"
// Every host opens the null device, unless a test routes ALSA to a sink of its own.
#include "support/null_sound.h"
#include "support/test_graphs.h"

// The process environment, which the Host constructor copies as the base for the child's
// environment.
extern char** environ;

namespace sonterra::host::e2e {

namespace {

// The trailing '=' makes each name match whole: "HTTPS_PROXY=..." is dropped, but a variable such
// as "HTTPS_PROXY_X=..." is not.
bool is_proxy_variable(std::string_view entry) {
    for (std::string_view name :
         {"https_proxy=", "HTTPS_PROXY=", "all_proxy=", "ALL_PROXY=", "no_proxy=", "NO_PROXY="}) {
        if (entry.starts_with(name)) return true;
    }
    return false;
}

}  // namespace

Sandbox::Sandbox() {
    // create_directories also makes any missing parents and does nothing when a folder already
    // exists.
    for (const fs::path& p : {data(), instruments(), models(), home()}) fs::create_directories(p);
}

// read_file yields an empty string when the log does not exist, because the stream fails and the
// iterators meet at once.
std::string Sandbox::crash_log() const { return read_file(data() / "crash.log"); }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(3ms);
    }
    // One more check after the deadline, so a condition that came true during the last sleep still
    // counts; with a limit of zero, done is called exactly once.
    return done();
}

Host::Host(const Sandbox& sandbox, std::vector<std::string> arguments, Launch launch)
    : wrapped_(!launch.wrapper.empty()) {
    std::vector<std::string> env;
    // The child starts from the test's environment, minus the variables that would point it at the
    // developer's own folders or proxies.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        if (entry.starts_with("SONTERRA_") || entry.starts_with("HOME=") ||
            entry.starts_with("XDG_DATA_HOME=") || is_proxy_variable(entry)) {
            continue;
        }
        env.emplace_back(entry);
    }
    // The status check, ten seconds in, must not reach out for the maker's server: its
    // request goes to a loopback port where nothing listens.
    env.push_back("https_proxy=http://127.0.0.1:9");
    env.push_back("HTTPS_PROXY=http://127.0.0.1:9");
    env.push_back("SONTERRA_DATA=" + sandbox.data().string());
    env.push_back("SONTERRA_INSTRUMENTS=" + sandbox.instruments().string());
    env.push_back("SONTERRA_MODELS=" + sandbox.models().string());
    env.push_back("HOME=" + sandbox.home().string());
    for (std::string& entry : launch.env) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        env.push_back(std::move(entry));
    }

    int out[2];
    // Both ends are close-on-exec. The child gets the write end only as its descriptor 1 through
    // dup2, which clears that flag on the copy.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    // Opened with O_APPEND, so every host of one sandbox adds to the same file instead of
    // overwriting it.
    const std::string err_file = (sandbox.root() / "host.stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Standard error goes to a file: a pipe nobody reads could stall the host's logging.
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, sandbox.root().c_str());
    // The command line is the wrapper, then the host with "--port 0" so that it picks a free port
    // and prints it, then the test's arguments. With a wrapper, argv[0] is the wrapper, and
    // posix_spawnp looks it up in PATH.
    std::vector<std::string> args = std::move(launch.wrapper);
    for (const char* a : {SONTERRA_HOST_EXE, "--port", "0"}) args.emplace_back(a);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawnp returns an error number rather than setting errno.
    const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The write end is closed here, whether or not the spawn succeeded, so a read gets end of file
    // once the child and its descendants have closed theirs.
    out_ = out[0];
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args[0];
        pid_ = -1;
        return;
    }

    // The first line of standard output names the port.
    std::string line;
    // One byte at a time, stopping at the newline, at end of file or after 15 s. Anything after
    // the first line stays unread in the pipe.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char c;
        if (::read(out_, &c, 1) != 1) break;
        if (c == '\n') break;
        line.push_back(c);
    }
    const std::string prefix = "listening on http://127.0.0.1:";
    if (!line.starts_with(prefix)) {
        ADD_FAILURE() << "the host did not start: \"" << line << "\"\n" << read_file(err_file);
        return;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
}

Host::~Host() {
    // Skipped when the spawn failed (pid_ is -1) or when stop or kill has already reaped the
    // child.
    if (pid_ > 0 && !ended_) kill();
    if (out_ >= 0) ::close(out_);
}

void Host::kill() {
    // Repeated calls are no-ops once ended_ is set.
    if (pid_ <= 0 || ended_) return;
    if (wrapped_) {
        stop();
        return;
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
}

int Host::stop() {
    // Returns -1 when there is no child or it has already been reaped.
    if (pid_ <= 0 || ended_) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls without blocking every 5 ms; past the 10 s deadline it escalates to SIGKILL and waits
    // for the child.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the host did not stop";
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    ended_ = true;
    // A plain exit yields its code, and a signal yields 128 plus its number: a host ended by
    // SIGTERM (15) reports 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Json Host::parse_reply(const test::Reply& reply, const std::string& what) {
    // Parsing with exceptions off turns a malformed body into a discarded value instead of
    // throwing.
    const Json body = Json::parse(reply.body, nullptr, false);
    if (reply.status != 200 || body.is_discarded()) {
        ADD_FAILURE() << what << ": status " << reply.status << ", body " << reply.body;
        return Json();
    }
    return body;
}

Json Host::call(const std::string& command, const Json& args) {
    // call checks only the HTTP status and that the body is JSON; an {"err": ...} envelope passes
    // through.
    return parse_reply(test::request(port_, "POST", "/invoke/" + command, args.dump()), command);
}

std::string Host::raw(const std::string& command, const Json& args) {
    // No status or JSON check, so a test can inspect bodies that parse_reply would reject.
    return test::request(port_, "POST", "/invoke/" + command, args.dump()).body;
}

Json Host::ok(const std::string& command, const Json& args) {
    const Json envelope = call(command, args);
    // A reply without "ok", including an {"err": ...} one, is reported as a failure and yields
    // null.
    if (!envelope.is_object() || !envelope.contains("ok")) {
        ADD_FAILURE() << command << " " << args.dump() << " answered " << envelope.dump();
        return Json();
    }
    return envelope["ok"];
}

std::string Host::err(const std::string& command, const Json& args) {
    const Json envelope = call(command, args);
    if (!envelope.is_object() || !envelope.contains("err") || !envelope["err"].is_string()) {
        ADD_FAILURE() << command << " " << args.dump() << " answered " << envelope.dump();
        return "";
    }
    return envelope["err"].get<std::string>();
}

Json Host::get(const std::string& path) {
    return parse_reply(test::request(port_, "GET", path), path);
}

Json Host::post(const std::string& path, const Json& body) {
    return parse_reply(test::request(port_, "POST", path, body.dump()), path);
}

Json Host::state_when(const std::function<bool(const Json&)>& done,
                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Json state = ok("player_state");
    // A state that is not an object, such as the null from a failed ok(), never satisfies the
    // loop. The last report is returned even when done never held, so callers must check it
    // themselves.
    while (!(state.is_object() && done(state)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
        state = ok("player_state");
    }
    return state;
}

std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << event.name << " " << event.data.dump();
}

EventStream::EventStream(std::uint16_t port) : client_(port) {
    // The constructor returns only after the host's ": connected" comment, so events published
    // afterwards are sure to be received.
    client_.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
    const std::string got = client_.read_until(
        [](std::string_view data) { return data.find(": connected\n\n") != data.npos; });
    if (got.find(": connected\n\n") == std::string::npos) {
        ADD_FAILURE() << "the event stream did not open: " << got;
    }
}

// The whole buffer is parsed again on every call. Only complete frames, each ended by "\n\n", are
// counted.
std::vector<Event> EventStream::parse() const {
    std::vector<Event> events;
    std::string_view data = client_.buffer();
    // The HTTP response headers end at the first blank CRLF line, and the stream begins after it.
    const std::size_t head = data.find("\r\n\r\n");
    if (head == data.npos) return events;
    data.remove_prefix(head + 4);
    for (std::size_t end; (end = data.find("\n\n")) != data.npos; data.remove_prefix(end + 2)) {
        // The frame keeps its final '\n', so every line, including the last one, is found by the
        // search below.
        std::string_view frame = data.substr(0, end + 1);
        Event event;
        std::string payload;
        bool named = false;
        while (!frame.empty()) {
            const std::size_t eol = frame.find('\n');
            const std::string_view line = frame.substr(0, eol);
            frame.remove_prefix(eol + 1);
            if (line.starts_with("event: ")) {
                event.name = line.substr(7);
                named = true;
            } else if (line.starts_with("data: ")) {
                // Several data lines in one frame are joined with '\n'. For example, "event:
                // tick\ndata: {\"a\":1}\n\n" becomes the event tick with {"a":1}.
                if (!payload.empty()) payload += '\n';
                payload += line.substr(6);
            }
        }
        if (!named) continue;  // a comment
        // A payload that is not JSON gives a discarded value rather than an exception.
        event.data = Json::parse(payload, nullptr, false);
        events.push_back(std::move(event));
    }
    return events;
}

std::vector<Event> EventStream::wait_for(std::size_t count, std::chrono::milliseconds limit) {
    // The result may hold more than count events, or fewer if the limit passed first.
    client_.read_until([&](std::string_view) { return parse().size() >= count; }, limit);
    return parse();
}

void install_test_model(const Sandbox& sandbox) {
    // Written under the model file name the host looks for in its models folder.
    sonterra::test::make_graph("scale", sandbox.models() / "htdemucs_6s_fp16weights.onnx");
}

fs::path separate(Host& host, const Sandbox& sandbox, std::int64_t id, const std::string& folder) {
    EXPECT_EQ(host.ok("enqueue_separation", {{"id", id}}), true);
    Json status;
    EXPECT_TRUE(wait_until(
        [&] {
            status = host.ok("separation_status");
            // The worker's last finished id equals the song's id once this song's run is over.
            return status.is_object() && status["running"]["last_finished"] == id;
        },
        60s))
        << status.dump();
    EXPECT_EQ(status["failed"], Json::array()) << status.dump();
    const fs::path stems = sandbox.instruments() / folder;
    EXPECT_TRUE(audio::Song::locate(stems)) << stems;
    return stems;
}

int run(const std::string& command) {
    // A shell killed by a signal, or one that could not start, reports 128.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void sox_tone(const fs::path& file, double seconds, double hz, int rate, double volume) {
    fs::create_directories(file.parent_path());
    // "-n" gives sox a null input that the synth effect fills with the tone. The file path is
    // single-quoted for the shell.
    const std::string command = "sox -R -q -n -r " + std::to_string(rate) + " -c 2 '" +
                                file.string() + "' synth " + std::to_string(seconds) + " sine " +
                                std::to_string(hz) + " vol " + std::to_string(volume) +
                                " 2>/dev/null";
    if (run(command) != 0) throw std::runtime_error("sox failed: " + command);
}

void write_audio(const fs::path& file, const std::vector<float>& stereo, int rate) {
    fs::create_directories(file.parent_path());
    // The samples go through a temporary raw float32 file next to the target, described to sox by
    // the "-t f32 -r -c 2" options.
    const fs::path raw = file.string() + ".f32";
    {
        // The inner block closes the stream, so the data is flushed before sox reads the file.
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stereo.data()),
                  static_cast<std::streamsize>(stereo.size() * sizeof(float)));
    }
    const std::string command = "sox -R -q -t f32 -r " + std::to_string(rate) + " -c 2 '" +
                                raw.string() + "' '" + file.string() + "' 2>/dev/null";
    const int status = run(command);
    // The raw file is removed before the status is checked, so it is gone even when sox fails.
    fs::remove(raw);
    if (status != 0) throw std::runtime_error("sox failed: " + command);
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace sonterra::host::e2e
