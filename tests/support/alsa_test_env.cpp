/*
 * Prepares the sound setup for tests on machines without a sound card. use_null_alsa writes an
 * ALSA configuration whose default device discards samples and points ALSA_CONFIG_PATH at it.
 * PulseNullSink starts a private pulseaudio process with a null sink and waits for its socket to
 * appear. It then routes ALSA's default pcm and ctl to that socket, through environment changes
 * held in env_. The server lives until kill_server or the destructor.
 */
#include "support/alsa_test_env.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace sonterra::test {

namespace {

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Self-contained on purpose: the machine's and the user's own ALSA files play no part.
const char* const kDevices = R"(
pcm.sonterra_six {
    type multi
    slaves.a { pcm { type null } channels 6 }
    bindings {
        0 { slave a channel 0 } 1 { slave a channel 1 } 2 { slave a channel 2 }
        3 { slave a channel 3 } 4 { slave a channel 4 } 5 { slave a channel 5 }
    }
}
pcm.sonterra_int { type linear slave { pcm { type null } format S16_LE } }
)";

}  // namespace

// The folder is made once per process, but each call rewrites the file, so an earlier call's extra
// definitions are dropped.
std::string use_null_alsa(const std::string& extra) {
    // One folder for the process: the tests that route ALSA elsewhere come back to it.
    static const TempDir made("alsa");
    const std::string folder = made.path().string();
    const std::string path = folder + "/asound.conf";
    write_file(path, std::string("pcm.!default { type null }\n") + kDevices + extra);
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    return folder;
}

PulseNullSink::PulseNullSink() {
    try {
        // If the folder cannot be made, the sink records failure_ and never starts, so running()
        // stays false.
        made_.emplace("pulse");
    } catch (const std::runtime_error&) {
        failure_ = "no temporary folder";
        return;
    }
    folder_ = made_->path().string();
    const std::string socket = folder_ + "/native";
    const std::string runtime = folder_ + "/runtime";
    mkdir(runtime.c_str(), 0700);

    std::vector<std::string> args = {
        "pulseaudio",
        "--daemonize=no",
        "-n",
        "--exit-idle-time=-1",
        "--disable-shm=yes",
        "--use-pid-file=no",
        "--log-target=stderr",
        "--log-level=error",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
        "--load=module-null-sink sink_name=sonterra_null rate=48000 channels=2",
    };
    // The child gets only this environment, so its home, runtime and config paths all lie inside
    // the private folder.
    std::vector<std::string> env = {
        "HOME=" + folder_, "XDG_RUNTIME_DIR=" + runtime, "XDG_CONFIG_HOME=" + folder_ + "/config",
        "PULSE_RUNTIME_PATH=" + runtime + "/pulse", "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // The program is looked up by name on the PATH search, and failure to start is recorded rather
    // than thrown.
    if (posix_spawnp(&pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
        failure_ = "cannot start pulseaudio (is it installed? scripts/setup installs it)";
        return;
    }
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The server is ready once its socket file exists. The loop checks every 20 ms for up to 15
    // seconds, whichever comes first.
    while (!std::filesystem::exists(socket)) {
        int status = 0;
        // WNOHANG reaps a server that already exited; clearing pid_ keeps kill_server from
        // signalling a reaped pid.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "pulseaudio ended at start";
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            failure_ = "pulseaudio did not open its socket";
            kill_server();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const std::string conf = folder_ + "/asound.conf";
    // Both the pcm and the ctl default go to the server, through the socket path it was given.
    write_file(conf, "pcm.!default { type pulse server \"unix:" + socket +
                         "\" }\nctl.!default { type pulse server \"unix:" + socket + "\" }\n");
    env_.set("ALSA_CONFIG_PATH", conf);
    // The client library must not start a server of its own when ours is gone.
    env_.set("PULSE_SERVER", "unix:" + socket);
    env_.set("PULSE_CLIENTCONFIG", "/dev/null");
}

// A pid_ of zero or less means no server is running, so a second call, or the destructor after a
// failed start, does nothing. The blocking waitpid reaps the killed process.
void PulseNullSink::kill_server() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

PulseNullSink::~PulseNullSink() { kill_server(); }

}  // namespace sonterra::test
