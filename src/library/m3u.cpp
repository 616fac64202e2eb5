/*
 * Builds extended M3U text in memory, one header line, then per entry an optional info line and a
 * path line, each written through append_line.
 */
#include "library/m3u.h"

#include <string_view>

namespace sonterra::library::m3u {

namespace {

void append_line(std::string& out, std::string_view text) {
    for (char c : text) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
    out.push_back('\n');
}

}  // namespace

std::string write(std::span<const Entry> entries) {
    std::string out = "#EXTM3U\n";
    for (const Entry& entry : entries) {
        if (entry.title) {
            // An unknown length prints as -1, so a titled entry with no seconds gives
            // "#EXTINF:-1,title".
            const std::int64_t seconds = entry.seconds.value_or(-1);
            append_line(out, "#EXTINF:" + std::to_string(seconds) + "," + *entry.title);
        }
        append_line(out, entry.path);
    }
    return out;
}

}  // namespace sonterra::library::m3u
