#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "separation/demucs.h"
#include "separation/onnx.h"
#include "separation/resample.h"
#include "support/temp_dir.h"
#include "support/test_graphs.h"

namespace sonterra::separation {
namespace {

namespace fs = std::filesystem;
using Kind = SeparateError::Kind;

// Stereo test signal with different left and right channels.
std::vector<float> signal(std::size_t frames, std::uint32_t rate) {
    // Left and right differ in frequency, amplitude and offset, so a swapped or merged channel
    // would show up in the comparisons.
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        s[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 220 * t));
        s[2 * i + 1] = static_cast<float>(0.25 * std::cos(2 * M_PI * 97 * t) + 0.1);
    }
    return s;
}

class Graphs : public ::testing::Test {
  protected:
    // The graphs are generated once for the whole suite rather than per test, because each one
    // costs a Python run; "corrupt" is plain text so that loading it fails.
    static void SetUpTestSuite() {
        folder_ = new test::TempDir("graphs");
        for (const char* kind : {"scale", "position", "wrong-shape", "wrong-name", "int-output"})
            test::make_graph(kind, graph(kind));
        test::write_text(graph("corrupt"), "this is not a model at all\n");
    }
    // folder_ is a raw pointer because the suite hooks are static; deleting it removes every graph
    // written above.
    static void TearDownTestSuite() { delete folder_; }
    static fs::path graph(const std::string& kind) { return folder_->path() / (kind + ".onnx"); }

    static test::TempDir* folder_;
};
test::TempDir* Graphs::folder_ = nullptr;

// The texts are compared exactly, so changing any wording in SeparateError breaks this test.
TEST(SeparateError, Texts) {
    EXPECT_EQ(SeparateError::unavailable("x").text(), "engine unavailable: x");
    EXPECT_EQ(SeparateError::failed("x").text(), "separation failed: x");
    EXPECT_EQ(SeparateError::out_of_memory().text(),
              "not enough memory: separation peaks near 2 GB, and a smaller segment does not "
              "lower it");
    EXPECT_EQ(SeparateError::bad_input("x").text(), "unusable input: x");
    EXPECT_EQ(SeparateError::cancelled().text(), "separação cancelada");
}

TEST(Engines, InputIsCheckedBeforeTheModel) {
    struct Case {
        std::size_t samples;
        std::uint32_t rate;
        SeparateError error;
    };
    const std::string missing = "/nonexistent/model.onnx";
    // The first case has both faults and expects the frame error, so the whole-frame check runs
    // before the zero-rate check. 2 * 44099 samples at 44100 is 44099 frames, one short of a
    // second. Only the last case passes every check and reaches the model lookup.
    const Case cases[] = {
        {7, 0, SeparateError::bad_input("7 samples is not a whole number of stereo frames")},
        {3, 44100, SeparateError::bad_input("3 samples is not a whole number of stereo frames")},
        {8, 0, SeparateError::bad_input("sample rate of zero")},
        {2 * 44099, 44100,
         SeparateError::bad_input("under a second of audio is not worth separating")},
        {2 * 44100, 44100, SeparateError::unavailable("the ONNX graph is not at " + missing)},
    };
    // Neither model exists, so every case that passes the input checks must fail on the model
    // rather than on the audio.
    OnnxDemucs onnx(missing, 0);
    DemucsCpp ggml("/nonexistent/ggml.bin");
    const auto ggml_unavailable = SeparateError::unavailable(
        "demucs.cpp was not compiled in: run `git submodule update --init --depth 1 "
        "vendor/demucs.cpp` and rebuild");
    for (const Case& c : cases) {
        const std::vector<float> samples(c.samples, 0.1f);
        auto a = onnx.separate(samples, c.rate, [](float) { return true; });
        ASSERT_FALSE(a.has_value());
        EXPECT_EQ(a.error(), c.error) << c.samples << " at " << c.rate;
        auto b = ggml.separate(samples, c.rate, [](float) { return true; });
        ASSERT_FALSE(b.has_value());
        // The ggml engine gives the same input errors but otherwise reports that it was not
        // compiled in.
        EXPECT_EQ(b.error(), c.error.kind == Kind::BadInput ? c.error : ggml_unavailable);
    }
    EXPECT_EQ(onnx.available().error(), cases[4].error);
    EXPECT_EQ(ggml.available().error(), ggml_unavailable);
    EXPECT_EQ(onnx.name(), "htdemucs_6s-onnx");
    EXPECT_EQ(ggml.name(), "htdemucs_6s");
}

TEST_F(Graphs, SegmentsProgressAndStemLength) {
    struct Case {
        std::size_t frames;
        std::uint32_t rate;
        std::vector<float> calls;
    };
    // 257985 frames still fit one call and 257986 take two, so each segment after the first
    // advances by 257985 frames. Progress is the fraction of segments done after each one, for
    // example 1/3, 2/3 and 1 for three segments.
    const Case cases[] = {
        {44100, 44100, {1.0f}},
        {257985, 44100, {1.0f}},
        {257986, 44100, {0.5f, 1.0f}},
        {100000, 44100, {1.0f}},
        {48000 * 12 + 7, 48000, {1.0f / 3, 2.0f / 3, 1.0f}},  // 529,207 frames at 44.1 kHz
        {22050 * 2 + 1, 22050, {1.0f}},
    };
    OnnxDemucs engine(graph("scale"), 0);
    for (const Case& c : cases) {
        std::vector<float> calls;
        auto stems = engine.separate(signal(c.frames, c.rate), c.rate, [&](float f) {
            calls.push_back(f);
            return true;
        });
        ASSERT_TRUE(stems.has_value()) << stems.error().text();
        EXPECT_EQ(calls, c.calls) << c.frames;
        // Stems are always at 48 kHz. For example, 44100 frames at 44100 Hz give 48000 frames,
        // which is 96000 floats per stem.
        const std::size_t expected = 2 * (c.frames * 48000 / c.rate);
        for (const auto& stem : *stems) EXPECT_EQ(stem.size(), expected) << c.frames;
    }
}

TEST_F(Graphs, SourcesLandInInstrumentOrderPlanarChannelsKept) {
    // Graph source s is scaled by s + 1; graph order is drums, bass, other, vocals, guitar,
    // piano, so in instrument order (vocals, drums, bass, guitar, piano, other):
    const float factor[] = {4, 1, 2, 5, 6, 3};
    struct Case {
        std::size_t frames;
        std::uint32_t rate;
    };
    // Two segments at the model's rate; three from 48 kHz, read through the input resampler.
    const Case cases[] = {{300000, 44100}, {48000 * 12 + 7, 48000}};
    OnnxDemucs engine(graph("scale"), 0);
    for (const Case& c : cases) {
        const std::vector<float> input = signal(c.frames, c.rate);
        auto stems = engine.separate(input, c.rate, [](float) { return true; });
        ASSERT_TRUE(stems.has_value()) << stems.error().text();
        // The first frame carries no weight, so it comes out 0.
        std::vector<float> blended = resample_stereo(input, c.rate, 44100);
        blended[0] = blended[1] = 0.0f;
        std::vector<float> reference = resample_stereo(blended, 44100, 48000);
        reference.resize((*stems)[0].size());
        // Six stems are checked, with a worst-case absolute error below 1e-5 against the scaled
        // reference.
        for (std::size_t k = 0; k < 6; ++k) {
            const auto& stem = (*stems)[k];
            EXPECT_EQ(stem[0], 0.0f);
            EXPECT_EQ(stem[1], 0.0f);
            double worst = 0;
            for (std::size_t i = 0; i < stem.size(); ++i)
                worst = std::max(worst, std::abs(double(stem[i]) - factor[k] * reference[i]));
            EXPECT_LT(worst, 1e-5) << "instrument " << k << " from " << c.rate << " Hz";
        }
    }
}

TEST_F(Graphs, OverlappingSegmentsBlendByTheWindow) {
    // Each segment adds i / 343980 at its own index i, so where two segments overlap the
    // result is their blend under the window.
    constexpr std::size_t kFrames = 450000;
    const std::vector<float> input = signal(kFrames, 44100);
    // This rebuilds the window blend outside the engine. Segments start at 0 and 257985 and are
    // 343980 frames long. Each weight rises over 85994 frames, stays at 1 and falls at the end. At
    // j = 300000 the weights are 43979/85994 and 42015/85994, which add up to exactly 1.
    std::vector<float> expected(2 * kFrames);
    for (std::size_t j = 0; j < kFrames; ++j) {
        double sum = 0, weight = 0;
        for (std::size_t start : {std::size_t{0}, std::size_t{257985}}) {
            // This skips segments that do not cover j, including the second segment for any j
            // below 257985.
            if (j < start || j - start >= 343980) continue;
            const double i = double(j - start);
            const double w = std::min({1.0, i / 85994, (343979 - i) / 85994});
            sum += w * (i / 343980);
            weight += w;
        }
        // Weight is zero only where the single covering segment sits at its index 0, which is
        // frame 0; that frame is expected to be 0.
        const double shift = weight > 0 ? sum / weight : 0;
        for (int c = 0; c < 2; ++c)
            expected[2 * j + c] = weight > 0 ? float(input[2 * j + c] + shift) : 0.0f;
    }
    std::vector<float> reference = resample_stereo(expected, 44100, 48000);
    OnnxDemucs engine(graph("position"), 0);
    auto stems = engine.separate(input, 44100, [](float) { return true; });
    ASSERT_TRUE(stems.has_value()) << stems.error().text();
    reference.resize((*stems)[0].size());
    for (const auto& stem : *stems) {
        double worst = 0;
        for (std::size_t i = 0; i < stem.size(); ++i)
            worst = std::max(worst, std::abs(double(stem[i]) - reference[i]));
        EXPECT_LT(worst, 1e-5);
    }
}

TEST_F(Graphs, UnusableGraphsFailTheCall) {
    struct Case {
        const char* kind;
        Kind error;
        std::string text;  // the start of the error's detail
    };
    // The detail is compared as a prefix, because the loader's own message follows the "corrupt"
    // text.
    const Case cases[] = {
        {"wrong-shape", Kind::Failed,
         "the graph returned [1, 5, 2, 343980] and this build expects [1, 6, 2, 343980]"},
        {"wrong-name", Kind::Failed,
         "reading the output: the graph has no output named \"stems\" (it has sources)"},
        {"int-output", Kind::Failed,
         "reading the output: \"stems\" holds 64-bit integers, not 32-bit floats"},
        {"corrupt", Kind::Unavailable,
         "the graph at " + graph("corrupt").string() + " could not be loaded: "},
    };
    const std::vector<float> input = signal(50000, 44100);
    for (const Case& c : cases) {
        OnnxDemucs engine(graph(c.kind), 0);
        // A failed call must leave the engine callable again with the same error, not stuck or
        // crashed.
        for (int attempt = 0; attempt < 2; ++attempt) {  // the engine stays usable
            auto stems = engine.separate(input, 44100, [](float) { return true; });
            ASSERT_FALSE(stems.has_value()) << c.kind;
            EXPECT_EQ(stems.error().kind, c.error) << c.kind;
            EXPECT_EQ(stems.error().detail.substr(0, c.text.size()), c.text) << c.kind;
        }
        // A session exists after the graphs that load but misbehave. "corrupt" never produces one.
        EXPECT_EQ(engine.has_session(), c.error != Kind::Unavailable);
    }
}

TEST_F(Graphs, CancelStopsAfterTheSegmentUnderWay) {
    // 600000 frames span several segments, so a single callback call shows that returning false
    // stops the work after the first segment.
    OnnxDemucs engine(graph("scale"), 2);
    int calls = 0;
    auto stems = engine.separate(signal(600000, 44100), 44100, [&](float) {
        ++calls;
        return false;
    });
    ASSERT_FALSE(stems.has_value());
    EXPECT_EQ(stems.error(), SeparateError::cancelled());
    EXPECT_EQ(calls, 1);
}

// An engine that already holds a session still looks for the file on each separate() and
// available() call.
TEST_F(Graphs, TheModelFileIsCheckedOnEveryCall) {
    test::TempDir folder("model-gone");
    const fs::path model = folder.path() / "m.onnx";
    fs::copy_file(graph("scale"), model);
    OnnxDemucs engine(model, 0);
    EXPECT_TRUE(engine.available().has_value());
    const std::vector<float> input = signal(44100, 44100);
    ASSERT_TRUE(engine.separate(input, 44100, [](float) { return true; }).has_value());
    ASSERT_TRUE(engine.has_session());
    fs::remove(model);
    auto again = engine.separate(input, 44100, [](float) { return true; });
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(),
              SeparateError::unavailable("the ONNX graph is not at " + model.string()));
    EXPECT_EQ(engine.available().error(), again.error());
    // The path exists again but as a directory, and available() still refuses it.
    fs::create_directory(model);  // a folder is no model either
    EXPECT_FALSE(engine.available().has_value());
}

}  // namespace
}  // namespace sonterra::separation
