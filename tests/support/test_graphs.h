#pragma once

// Small ONNX graphs with the separation network's contract, written at test time by
// make_graph.py with Debian's python3-onnx.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace sonterra::test {

// Writes the graph `kind` (see make_graph.py) at `path`.
inline void make_graph(const std::string& kind, const std::filesystem::path& path) {
    const std::string command = std::string("/usr/bin/python3 '") + SONTERRA_SOURCE_DIR +
                                "/tests/support/make_graph.py' " + kind + " '" + path.string() +
                                "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("could not run: " + command);
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace sonterra::test
