#pragma once

// A child process started by a test, with its standard output and error read through pipes.
// Killed and reaped when the object goes, so no test leaves one behind.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sonterra::platform::test {

struct ChildOptions {
    std::string cwd;                                                      // empty: the test's
    std::vector<std::pair<std::string, std::optional<std::string>>> env;  // none: unset it
    bool die_with_parent = true;
    bool discard_stderr = false;
};

class Child {
  public:
    static Child spawn(const std::vector<std::string>& argv, const ChildOptions& options = {});

    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    // One line of standard output without its line feed; none at end of output or timeout.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Waits for the exit; none on timeout. The status is the exit code, or 128 + signal.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // What is left of standard output and all of standard error, once the child has ended
    // (read until the pipe closes, or for at most two seconds: helpers the child started may
    // hold it open a little longer).
    std::string rest_of_stdout();
    std::string all_stderr();
    void terminate();  // SIGTERM

  private:
    void drain(int fd, std::string& into, std::chrono::milliseconds timeout);
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_buffer_;
    std::string err_buffer_;
    std::optional<int> status_;
};

}  // namespace sonterra::platform::test
