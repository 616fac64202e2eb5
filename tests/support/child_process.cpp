/*
 * Starts a test's child process with its standard output and error on pipes, then reads from those
 * pipes against deadlines. spawn forks, redirects and execs in the child, and hands the parent's
 * read ends to a Child. read_line and wait poll those ends and keep what they read in out_buffer_
 * and err_buffer_; rest_of_stdout and all_stderr later finish reading from the same buffers. wait
 * records status_ once the child is reaped, and the destructor and terminate check status_ before
 * signalling. Moves swap every field, so the moved-from object holds the target's old state and
 * cleans it up.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace sonterra::platform::test {

using Clock = std::chrono::steady_clock;

Child Child::spawn(const std::vector<std::string>& argv, const ChildOptions& options) {
    int out[2];
    int err[2];
    // O_CLOEXEC keeps all four pipe ends out of the exec'd program; the copies dup2 makes on
    // descriptors 1 and 2 lack the flag, so only those survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Taken before fork so the child can tell whether its parent died before prctl took effect.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (options.die_with_parent) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // A parent that died between fork and prctl never triggers the death signal, so a
            // changed parent pid exits at once.
            if (getppid() != parent) _exit(127);
        }
        dup2(out[1], STDOUT_FILENO);
        if (options.discard_stderr) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
        } else {
            dup2(err[1], STDERR_FILENO);
        }
        // A failed chdir exits 126 and a failed exec 127, which wait reports as plain exit codes.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        // Runs only in the child, so the test's own environment is untouched; an empty value
        // unsets the name.
        for (const auto& [name, value] : options.env) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Without closing the parent's write ends, the read ends would never reach end of file and
    // read_line would never report end of output.
    close(out[1]);
    close(err[1]);
    Child child;
    child.pid_ = pid;
    child.out_ = out[0];
    child.err_ = err[0];
    return child;
}

// Members start at pid -1 and descriptors -1, so after the swap the source owns nothing and its
// destructor does nothing.
Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(out_, other.out_);
    std::swap(err_, other.err_);
    std::swap(out_buffer_, other.out_buffer_);
    std::swap(err_buffer_, other.err_buffer_);
    std::swap(status_, other.status_);
    return *this;
}

Child::~Child() {
    // Kills and reaps a child that wait has not seen exit, so no test leaves a process or zombie
    // behind.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void Child::drain(int fd, std::string& into, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout only checks readiness; each call reads at most one 4096-byte chunk.
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Lines already in the buffer, including ones pulled in by wait, come first: with "a\nb"
        // buffered this returns "a" and keeps "b".
        if (auto nl = out_buffer_.find('\n'); nl != std::string::npos) {
            std::string line = out_buffer_.substr(0, nl);
            out_buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A poll timeout or interruption goes back to the deadline check rather than returning.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;  // end of output
        out_buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int raw = 0;
        const pid_t r = waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            // An exit(3) gives 3; a child killed by SIGKILL (9) gives 128 + 9 = 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status_;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        // Keep the pipes flowing so a chatty child never blocks on a full one.
        drain(out_, out_buffer_, std::chrono::milliseconds(0));
        drain(err_, err_buffer_, std::chrono::milliseconds(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

// Reads for at most two seconds in total, polling in 100 ms steps, and stops early at end of file
// or on a read error.
void read_to_end(int fd, std::string& into) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    char buf[4096];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        into.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string Child::rest_of_stdout() {
    read_to_end(out_, out_buffer_);
    std::string out = std::move(out_buffer_);
    // Cleared after the move so the next call starts from an empty buffer.
    out_buffer_.clear();
    return out;
}

std::string Child::all_stderr() {
    read_to_end(err_, err_buffer_);
    // Returns a copy and keeps the buffer, so each call gives all of standard error read so far.
    return err_buffer_;
}

void Child::terminate() {
    // Sends the signal only; the exit status still has to come from wait.
    if (pid_ > 0 && !status_) kill(pid_, SIGTERM);
}

}  // namespace sonterra::platform::test
