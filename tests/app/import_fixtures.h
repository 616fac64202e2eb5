#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_shell.h"

// Folder trees, song files and lists made at test time for the import tests.
namespace sonterra::test {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "sonterra-import-XXXXXX");
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& relative) const { return path_ / relative; }

  private:
    fs::path path_;
};

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// A file whose bytes, and so whose fingerprint, no other test file shares: a pseudo-random
// sequence seeded by its path.
inline fs::path song_file(const fs::path& p, std::size_t size = 64) {
    std::uint64_t x = std::hash<std::string>{}(p.string()) | 1;
    std::string bytes(size, '\0');
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<char>(x);
    }
    write_file(p, bytes);
    return p;
}

inline fs::path fifo(const fs::path& p) {
    fs::create_directories(p.parent_path());
    if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    return p;
}

inline fs::path symlink_to(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    return link;
}

// A short real recording made by sox (the format follows the extension).
inline fs::path sox_file(const fs::path& p, double seconds = 0.2, int frequency = 440) {
    fs::create_directories(p.parent_path());
    const std::string command = "sox -R -q -n -r 44100 -c 2 '" + p.string() + "' synth " +
                                std::to_string(seconds) + " sine " + std::to_string(frequency) +
                                " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sox failed: " + command);
    return p;
}

// A shell whose dialogs answer what the test sets, and remember what they were asked.
class PickingShell : public FakeShell {
  public:
    std::optional<fs::path> pick_folder(const std::optional<fs::path>& start) override {
        std::lock_guard lock(mutex);
        starts.push_back(start);
        return folder_answer;
    }
    std::vector<fs::path> pick_files(const std::optional<fs::path>& start,
                                     const platform::FileFilter& filter) override {
        std::lock_guard lock(mutex);
        starts.push_back(start);
        filters.push_back(filter);
        return files_answer;
    }
    std::optional<fs::path> pick_file(const platform::FileFilter& filter) override {
        std::lock_guard lock(mutex);
        filters.push_back(filter);
        return file_answer;
    }
    std::optional<fs::path> pick_save(const std::string& suggested,
                                      const platform::FileFilter& filter) override {
        std::lock_guard lock(mutex);
        suggestions.push_back(suggested);
        filters.push_back(filter);
        return file_answer;
    }

    std::optional<fs::path> folder_answer;
    std::vector<fs::path> files_answer;
    std::optional<fs::path> file_answer;
    std::vector<std::optional<fs::path>> starts;
    std::vector<platform::FileFilter> filters;
    std::vector<std::string> suggestions;
};

}  // namespace sonterra::test
