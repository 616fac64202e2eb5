#pragma once

// Shared by the audio benchmarks: a scratch folder, fixture making with real
// tools, running a peer program, and the ratio printout.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace audio_bench {

namespace fs = std::filesystem;

inline const fs::path& scratch() {
    static const sonterra::test::TempDir dir("bench");
    return dir.path();
}

inline void remove_scratch() {
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
}

// Runs a fixture-making shell command; aborts the program when it fails.
inline void make(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "fixture command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Starts a program directly (no shell), its standard output and error going to /dev/null; its
// process id, or 0 when it could not start.
inline pid_t start_peer(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// Waits for a program start_peer started; true when it exited with 0.
inline bool wait_peer(pid_t pid) {
    if (pid == 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a program to its end; true when it exits with 0.
inline bool run_peer(const std::vector<std::string>& args) { return wait_peer(start_peer(args)); }

// Runs programs side by side, all started before any is waited for; true when all exit with 0.
inline bool run_peers_at_once(const std::vector<std::vector<std::string>>& programs) {
    std::vector<pid_t> pids;
    for (const auto& args : programs) pids.push_back(start_peer(args));
    bool all = true;
    for (const pid_t pid : pids) all = wait_peer(pid) && all;
    return all;
}

// Ours and the peer's runs interleaved and repeated, only their statistics reported: the
// machine's load then weighs on both alike. A flag of the same name on the command line wins;
// any other flag leaves these in place.
inline std::vector<char*> with_defaults(int argc, char** argv, int times = 6) {
    static std::string repeat;
    repeat = "--benchmark_repetitions=" + std::to_string(times);
    char* repetitions = repeat.data();
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args(argv, argv + argc);
    for (char* flag : {repetitions, interleave, aggregates}) {
        const std::string name(flag, std::strchr(flag, '=') - flag);
        const bool given = std::any_of(args.begin() + 1, args.end(), [&](const char* a) {
            return std::string(a).rfind(name, 0) == 0;
        });
        if (!given) args.push_back(flag);
    }
    return args;
}

// Adds the smallest and largest repetition to the statistics a benchmark reports.
inline void spread(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics(
        "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// The smallest, the median and the largest of a benchmark's repetitions (all three the same
// for a single run).
struct Spread {
    double min = 0.0;
    double median = 0.0;
    double max = 0.0;
    std::string text(const char* format = "%.2f") const {
        char buffer[128];
        const std::string f = std::string(format) + "/" + format + "/" + format;
        std::snprintf(buffer, sizeof buffer, f.c_str(), min, median, max);
        return buffer;
    }
};

// Keeps each benchmark's real time per iteration and its counters, as the spread of its
// repetitions (or its single run), for the ratios printed after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const std::string name = r.run_name.str();
            std::string kind;
            if (r.run_type == Run::RT_Aggregate) {
                kind = r.aggregate_name;
            } else if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                kind = "single";
            } else {
                continue;
            }
            Values& v = values_[name][kind];
            v.time = r.GetAdjustedRealTime();
            for (const auto& [counter, value] : r.counters) v.counters[counter] = value.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The spread of a benchmark's real time (in its own time unit).
    std::optional<Spread> time_of(const std::string& name) const {
        return spread_of(name, [](const Values& v) { return std::optional(v.time); });
    }
    // The spread of one of its counters.
    std::optional<Spread> counter_of(const std::string& name, const std::string& counter) const {
        return spread_of(name, [&](const Values& v) -> std::optional<double> {
            const auto it = v.counters.find(counter);
            if (it == v.counters.end()) return std::nullopt;
            return it->second;
        });
    }

  private:
    struct Values {
        double time = 0.0;
        std::map<std::string, double> counters;
    };
    template <typename Get>
    std::optional<Spread> spread_of(const std::string& name, Get get) const {
        const auto found = values_.find(name);
        if (found == values_.end()) return std::nullopt;
        const auto& kinds = found->second;
        auto value = [&](const char* kind) -> std::optional<double> {
            const auto it = kinds.find(kind);
            if (it == kinds.end()) return std::nullopt;
            return get(it->second);
        };
        if (auto single = value("single"); single && !kinds.count("median")) {
            return Spread{*single, *single, *single};
        }
        const auto median = value("median");
        if (!median) return std::nullopt;
        return Spread{value("min").value_or(*median), *median, value("max").value_or(*median)};
    }

    std::map<std::string, std::map<std::string, Values>> values_;
};

}  // namespace audio_bench
