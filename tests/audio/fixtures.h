#pragma once

// Test-time fixtures: a private temporary folder, real tools to make files in
// it, and small helpers to read what they made.

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sonterra::audio::testing {

namespace fs = std::filesystem;

using sonterra::test::TempDir;

inline std::string sq(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs a shell command; its exit status.
inline int run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command and returns what it printed on standard output.
inline std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

inline std::vector<unsigned char> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& p, const std::vector<unsigned char>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A valid header stating `seconds` of 16-bit mono at `rate`, the data left a hole: a file of
// hours that takes a few kilobytes of disk.
inline void write_sparse_wav(const fs::path& p, std::uint32_t seconds, std::uint32_t rate) {
    const std::uint64_t bytes = std::uint64_t{seconds} * rate * 2;
    if (bytes > 0xffffffffu - 36) throw std::invalid_argument("too long for a WAV file");
    std::vector<unsigned char> header;
    const auto text = [&](const char* t) { header.insert(header.end(), t, t + 4); };
    const auto put = [&](std::uint64_t v, int size) {
        for (int i = 0; i < size; ++i) header.push_back((v >> (8 * i)) & 0xff);
    };
    text("RIFF");
    put(36 + bytes, 4);
    text("WAVE");
    text("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    text("data");
    put(bytes, 4);
    write_bytes(p, header);
    fs::resize_file(p, header.size() + bytes);
}

// Raw 32-bit float samples, as `ffmpeg -f f32le` or `sox -e float` write them.
inline std::vector<float> read_floats(const fs::path& p) {
    const auto bytes = read_bytes(p);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Frames another decoder gets from `file` (interleaved stereo f32 at 48 kHz).
inline long ffmpeg_frames(const fs::path& file) {
    const std::string raw = file.string() + ".ffmpeg.f32";
    if (run("ffmpeg -nostdin -v error -y -i " + sq(file) + " -f f32le -ac 2 " + sq(raw)) != 0)
        return -1;
    return static_cast<long>(fs::file_size(raw) / 8);
}

inline long opusdec_frames(const fs::path& file) {
    const std::string raw = file.string() + ".opusdec.f32";
    if (run("opusdec --quiet --rate 48000 --float " + sq(file) + " " + sq(raw)) != 0) return -1;
    return static_cast<long>(fs::file_size(raw) / 8);
}

struct OggPacket {
    std::vector<unsigned char> data;
    std::int64_t granule = 0;
};

// An Ogg file of one logical stream holding `packets`, each ending its page.
inline void write_ogg(const fs::path& p, const std::vector<OggPacket>& packets) {
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x1234);
    std::vector<unsigned char> file;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(packets[i].data.data());
        packet.bytes = static_cast<long>(packets[i].data.size());
        packet.b_o_s = i == 0;
        packet.e_o_s = i + 1 == packets.size();
        packet.granulepos = packets[i].granule;
        packet.packetno = static_cast<ogg_int64_t>(i);
        ogg_stream_packetin(&stream, &packet);
        ogg_page page;
        while (ogg_stream_flush(&stream, &page)) {
            file.insert(file.end(), page.header, page.header + page.header_len);
            file.insert(file.end(), page.body, page.body + page.body_len);
        }
    }
    ogg_stream_clear(&stream);
    write_bytes(p, file);
}

// An Ogg Opus file with its two header packets on pages of their own and the audio packets
// packed as tightly as pages allow, the last granule counting every 120 ms packet.
inline void write_ogg_packed(const fs::path& p, const std::vector<unsigned char>& head,
                             const std::vector<unsigned char>& tags,
                             const std::vector<std::vector<unsigned char>>& audio) {
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x4321);
    std::vector<unsigned char> file;
    const auto flush = [&] {
        ogg_page page;
        while (ogg_stream_flush(&stream, &page)) {
            file.insert(file.end(), page.header, page.header + page.header_len);
            file.insert(file.end(), page.body, page.body + page.body_len);
        }
    };
    ogg_int64_t number = 0;
    const auto put = [&](const std::vector<unsigned char>& data, ogg_int64_t granule, bool last) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(data.data());
        packet.bytes = static_cast<long>(data.size());
        packet.b_o_s = number == 0;
        packet.e_o_s = last;
        packet.granulepos = granule;
        packet.packetno = number++;
        ogg_stream_packetin(&stream, &packet);
    };
    put(head, 0, false);
    flush();
    put(tags, 0, false);
    flush();
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const bool last = i + 1 == audio.size();
        put(audio[i], last ? static_cast<ogg_int64_t>(audio.size()) * 5760 : -1, last);
    }
    flush();
    ogg_stream_clear(&stream);
    write_bytes(p, file);
}

// The pages of an Ogg file as libogg sees them.
struct PageInfo {
    std::int64_t granule;
    std::uint32_t serial;
    bool bos, eos;
    int packets;  // packets that end on this page
    std::vector<std::vector<unsigned char>> packet_data;
};

inline std::vector<PageInfo> read_pages(const fs::path& p) {
    const auto bytes = read_bytes(p);
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    std::vector<PageInfo> pages;
    ogg_stream_state stream;
    bool init = false;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!init) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            init = true;
        }
        ogg_stream_pagein(&stream, &page);
        PageInfo info{ogg_page_granulepos(&page),
                      static_cast<std::uint32_t>(ogg_page_serialno(&page)),
                      ogg_page_bos(&page) != 0,
                      ogg_page_eos(&page) != 0,
                      0,
                      {}};
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            ++info.packets;
            info.packet_data.emplace_back(packet.packet, packet.packet + packet.bytes);
        }
        pages.push_back(std::move(info));
    }
    if (init) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return pages;
}

}  // namespace sonterra::audio::testing
