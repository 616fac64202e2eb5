/*
 * Turns a song's Overview into a compact binary form and back, and keeps it on disk.
 * encode_overview lays out a magic line, fixed-width little-endian fields and a trailing FNV-1a
 * sum. decode_overview checks the magic and the sum before Reader parses the body, rejecting any
 * out-of-range count or leftover byte. read_overview accepts a stored overview only when its
 * stamps equal those that stamps_of takes from the files now.
 */
#include "player/overview.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/file.h"
#include "core/hash.h"

namespace sonterra::player {

namespace fs = std::filesystem;

namespace {

// The first line names the layout; a program that writes another layout writes another line.
constexpr std::string_view kMagic = "sonterra overview 1\n";
// An overview is a few kilobytes; anything much larger is not one.
constexpr std::size_t kLargest = 1 << 20;

// Bytes are reversed on big-endian hosts so every field lands little-endian, whatever machine
// wrote it.
class Writer {
  public:
    template <class T>
    void put(T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        if constexpr (std::endian::native == std::endian::big)
            std::reverse(bytes, bytes + sizeof(T));
        out_.append(bytes, sizeof(T));
    }
    void put_text(std::string_view text) {
        put(static_cast<std::uint32_t>(text.size()));
        out_.append(text);
    }
    // The sum covers everything appended so far, the magic line included, and is itself appended
    // as the last eight bytes.
    std::string finish() && {
        put(core::fnv1a(core::kFnvOffsetBasis, out_));
        return std::move(out_);
    }
    std::string& text() { return out_; }

  private:
    std::string out_;
};

class Reader {
  public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    template <class T>
    bool get(T& value) {
        if (rest_.size() < sizeof(T)) return false;
        char bytes[sizeof(T)];
        std::memcpy(bytes, rest_.data(), sizeof(T));
        if constexpr (std::endian::native == std::endian::big)
            std::reverse(bytes, bytes + sizeof(T));
        std::memcpy(&value, bytes, sizeof(T));
        rest_.remove_prefix(sizeof(T));
        return true;
    }
    // The length prefix is checked against what is left before anything is taken, so a corrupt
    // length fails instead of reading past the end.
    bool get_text(std::string& text) {
        std::uint32_t n = 0;
        if (!get(n) || rest_.size() < n) return false;
        text.assign(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return true;
    }
    bool empty() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

// Compares bit patterns, not values: an identical NaN counts as equal and 0.0 differs from -0.0,
// so equal fields encode to the same bytes.
bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

}  // namespace

std::optional<std::vector<FileStamp>> stamps_of(std::span<const fs::path> files) {
    std::vector<FileStamp> stamps;
    for (const fs::path& file : files) {
        struct stat st {};
        // A missing file, one that is not a regular file, or a path holding a NUL makes the whole
        // set none.
        if (core::holds_nul(file) || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        // The modified time joins seconds and nanoseconds into one count: 12 s and 5 ns give
        // 12'000'000'005.
        stamps.push_back(FileStamp{
            file.string(), static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
    }
    return stamps;
}

bool Overview::operator==(const Overview& other) const {
    if (frames != other.frames || rate != other.rate || files != other.files) return false;
    const auto& a = measured;
    const auto& b = other.measured;
    if (a.waveform.size() != b.waveform.size()) return false;
    for (std::size_t i = 0; i < a.waveform.size(); ++i)
        if (!same_bits(a.waveform[i], b.waveform[i])) return false;
    if (a.loudness.has_value() != b.loudness.has_value()) return false;
    return !a.loudness || (std::bit_cast<std::uint64_t>(a.loudness->lufs) ==
                               std::bit_cast<std::uint64_t>(b.loudness->lufs) &&
                           same_bits(a.loudness->sample_peak, b.loudness->sample_peak));
}

std::string encode_overview(const Overview& overview) {
    Writer w;
    w.text().append(kMagic);
    w.put(overview.frames);
    w.put(overview.rate);
    const auto& loudness = overview.measured.loudness;
    w.put(static_cast<std::uint8_t>(loudness.has_value()));
    // Absent loudness still writes zeros in its place, so every field after it sits at the same
    // offset either way.
    w.put(loudness ? loudness->lufs : 0.0);
    w.put(loudness ? loudness->sample_peak : 0.0f);
    w.put(static_cast<std::uint32_t>(overview.measured.waveform.size()));
    for (float v : overview.measured.waveform) w.put(v);
    w.put(static_cast<std::uint32_t>(overview.files.size()));
    for (const FileStamp& f : overview.files) {
        w.put_text(f.path);
        w.put(f.device);
        w.put(f.inode);
        w.put(f.size);
        w.put(f.modified_ns);
    }
    return std::move(w).finish();
}

std::optional<Overview> decode_overview(std::string_view bytes) {
    if (bytes.size() < kMagic.size() + sizeof(std::uint64_t) ||
        bytes.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    // The body is everything before the trailing eight-byte sum; it includes the magic, as the sum
    // in Writer::finish does.
    const std::string_view body = bytes.substr(0, bytes.size() - sizeof(std::uint64_t));
    std::uint64_t sum = 0;
    if (!Reader(bytes.substr(body.size())).get(sum) ||
        sum != core::fnv1a(core::kFnvOffsetBasis, body))
        return std::nullopt;

    Reader r(body.substr(kMagic.size()));
    Overview o;
    std::uint8_t has_loudness = 0;
    core::Loudness loudness;
    std::uint32_t points = 0;
    // The waveform count is bounded by kWaveformPoints before the resize, so a damaged count
    // cannot ask for a huge allocation.
    if (!r.get(o.frames) || !r.get(o.rate) || !r.get(has_loudness) || !r.get(loudness.lufs) ||
        !r.get(loudness.sample_peak) || !r.get(points) || points > kWaveformPoints)
        return std::nullopt;
    if (has_loudness > 1) return std::nullopt;
    if (has_loudness) o.measured.loudness = loudness;
    o.measured.waveform.resize(points);
    for (float& v : o.measured.waveform)
        if (!r.get(v)) return std::nullopt;
    std::uint32_t files = 0;
    if (!r.get(files) || files > 64) return std::nullopt;
    o.files.resize(files);
    for (FileStamp& f : o.files) {
        if (!r.get_text(f.path) || !r.get(f.device) || !r.get(f.inode) || !r.get(f.size) ||
            !r.get(f.modified_ns))
            return std::nullopt;
    }
    // Bytes left over, or a zero rate, reject the whole file.
    if (!r.empty() || o.rate == 0) return std::nullopt;
    return o;
}

// Song 42 with stems gives folder/42.stems; without stems, folder/42.original.
fs::path overview_file(const fs::path& folder, std::int64_t song, bool stems) {
    return folder / (std::to_string(song) + (stems ? ".stems" : ".original"));
}

std::optional<Overview> read_overview(const fs::path& path, const std::vector<FileStamp>& files) {
    auto bytes = core::read_regular_file(path, kLargest);
    if (!bytes) return std::nullopt;
    auto overview = decode_overview(*bytes);
    // A stored overview whose file stamps differ from `files`, in any field or in order, is
    // treated as absent.
    if (!overview || overview->files != files) return std::nullopt;
    return overview;
}

Result<void, std::error_code> write_overview(const fs::path& path, const Overview& overview) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec);
    return core::replace_file(path, encode_overview(overview));
}

}  // namespace sonterra::player
