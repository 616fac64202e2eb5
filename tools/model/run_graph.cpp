// Runs the separation graph with the program's own ONNX Runtime and session options, for the
// model tool's check and for the tests that hold the engine against the network.
//
//   sonterra-run-graph GRAPH MIX STEMS
//       one run: MIX holds "mix" (2 × 343980 float32, planar), STEMS gets "stems"
//       (6 × 2 × 343980 float32, graph order)
//   sonterra-run-graph --separate GRAPH SONG RATE STEMS
//       the whole engine: SONG holds interleaved stereo float32 at RATE Hz; STEMS gets the six
//       stems at 48 kHz, interleaved, one after another in instrument order
//
// Prints the runtime's version on standard output; errors go to standard error, status 1.

#include <onnxruntime_c_api.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/background.h"
#include "separation/onnx.h"
#include "separation/onnx_session.h"

namespace {

namespace fs = std::filesystem;
using namespace sonterra::separation;

int refuse(const std::string& why) {
    std::fprintf(stderr, "sonterra-run-graph: %s\n", why.c_str());
    return 1;
}

bool read_floats(const fs::path& path, std::vector<float>& into) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const auto bytes = static_cast<std::size_t>(in.tellg());
    into.resize(bytes / sizeof(float));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(into.data()), bytes));
}

bool write_floats(const fs::path& path, const float* data, std::size_t count, bool append) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count * 4));
    return static_cast<bool>(out.flush());
}

int run_once(const fs::path& graph, const fs::path& mix_file, const fs::path& stems_file) {
    std::vector<float> mix;
    if (!read_floats(mix_file, mix) || mix.size() != 2 * onnx::kSegment)
        return refuse("no mix of 2 x 343980 floats in " + mix_file.string());
    auto session = onnx::Session::open(graph, sonterra::platform::cores_to_use());
    if (!session) return refuse(session.error().text());
    bool written = false;
    auto ran = session->run(mix, [&](const float* stems) {
        written = write_floats(stems_file, stems, onnx::kSources * 2 * onnx::kSegment, false);
    });
    if (!ran) return refuse(ran.error().text());
    return written ? 0 : refuse("could not write " + stems_file.string());
}

int run_engine(const fs::path& graph, const fs::path& song_file, std::uint32_t rate,
               const fs::path& stems_file) {
    std::vector<float> song;
    if (!read_floats(song_file, song)) return refuse("could not read " + song_file.string());
    // As the program's separation worker builds it.
    OnnxDemucs engine(graph, sonterra::platform::cores_to_use());
    auto stems = engine.separate(song, rate, [](float) { return true; });
    if (!stems) return refuse(stems.error().text());
    for (std::size_t i = 0; i < stems->size(); ++i) {
        const auto& stem = (*stems)[i];
        if (!write_floats(stems_file, stem.data(), stem.size(), i > 0))
            return refuse("could not write " + stems_file.string());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    std::printf("onnxruntime %s (the project's runner)\n", OrtGetApiBase()->GetVersionString());
    std::fflush(stdout);
    if (args.size() == 3) return run_once(args[0], args[1], args[2]);
    if (args.size() == 5 && args[0] == "--separate") {
        return run_engine(args[1], args[2], static_cast<std::uint32_t>(std::atol(argv[4])),
                          args[4]);
    }
    return refuse("usage: sonterra-run-graph GRAPH MIX STEMS | --separate GRAPH SONG RATE STEMS");
}
