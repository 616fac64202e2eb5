#include "output/audio_output.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "core/diag.h"
#include "output/realtime.h"

namespace sonterra::output {

namespace {

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* p) const { snd_pcm_sw_params_free(p); }
};
using SwParams = std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree>;

constexpr std::array kFormats = {
    std::pair{SampleFormat::I8, SND_PCM_FORMAT_S8},
    std::pair{SampleFormat::U8, SND_PCM_FORMAT_U8},
    std::pair{SampleFormat::I16, SND_PCM_FORMAT_S16},
    std::pair{SampleFormat::U16, SND_PCM_FORMAT_U16},
    std::pair{SampleFormat::I24, SND_PCM_FORMAT_S24},
    std::pair{SampleFormat::U24, SND_PCM_FORMAT_U24},
    std::pair{SampleFormat::I32, SND_PCM_FORMAT_S32},
    std::pair{SampleFormat::U32, SND_PCM_FORMAT_U32},
    std::pair{SampleFormat::F32, SND_PCM_FORMAT_FLOAT},
    std::pair{SampleFormat::F64, SND_PCM_FORMAT_FLOAT64},
};

// How long the stream thread sleeps at most before it looks at its stop flag again.
constexpr int kWaitMs = 50;
// Pause between attempts on a device that cannot be recovered (unplugged, server gone).
constexpr auto kRetryPause = std::chrono::milliseconds(100);

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

OutputError alsa_error(std::string_view what, std::string_view device, int code) {
    return OutputError{std::string(what) + " " + quoted(device) + ": " + snd_strerror(code)};
}

Result<Pcm, OutputError> open_pcm(std::string_view name) {
    const std::string device(name);
    snd_pcm_t* raw = nullptr;
    // Non-blocking, so that a busy device fails at once and the stream thread can wait with a
    // timeout instead of hanging inside a write.
    const int rc = snd_pcm_open(&raw, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) return fail(alsa_error("cannot open", name, rc));
    return Pcm(raw);
}

Result<HwParams, OutputError> all_params(snd_pcm_t* pcm, std::string_view name) {
    snd_pcm_hw_params_t* raw = nullptr;
    if (const int rc = snd_pcm_hw_params_malloc(&raw); rc < 0)
        return fail(alsa_error("cannot query", name, rc));
    HwParams params(raw);
    if (const int rc = snd_pcm_hw_params_any(pcm, params.get()); rc < 0)
        return fail(alsa_error("cannot query", name, rc));
    return params;
}

HwParams copy_of(const snd_pcm_hw_params_t* from) {
    snd_pcm_hw_params_t* raw = nullptr;
    if (snd_pcm_hw_params_malloc(&raw) < 0) return nullptr;
    snd_pcm_hw_params_copy(raw, from);
    return HwParams(raw);
}

// ALSA reports open interval ends with a direction; rates are whole numbers.
std::pair<std::uint32_t, std::uint32_t> rate_range(const snd_pcm_hw_params_t* params) {
    unsigned lo = 0, hi = 0;
    int lo_dir = 0, hi_dir = 0;
    snd_pcm_hw_params_get_rate_min(params, &lo, &lo_dir);
    snd_pcm_hw_params_get_rate_max(params, &hi, &hi_dir);
    if (lo_dir > 0 && lo < UINT32_MAX) ++lo;
    if (hi_dir < 0 && hi > 0) --hi;
    return {lo, hi};
}

int format_rank(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32:
            return 0;
        case SampleFormat::I32:
            return 1;
        case SampleFormat::U32:
            return 2;
        case SampleFormat::I24:
            return 3;
        case SampleFormat::U24:
            return 4;
        case SampleFormat::I16:
            return 5;
        case SampleFormat::U16:
            return 6;
        case SampleFormat::I8:
            return 7;
        case SampleFormat::U8:
            return 8;
        case SampleFormat::F64:
            return 9;
    }
    return 10;
}

// Buffer sizes, in periods, that a stream grows through while it keeps running dry: from 40 ms
// to half a second, as much as a plain player of files keeps. The size reached is the process's:
// a machine that needed it for one song needs it for the next.
constexpr std::array<snd_pcm_uframes_t, 5> kBufferPeriods = {4, 8, 16, 32, 50};
std::atomic<std::size_t> g_buffer_step{0};
// The underruns, this close together, that make a buffer grow: one hiccup is not a busy machine.
constexpr std::size_t kDryRuns = 3;
constexpr auto kDryWindow = std::chrono::seconds(10);

struct Granted {
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
};

// Sets an opened (or freed) device up for interleaved float samples at the exact rate, with
// periods near `period` frames and `periods` of them in its buffer, leaving it prepared.
Result<Granted, OutputError> configure(snd_pcm_t* p, std::string_view device, StreamConfig config,
                                       snd_pcm_uframes_t period, snd_pcm_uframes_t periods) {
    auto params = all_params(p, device);
    if (!params) return fail(std::move(params.error()));
    snd_pcm_hw_params_t* hw = params->get();
    if (const int rc = snd_pcm_hw_params_set_access(p, hw, SND_PCM_ACCESS_RW_INTERLEAVED); rc < 0)
        return fail(alsa_error("no interleaved access on", device, rc));
    if (const int rc = snd_pcm_hw_params_set_format(p, hw, SND_PCM_FORMAT_FLOAT); rc < 0)
        return fail(alsa_error("no 32-bit float samples on", device, rc));
    if (const int rc = snd_pcm_hw_params_set_channels(p, hw, config.channels); rc < 0)
        return fail(
            alsa_error("no " + std::to_string(config.channels) + " channels on", device, rc));
    // The exact rate or none: a nearby rate would play the song at the wrong pitch.
    if (const int rc = snd_pcm_hw_params_set_rate(p, hw, config.rate, 0); rc < 0)
        return fail(alsa_error("no " + std::to_string(config.rate) + " Hz on", device, rc));

    int dir = 0;
    if (const int rc = snd_pcm_hw_params_set_period_size_near(p, hw, &period, &dir); rc < 0)
        return fail(alsa_error("no period size on", device, rc));
    snd_pcm_uframes_t buffer = period * periods;
    if (const int rc = snd_pcm_hw_params_set_buffer_size_near(p, hw, &buffer); rc < 0)
        return fail(alsa_error("no buffer size on", device, rc));
    if (const int rc = snd_pcm_hw_params(p, hw); rc < 0)
        return fail(alsa_error("cannot configure", device, rc));
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    if (period == 0 || buffer < period)
        return fail(OutputError{"unusable period or buffer size on " + quoted(device)});

    snd_pcm_sw_params_t* sw_raw = nullptr;
    if (const int rc = snd_pcm_sw_params_malloc(&sw_raw); rc < 0)
        return fail(alsa_error("cannot configure", device, rc));
    SwParams sw(sw_raw);
    // Start as soon as one period is queued (the thread fills the rest at once); wake the thread
    // whenever a period is free.
    if (const int rc = snd_pcm_sw_params_current(p, sw.get()); rc < 0)
        return fail(alsa_error("cannot configure", device, rc));
    snd_pcm_sw_params_set_start_threshold(p, sw.get(), period);
    snd_pcm_sw_params_set_avail_min(p, sw.get(), period);
    if (const int rc = snd_pcm_sw_params(p, sw.get()); rc < 0)
        return fail(alsa_error("cannot configure", device, rc));
    return Granted{period, buffer};
}

// Texts of the errors the stream thread meets; all static, so reporting allocates nothing.
const char* error_text(int code) {
    switch (code) {
        case -EPIPE:
            return "buffer underrun";
        case -ESTRPIPE:
            return "stream suspended";
        default:
            return snd_strerror(code);
    }
}

}  // namespace

std::optional<OutputConfigRange> best_configuration(
    std::span<const OutputConfigRange> configurations) {
    const auto key = [](const OutputConfigRange& c) {
        const int width = c.channels == 2 ? 0 : c.channels > 2 ? 1 : 2;
        // Larger maximum rate ranks first, hence the negation.
        return std::tuple{width, format_rank(c.format), c.channels, -std::int64_t{c.max_rate}};
    };
    const auto best = std::min_element(
        configurations.begin(), configurations.end(),
        [&](const OutputConfigRange& a, const OutputConfigRange& b) { return key(a) < key(b); });
    if (best == configurations.end()) return std::nullopt;
    return *best;
}

std::uint32_t default_rate(const OutputConfigRange& configuration) {
    return configuration.contains(44100) ? 44100 : configuration.max_rate;
}

Result<DeviceDescription, OutputError> describe_device(std::string_view name) {
    auto pcm = open_pcm(name);
    if (!pcm) return fail(std::move(pcm.error()));
    auto any = all_params(pcm->get(), name);
    if (!any) return fail(std::move(any.error()));

    DeviceDescription description{std::string(name), {}, std::nullopt};
    for (const auto& [format, alsa_format] : kFormats) {
        if (snd_pcm_hw_params_test_format(pcm->get(), any->get(), alsa_format) != 0) continue;
        HwParams with_format = copy_of(any->get());
        if (!with_format ||
            snd_pcm_hw_params_set_format(pcm->get(), with_format.get(), alsa_format) < 0)
            continue;
        unsigned lo = 0, hi = 0;
        snd_pcm_hw_params_get_channels_min(with_format.get(), &lo);
        snd_pcm_hw_params_get_channels_max(with_format.get(), &hi);
        lo = std::max(lo, 1u);
        hi = std::min<unsigned>(hi, kMaxListedChannels);
        for (unsigned channels = lo; channels <= hi; ++channels) {
            if (snd_pcm_hw_params_test_channels(pcm->get(), with_format.get(), channels) != 0)
                continue;
            HwParams exact = copy_of(with_format.get());
            if (!exact || snd_pcm_hw_params_set_channels(pcm->get(), exact.get(), channels) < 0)
                continue;
            const auto [min_rate, max_rate] = rate_range(exact.get());
            if (min_rate > max_rate) continue;
            description.configurations.push_back(OutputConfigRange{
                static_cast<std::uint16_t>(channels), format, min_rate, max_rate});
        }
    }
    std::stable_sort(description.configurations.begin(), description.configurations.end(),
                     [](const OutputConfigRange& a, const OutputConfigRange& b) {
                         return a.channels < b.channels;
                     });
    description.preferred = best_configuration(description.configurations);
    return description;
}

struct OutputStream::Impl {
    Pcm pcm;
    std::string device;
    StreamConfig config;
    std::uint32_t period = 0;
    std::atomic<std::uint32_t> buffer{0};
    std::size_t step = 0;  // the size of kBufferPeriods the buffer has
    DataCallback on_data;
    ErrorCallback on_error;
    ErrorCountCallback on_counts;
    std::vector<float> block;  // one period, allocated here so that the thread never allocates

    std::thread thread;
    std::atomic<bool> stopping{false};
    std::mutex stop_mutex;
    std::condition_variable stop_signal;

    // The thread's own while it runs; read by stop() once it has ended.
    std::array<int, 16> reported{};
    std::array<std::uint64_t, 16> times{};
    std::size_t reported_count = 0;

    // Each distinct error once, and every occurrence counted; once the table is full, new kinds
    // are dropped.
    void report(int code) noexcept {
        for (std::size_t i = 0; i < reported_count; ++i) {
            if (reported[i] == code) {
                ++times[i];
                return;
            }
        }
        if (reported_count == reported.size()) return;
        reported[reported_count] = code;
        times[reported_count] = 1;
        ++reported_count;
        if (on_error) on_error(error_text(code));
    }

    // Hands the counts over once, after the thread has ended.
    void tell_counts() {
        std::array<ErrorCount, 16> counts{};
        for (std::size_t i = 0; i < reported_count; ++i)
            counts[i] = ErrorCount{error_text(reported[i]), times[i]};
        const std::size_t n = std::exchange(reported_count, 0);
        if (n != 0 && on_counts) on_counts(std::span<const ErrorCount>(counts.data(), n));
    }

    void pause_for_retry() {
        std::unique_lock lock(stop_mutex);
        stop_signal.wait_for(lock, kRetryPause, [&] { return stopping.load(); });
    }

    // Set while the device cannot be prepared again (unplugged, sound server gone).
    bool lost = false;

    void recover(int code) {
        report(code);
        if (code == -EPIPE && keeps_running_dry() && grow()) return;
        if (snd_pcm_recover(pcm.get(), code, 1) < 0) lost = true;
    }

    // When the last few underruns came close together.
    std::array<std::chrono::steady_clock::time_point, kDryRuns> dry_runs{};
    std::size_t dry_count = 0;

    bool keeps_running_dry() {
        const auto now = std::chrono::steady_clock::now();
        dry_runs[dry_count % kDryRuns] = now;
        ++dry_count;
        // The slot written next holds the oldest of the last kDryRuns.
        return dry_count >= kDryRuns && now - dry_runs[dry_count % kDryRuns] <= kDryWindow;
    }

    static long milliseconds(std::uint32_t frames, std::uint32_t rate) {
        return std::lround(1000.0 * frames / std::max<std::uint32_t>(rate, 1));
    }

    // Sets the device up again with a buffer of the next size and leaves it prepared; what it
    // still held is dropped, as an underrun had already emptied it. False, changing nothing, when
    // the buffer is as large as it grows. A rare path, on a device already in trouble: it
    // allocates, and logs once per growth.
    bool grow() {
        if (step + 1 >= kBufferPeriods.size()) return false;
        snd_pcm_drop(pcm.get());
        snd_pcm_hw_free(pcm.get());
        auto granted = configure(pcm.get(), device, config, period, kBufferPeriods[step + 1]);
        if (!granted) {
            if (!configure(pcm.get(), device, config, period, kBufferPeriods[step])) lost = true;
            return true;
        }
        const std::uint32_t before = buffer.exchange(static_cast<std::uint32_t>(granted->buffer));
        ++step;
        dry_count = 0;
        std::size_t known = g_buffer_step.load();
        while (known < step && !g_buffer_step.compare_exchange_weak(known, step)) {
        }
        core::relatar("the audio output ran dry " + std::to_string(kDryRuns) + " times within " +
                      std::to_string(kDryWindow.count()) + " s: its buffer grows from " +
                      std::to_string(milliseconds(before, config.rate)) + " ms to " +
                      std::to_string(milliseconds(buffer.load(), config.rate)) + " ms");
        return true;
    }

    // Frames written that the listener has still to hear: the device's and the sound server's
    // own delay; 0 when the device cannot tell.
    std::uint32_t queued() noexcept {
        snd_pcm_sframes_t frames = 0;
        if (snd_pcm_delay(pcm.get(), &frames) < 0 || frames < 0) return 0;
        return static_cast<std::uint32_t>(std::min<snd_pcm_sframes_t>(frames, UINT32_MAX));
    }

    // Tries again at a slow pace instead of spinning on a device that is gone, and without
    // snd_pcm_recover, which logs each failed attempt itself.
    void retry_lost() {
        pause_for_retry();
        if (const int rc = snd_pcm_prepare(pcm.get()); rc < 0) {
            report(rc);
            return;
        }
        lost = false;
    }

    // Threads the device's plugin started when the stream was opened (a sound server client's
    // event loop, which carries the samples on to the server): they are raised with the stream
    // thread, which waits on them. Raising only one of the two makes it worse than raising none:
    // the one left at normal priority is preempted all the more.
    std::vector<pid_t> helpers;

    // Asked for at the first wait on the device rather than at the thread's start: a device that
    // never makes the thread wait (ALSA's null device) does not play in real time, and a thread
    // that never sleeps must not run at real-time priority, where it would take a processor from
    // every other thread, and RealtimeKit's RLIMIT_RTTIME would end the process. A stream plays
    // silence until a song is played, so the moment this takes is not heard.
    bool asked_realtime = false;

    void ask_for_realtime() {
        asked_realtime = true;
        const RealtimeOutcome outcome = make_realtime(helpers);
        if (outcome.way != RealtimeWay::None) return;
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            core::relatar("the audio thread runs at normal priority: no real-time scheduling (" +
                          outcome.refusal + ")");
    }

    void run() noexcept {
        try {
            const std::size_t channels = config.channels;
            std::size_t offset = 0;   // frames of the block already written
            std::size_t pending = 0;  // frames of the block still to write
            while (!stopping.load(std::memory_order_acquire)) {
                if (lost) {
                    retry_lost();
                    continue;
                }
                if (pending == 0) {
                    on_data(std::span<float>(block), queued());
                    offset = 0;
                    pending = period;
                }
                const snd_pcm_sframes_t written =
                    snd_pcm_writei(pcm.get(), block.data() + offset * channels, pending);
                if (written > 0) {
                    offset += static_cast<std::size_t>(written);
                    pending -= static_cast<std::size_t>(written);
                } else if (written == 0 || written == -EAGAIN) {
                    if (!asked_realtime) ask_for_realtime();
                    if (const int rc = snd_pcm_wait(pcm.get(), kWaitMs); rc < 0) recover(rc);
                } else {
                    recover(static_cast<int>(written));
                }
            }
        } catch (const std::exception& e) {
            if (on_error) on_error(e.what());
        } catch (...) {
            if (on_error) on_error("unknown failure in the audio thread");
        }
    }
};

Result<OutputStream, OutputError> OutputStream::open(std::string_view device, StreamConfig config,
                                                     DataCallback on_data, ErrorCallback on_error,
                                                     ErrorCountCallback on_counts) {
    if (!on_data) return fail(OutputError{"no data callback for " + quoted(device)});
    if (config.channels == 0 || config.rate == 0)
        return fail(OutputError{"no channels or no rate asked of " + quoted(device)});
    std::optional<Result<Pcm, OutputError>> opened;
    std::vector<pid_t> helpers = threads_started_during([&] { opened.emplace(open_pcm(device)); });
    auto& pcm = *opened;
    if (!pcm) return fail(std::move(pcm.error()));
    const std::size_t step = std::min(g_buffer_step.load(), kBufferPeriods.size() - 1);
    auto granted =
        configure(pcm->get(), device, config, std::max<snd_pcm_uframes_t>(config.rate / 100, 32),
                  kBufferPeriods[step]);
    if (!granted) return fail(std::move(granted.error()));
    const auto [period, buffer] = *granted;

    auto impl = std::make_unique<Impl>();
    impl->pcm = std::move(*pcm);
    impl->device = std::string(device);
    impl->config = config;
    impl->period = static_cast<std::uint32_t>(period);
    impl->buffer = static_cast<std::uint32_t>(buffer);
    impl->step = step;
    impl->on_data = std::move(on_data);
    impl->on_error = std::move(on_error);
    impl->on_counts = std::move(on_counts);
    impl->block.assign(static_cast<std::size_t>(period) * config.channels, 0.0f);
    impl->helpers = std::move(helpers);
    return OutputStream(std::move(impl));
}

OutputStream::OutputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

OutputStream::OutputStream(OutputStream&&) noexcept = default;

OutputStream& OutputStream::operator=(OutputStream&& other) noexcept {
    if (this != &other) {
        stop();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

OutputStream::~OutputStream() { stop(); }

Result<void, OutputError> OutputStream::start() {
    if (!impl_) return fail(OutputError{"the stream is gone"});
    if (impl_->thread.joinable()) return {};
    try {
        impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    } catch (const std::system_error& e) {
        return fail(OutputError{std::string("cannot start the audio thread: ") + e.what()});
    }
    return {};
}

void OutputStream::stop() noexcept {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->stop_mutex);
        impl_->stopping.store(true, std::memory_order_release);
    }
    impl_->stop_signal.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
    // Discard what is still queued: a dropped stream falls silent at once.
    snd_pcm_drop(impl_->pcm.get());
    try {
        impl_->tell_counts();
    } catch (...) {
        // Stopping never fails for want of a report.
    }
}

StreamConfig OutputStream::config() const { return impl_ ? impl_->config : StreamConfig{}; }
std::uint32_t OutputStream::period_frames() const { return impl_ ? impl_->period : 0; }
std::uint32_t OutputStream::buffer_frames() const { return impl_ ? impl_->buffer.load() : 0; }

}  // namespace sonterra::output
