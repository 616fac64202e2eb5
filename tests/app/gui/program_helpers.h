#pragma once

// What the tests of the whole program share: its data in a folder of the test's own, and ways
// to wait for it and to read what it and other commands leave behind.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "support/child_process.h"

namespace sonterra::test {

// The program's data in `data`, and a sound device that takes anything and plays nothing.
inline platform::test::ChildOptions data_in(const std::filesystem::path& data) {
    platform::test::ChildOptions options;
    options.env.emplace_back("SONTERRA_DATA", data.string());
    options.env.emplace_back("ALSA_CONFIG_PATH", (data / "asoundrc").string());
    std::ofstream(data / "asoundrc") << "pcm.!default { type null }\n";
    return options;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// Whether the program's crash.log in `data` comes to hold `line` within `limit`.
inline bool log_comes_to_say(const std::filesystem::path& data, const std::string& line,
                             std::chrono::milliseconds limit) {
    return eventually([&] { return read_file(data / "crash.log").find(line) != std::string::npos; },
                      limit);
}

// The output of a command line, and whether it ended with status 0.
inline std::pair<bool, std::string> output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {false, out};
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    return {::pclose(pipe) == 0, out};
}

}  // namespace sonterra::test
