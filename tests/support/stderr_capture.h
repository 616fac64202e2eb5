#pragma once

// Standard error into a file while it lives, for tests of what the program logs.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonterra::test {

class StderrCapture {
  public:
    explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // The lines written so far that hold `words`.
    [[nodiscard]] std::vector<std::string> lines_with(std::string_view words) const {
        std::ifstream in(file_);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::string> found;
        for (std::string line; std::getline(text, line);)
            if (line.find(words) != std::string::npos) found.push_back(line);
        return found;
    }

  private:
    std::filesystem::path file_;
    int saved_ = -1;
};

}  // namespace sonterra::test
