/*
 * Stands in for platform::Shell in tests. Each dialog and URL override records its arguments in
 * public vectors under mutex and returns the answer field the test set beforehand, and the window
 * calls only count. Answers default to empty, which callers see as a cancelled dialog. Tests read
 * the recorded fields directly, locking mutex while the application may still be calling from
 * another thread.
 */
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace sonterra::test {

// A shell that records what the application asks of it. Its dialogs answer what the test sets
// (by default as if the user cancelled) and remember what they were asked.
class FakeShell : public platform::Shell {
  public:
    void emit(const std::string& event, const std::string& payload) override {
        std::lock_guard lock(mutex);
        // Kept in call order as (event, payload) pairs.
        events.emplace_back(event, payload);
    }
    bool has_main_window() const override { return true; }
    // The counters are atomic, so the window calls need no lock.
    void show_window() override { ++shows; }
    void focus_window() override { ++focuses; }
    void unminimize_window() override { ++unminimizes; }
    std::optional<std::filesystem::path> pick_folder(
        const std::optional<std::filesystem::path>& start) override {
        std::lock_guard lock(mutex);
        // Recorded even when empty, so starts lines up one entry per pick_folder or pick_files
        // call, in call order.
        starts.push_back(start);
        return folder_answer;
    }
    std::vector<std::filesystem::path> pick_files(const std::optional<std::filesystem::path>& start,
                                                  const platform::FileFilter& filter) override {
        std::lock_guard lock(mutex);
        starts.push_back(start);
        filters.push_back(filter);
        return files_answer;
    }
    // pick_file and pick_save both answer file_answer, and both append to filters.
    std::optional<std::filesystem::path> pick_file(const platform::FileFilter& filter) override {
        std::lock_guard lock(mutex);
        filters.push_back(filter);
        return file_answer;
    }
    std::optional<std::filesystem::path> pick_save(const std::string& suggested,
                                                   const platform::FileFilter& filter) override {
        std::lock_guard lock(mutex);
        suggestions.push_back(suggested);
        filters.push_back(filter);
        return file_answer;
    }
    bool open_url(const std::string& url, std::string* reason) override {
        std::lock_guard lock(mutex);
        urls.push_back(url);
        // while_opening runs with mutex held, and std::mutex is not recursive, so the callback
        // must not call a method of this shell that locks it.
        if (while_opening) while_opening();
        if (!url_failure) return true;
        // The reason is written only on failure, and only when the caller passes somewhere to put
        // it.
        if (reason != nullptr) *reason = *url_failure;
        return false;
    }

    // Public so a test can hold it while reading the recorded fields.
    std::mutex mutex;
    // open_url fails with this reason when set, after running while_opening when set.
    std::optional<std::string> url_failure;
    std::function<void()> while_opening;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> urls;
    std::atomic<int> shows{0}, focuses{0}, unminimizes{0};

    // What the dialogs answer.
    std::optional<std::filesystem::path> folder_answer;
    std::vector<std::filesystem::path> files_answer;
    std::optional<std::filesystem::path> file_answer;
    // What they were asked.
    std::vector<std::optional<std::filesystem::path>> starts;
    std::vector<platform::FileFilter> filters;
    std::vector<std::string> suggestions;
};

}  // namespace sonterra::test
