#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "test_client.h"

// A real sonterra-host in a child process, with a folder of its own, driven over HTTP only.
namespace sonterra::host::e2e {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// A temporary folder holding everything one test's hosts see: the data directory, the
// instruments directory, the model directory, a home and the test's own files. The host's
// working directory is the folder itself, so that no "models" of the developer's is found.
class Sandbox {
  public:
    Sandbox();

    const fs::path& root() const { return root_.path(); }
    fs::path data() const { return root_.path() / "data"; }
    fs::path instruments() const { return root_.path() / "instruments"; }
    fs::path models() const { return root_.path() / "models"; }
    fs::path home() const { return root_.path() / "home"; }
    fs::path operator/(const std::string& relative) const { return root_.path() / relative; }

    // What the hosts of this sandbox logged.
    std::string crash_log() const;

  private:
    sonterra::test::TempDir root_{"e2e"};
};

// Polls `done` every few milliseconds until it holds or `limit` passes; its last value.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);

// How a test wants its host started, beyond the sandbox: a command line in front of the host's
// own (a tracer, say) and "NAME=value" entries that replace or add to its environment.
struct Launch {
    std::vector<std::string> wrapper;
    std::vector<std::string> env;
};

// One sonterra-host process. Started in the constructor; killed in the destructor if still
// running. Its environment is the test's own, minus every SONTERRA_ variable, plus the
// sandbox's folders (ALSA and PulseAudio settings thus come from the test).
class Host {
  public:
    explicit Host(const Sandbox& sandbox, std::vector<std::string> arguments = {},
                  Launch launch = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // False when the host did not print its first line in time.
    bool listening() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }

    // The envelope of POST /invoke/<command>: {"ok": ...} or {"err": ...}.
    Json call(const std::string& command, const Json& args = Json::object());
    // The raw answer body of POST /invoke/<command>.
    std::string raw(const std::string& command, const Json& args = Json::object());
    // The result of a command that must succeed (a failure is a test failure; null then).
    Json ok(const std::string& command, const Json& args = Json::object());
    // The error of a command that must fail.
    std::string err(const std::string& command, const Json& args = Json::object());

    // A test route's parsed answer.
    Json get(const std::string& path);
    Json post(const std::string& path, const Json& body);

    // Polls player_state until `done` holds or `limit` passes; the last report.
    Json state_when(const std::function<bool(const Json&)>& done,
                    std::chrono::milliseconds limit = 10s);

    // SIGKILL, as when the process crashes; waits for it. A wrapped host is stopped instead:
    // a wrapper killed outright could leave the host running on its own.
    void kill();
    // SIGTERM; the exit status (killed after 10 s).
    int stop();

  private:
    Json parse_reply(const test::Reply& reply, const std::string& what);

    pid_t pid_ = -1;
    int out_ = -1;
    std::uint16_t port_ = 0;
    bool ended_ = false;
    bool wrapped_ = false;
};

// One named event of GET /events.
struct Event {
    std::string name;
    Json data;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Event& event);

// A listener on the host's event stream, subscribed once the constructor returns.
class EventStream {
  public:
    explicit EventStream(std::uint16_t port);
    // Reads until `count` events have come in all or `limit` passes; every event so far.
    std::vector<Event> wait_for(std::size_t count, std::chrono::milliseconds limit = 10s);

  private:
    std::vector<Event> parse() const;
    test::Client client_;
};

// The separation test graph (stems[s] = (s + 1) * mix) as the sandbox's model.
void install_test_model(const Sandbox& sandbox);
// Queues song `id` for separation and waits until the worker has finished it; the song must
// then be separated into `folder` of the instruments directory, which is returned.
fs::path separate(Host& host, const Sandbox& sandbox, std::int64_t id, const std::string& folder);

// sox writing a stereo sine tone (the format follows the extension).
void sox_tone(const fs::path& file, double seconds, double hz, int rate = 44100,
              double volume = 0.5);
// Interleaved stereo float at `rate`, written as a file by sox (the format follows the
// extension).
void write_audio(const fs::path& file, const std::vector<float>& stereo, int rate);

std::string read_file(const fs::path& file);
// Runs a command line; its exit status.
int run(const std::string& command);

}  // namespace sonterra::host::e2e
