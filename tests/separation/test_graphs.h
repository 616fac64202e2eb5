#pragma once

// Small ONNX graphs with the separation network's contract, written at test time by
// make_graph.py with Debian's python3-onnx.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace sonterra::test {

// A folder of its own under the temporary directory, removed with the object.
class TempFolder {
  public:
    explicit TempFolder(const std::string& name) {
        path_ = std::filesystem::temp_directory_path() /
                ("sonterra-" + name + "-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter()++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

// Writes the graph `kind` (see make_graph.py) at `path`.
inline void make_graph(const std::string& kind, const std::filesystem::path& path) {
    const std::string command = std::string("/usr/bin/python3 '") + SONTERRA_SOURCE_DIR +
                                "/tests/separation/make_graph.py' " + kind + " '" + path.string() +
                                "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("could not run: " + command);
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace sonterra::test
