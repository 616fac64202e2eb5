#include "separation/onnx.h"

#include <onnxruntime_c_api.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/diag.h"
#include "core/file.h"
#include "separation/buffer.h"
#include "separation/resample.h"

namespace sonterra::separation {

namespace fs = std::filesystem;

namespace onnx {

std::vector<float> window() {
    std::vector<float> w(kSegment);
    constexpr float kRampSteps = static_cast<float>(kRamp - 1);
    for (std::size_t i = 0; i < kSegment; ++i) {
        const float up = static_cast<float>(i) / kRampSteps;
        const float down = static_cast<float>(kSegment - 1 - i) / kRampSteps;
        w[i] = std::min({1.0f, up, down});
    }
    return w;
}

std::size_t segment_count(std::size_t frames) {
    return std::max<std::size_t>(1, (frames + kStride - 1) / kStride);
}

}  // namespace onnx

namespace {

using onnx::kSegment;
using onnx::kSources;

constexpr std::array<std::int64_t, 3> kInputShape = {1, 2, static_cast<std::int64_t>(kSegment)};
constexpr std::array<std::int64_t, 4> kOutputShape = {1, static_cast<std::int64_t>(kSources), 2,
                                                      static_cast<std::int64_t>(kSegment)};
constexpr const char* kInputName = "mix";
constexpr const char* kOutputName = "stems";

// The runtime's function table, or null when the library does not offer this header's
// version.
const OrtApi* ort() {
    static const OrtApi* api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    return api;
}

// The message of a failed call, releasing its status; none when the call succeeded.
std::optional<std::string> failure(OrtStatus* status) {
    if (status == nullptr) return std::nullopt;
    std::string message = ort()->GetErrorMessage(status);
    ort()->ReleaseStatus(status);
    return message;
}

template <class T, void (*Release)(T*)>
struct Releaser {
    void operator()(T* p) const { Release(p); }
};
void release_options(OrtSessionOptions* p) { ort()->ReleaseSessionOptions(p); }
void release_memory_info(OrtMemoryInfo* p) { ort()->ReleaseMemoryInfo(p); }
void release_value(OrtValue* p) { ort()->ReleaseValue(p); }
void release_shape(OrtTensorTypeAndShapeInfo* p) { ort()->ReleaseTensorTypeAndShapeInfo(p); }
using OptionsPtr = std::unique_ptr<OrtSessionOptions, Releaser<OrtSessionOptions, release_options>>;
using MemoryInfoPtr = std::unique_ptr<OrtMemoryInfo, Releaser<OrtMemoryInfo, release_memory_info>>;
using ValuePtr = std::unique_ptr<OrtValue, Releaser<OrtValue, release_value>>;
using ShapePtr =
    std::unique_ptr<OrtTensorTypeAndShapeInfo, Releaser<OrtTensorTypeAndShapeInfo, release_shape>>;

void log_runtime(void*, OrtLoggingLevel, const char* category, const char*, const char*,
                 const char* message) {
    core::relatar(std::string("onnxruntime [") + category + "]: " + message);
}

// One environment for the whole process. Sessions of engines on any thread refer to it, so
// it is never released.
//
// The runtime's release build reports usage to its maker by default: a device id and an event
// queue under the home folder, a log file in the temporary folder, uploads over the network.
// The variable, read when the environment is created, stops all of it and is forced whatever
// the user's environment says; the API call turns the environment's own events off as well.
Result<const OrtEnv*, std::string> environment() {
    static std::mutex mutex;
    static OrtEnv* env = nullptr;
    std::lock_guard lock(mutex);
    if (env != nullptr) return env;
    const char* telemetry_off = ::getenv("ORT_DISABLE_TELEMETRY");
    if (telemetry_off == nullptr || std::string_view(telemetry_off) != "1") {
        ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    }
    if (auto e = failure(ort()->CreateEnvWithCustomLogger(
            log_runtime, nullptr, ORT_LOGGING_LEVEL_ERROR, "sonterra", &env))) {
        env = nullptr;
        return fail(*e);
    }
    (void)failure(ort()->DisableTelemetryEvents(env));
    return env;
}

std::string shape_text(std::span<const std::int64_t> dims) {
    std::string text = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(dims[i]);
    }
    return text + "]";
}

std::string element_text(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
            return "16-bit floats";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
            return "64-bit floats";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
            return "32-bit integers";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
            return "64-bit integers";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
            return "8-bit integers";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
            return "booleans";
        default:
            return "elements of ONNX type " + std::to_string(static_cast<int>(type));
    }
}

// The names of the session's outputs, for telling a graph without "stems" apart from one
// whose run failed.
std::vector<std::string> output_names(OrtSession* session) {
    std::vector<std::string> names;
    OrtAllocator* allocator = nullptr;
    if (failure(ort()->GetAllocatorWithDefaultOptions(&allocator))) return names;
    std::size_t count = 0;
    if (failure(ort()->SessionGetOutputCount(session, &count))) return names;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (failure(ort()->SessionGetOutputName(session, i, allocator, &name))) continue;
        names.emplace_back(name);
        (void)failure(ort()->AllocatorFree(allocator, name));
    }
    return names;
}

std::string unusable(std::string what) { return "reading the output: " + std::move(what); }

// The output's samples when it is a float tensor of the expected shape in memory the CPU
// can read.
Result<const float*, SeparateError> checked_output(OrtValue* output) {
    ONNXType type = ONNX_TYPE_UNKNOWN;
    if (auto e = failure(ort()->GetValueType(output, &type)))
        return fail(SeparateError::failed(unusable(*e)));
    if (type != ONNX_TYPE_TENSOR)
        return fail(SeparateError::failed(unusable("\"stems\" is not a tensor")));

    OrtTensorTypeAndShapeInfo* raw_info = nullptr;
    if (auto e = failure(ort()->GetTensorTypeAndShape(output, &raw_info)))
        return fail(SeparateError::failed(unusable(*e)));
    ShapePtr info(raw_info);
    ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    if (auto e = failure(ort()->GetTensorElementType(info.get(), &element)))
        return fail(SeparateError::failed(unusable(*e)));
    if (element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        return fail(SeparateError::failed(
            unusable("\"stems\" holds " + element_text(element) + ", not 32-bit floats")));
    }

    const OrtMemoryInfo* memory = nullptr;
    if (auto e = failure(ort()->GetTensorMemoryInfo(output, &memory)))
        return fail(SeparateError::failed(unusable(*e)));
    OrtMemoryInfoDeviceType device = OrtMemoryInfoDeviceType_CPU;
    ort()->MemoryInfoGetDeviceType(memory, &device);
    const OrtDeviceMemoryType mem_type = ort()->MemoryInfoGetDeviceMemType(memory);
    if (device != OrtMemoryInfoDeviceType_CPU && mem_type != OrtDeviceMemoryType_HOST_ACCESSIBLE)
        return fail(SeparateError::failed(unusable("\"stems\" is not in memory the CPU can read")));

    std::size_t rank = 0;
    if (auto e = failure(ort()->GetDimensionsCount(info.get(), &rank)))
        return fail(SeparateError::failed(unusable(*e)));
    std::vector<std::int64_t> dims(rank);
    if (auto e = failure(ort()->GetDimensions(info.get(), dims.data(), rank)))
        return fail(SeparateError::failed(unusable(*e)));
    if (!std::equal(dims.begin(), dims.end(), kOutputShape.begin(), kOutputShape.end())) {
        return fail(SeparateError::failed("the graph returned " + shape_text(dims) +
                                          " and this build expects " + shape_text(kOutputShape)));
    }

    void* data = nullptr;
    if (auto e = failure(ort()->GetTensorMutableData(output, &data)))
        return fail(SeparateError::failed(unusable(*e)));
    if (data == nullptr) return fail(SeparateError::failed(unusable("\"stems\" has no data")));
    return static_cast<const float*>(data);
}

bool model_file_exists(const fs::path& path) { return core::is_regular_file(path); }

}  // namespace

void OnnxDemucs::SessionDeleter::operator()(OrtSession* session) const {
    ort()->ReleaseSession(session);
}

OnnxDemucs::OnnxDemucs(fs::path model_path, unsigned intra_threads)
    : model_path_(std::move(model_path)), intra_threads_(intra_threads) {}

OnnxDemucs::~OnnxDemucs() = default;

Result<void, SeparateError> OnnxDemucs::available() const {
    if (!model_file_exists(model_path_)) {
        return fail(SeparateError::unavailable("the ONNX graph is not at " + model_path_.string()));
    }
    return {};
}

Result<void, SeparateError> OnnxDemucs::build_session() {
    if (ort() == nullptr) {
        return fail(
            SeparateError::unavailable("ONNX Runtime: the library does not offer API version " +
                                       std::to_string(ORT_API_VERSION)));
    }
    auto runtime = [](const std::string& message) {
        return SeparateError::unavailable("ONNX Runtime: " + message);
    };
    auto env = environment();
    if (!env) return fail(runtime(env.error()));

    OrtSessionOptions* raw_options = nullptr;
    if (auto e = failure(ort()->CreateSessionOptions(&raw_options))) return fail(runtime(*e));
    OptionsPtr options(raw_options);
    if (auto e = failure(ort()->SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_LAYOUT)))
        return fail(runtime(*e));
    if (intra_threads_ != 0) {
        if (auto e = failure(
                ort()->SetIntraOpNumThreads(options.get(), static_cast<int>(intra_threads_))))
            return fail(runtime(*e));
    }

    OrtSession* session = nullptr;
    if (auto e =
            failure(ort()->CreateSession(*env, model_path_.c_str(), options.get(), &session))) {
        std::string why = model_file_exists(model_path_)
                              ? *e
                              : "File at `" + model_path_.string() + "` does not exist";
        return fail(SeparateError::unavailable("the graph at " + model_path_.string() +
                                               " could not be loaded: " + why));
    }
    session_.reset(session);
    return {};
}

Result<Stems, SeparateError> OnnxDemucs::separate(std::span<const float> samples,
                                                  std::uint32_t rate, const ProgressFn& progress) {
    if (auto checked = check_input(samples, rate); !checked) return fail(checked.error());
    const std::uint64_t out_samples = stem_samples(samples.size() / 2, rate);
    if (auto ready = available(); !ready) return fail(ready.error());
    // An allocation that fails here is the recording's size against the machine's memory;
    // it ends this call and leaves the engine usable.
    try {
        if (rate == onnx::kModelRate) return run(samples, out_samples, progress);
        const std::vector<float> resampled = resample_stereo(samples, rate, onnx::kModelRate);
        return run(resampled, out_samples, progress);
    } catch (const std::bad_alloc&) {
        return fail(SeparateError::out_of_memory());
    }
}

Result<Stems, SeparateError> OnnxDemucs::run(std::span<const float> input,
                                             std::uint64_t out_samples,
                                             const ProgressFn& progress) {
    const std::size_t frames = input.size() / 2;
    if (frames == 0) return fail(SeparateError::bad_input("resampling produced nothing"));
    const std::size_t segments = onnx::segment_count(frames);
    const std::vector<float> w = onnx::window();

    std::array<std::vector<float>, kSources> sums;
    for (auto& sum : sums) sum = zeroed_buffer(2 * frames);
    std::vector<float> weights = zeroed_buffer(frames);

    if (!session_) {
        if (auto built = build_session(); !built) return fail(built.error());
    }

    std::vector<float> planar(2 * kSegment);
    for (std::size_t k = 0; k < segments; ++k) {
        const std::size_t start = k * onnx::kStride;
        const std::size_t len = std::min(kSegment, frames - start);
        std::fill(planar.begin(), planar.end(), 0.0f);
        const float* from = input.data() + 2 * start;
        for (std::size_t i = 0; i < len; ++i) {
            planar[i] = from[2 * i];
            planar[kSegment + i] = from[2 * i + 1];
        }

        OrtMemoryInfo* raw_memory = nullptr;
        if (auto e = failure(ort()->CreateMemoryInfo("Cpu", OrtDeviceAllocator, 0,
                                                     OrtMemTypeDefault, &raw_memory)))
            return fail(SeparateError::failed("building the input: " + *e));
        MemoryInfoPtr memory(raw_memory);
        OrtValue* raw_input = nullptr;
        if (auto e = failure(ort()->CreateTensorWithDataAsOrtValue(
                memory.get(), planar.data(), planar.size() * sizeof(float), kInputShape.data(),
                kInputShape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input)))
            return fail(SeparateError::failed("building the input: " + *e));
        ValuePtr tensor(raw_input);

        OrtValue* raw_output = nullptr;
        const OrtValue* inputs[] = {tensor.get()};
        if (auto e = failure(ort()->Run(session_.get(), nullptr, &kInputName, inputs, 1,
                                        &kOutputName, 1, &raw_output))) {
            const auto names = output_names(session_.get());
            if (std::find(names.begin(), names.end(), kOutputName) == names.end()) {
                std::string listed;
                for (const auto& n : names) listed += (listed.empty() ? "" : ", ") + n;
                return fail(SeparateError::failed(
                    unusable("the graph has no output named \"stems\" (it has " +
                             (listed.empty() ? std::string("none") : listed) + ")")));
            }
            return fail(SeparateError::failed("running the graph: " + *e));
        }
        ValuePtr output(raw_output);
        auto stems = checked_output(output.get());
        if (!stems) return fail(stems.error());

        for (std::size_t s = 0; s < kSources; ++s) {
            for (std::size_t c = 0; c < 2; ++c) {
                const float* src = *stems + (2 * s + c) * kSegment;
                float* dst = sums[s].data() + 2 * start + c;
                for (std::size_t i = 0; i < len; ++i) dst[2 * i] += src[i] * w[i];
            }
        }
        float* weight = weights.data() + start;
        for (std::size_t i = 0; i < len; ++i) weight[i] += w[i];

        const float done = static_cast<float>(k + 1) / static_cast<float>(segments);
        if (progress && !progress(done)) return fail(SeparateError::cancelled());
    }

    Stems result;
    for (std::size_t s = 0; s < kSources; ++s) {
        std::vector<float>& sum = sums[s];
        for (std::size_t j = 0; j < frames; ++j) {
            const float d = std::max(weights[j], onnx::kWeightFloor);
            sum[2 * j] /= d;
            sum[2 * j + 1] /= d;
        }
        std::vector<float> stem = resample_stereo(sum, onnx::kModelRate, kOutputRate);
        std::vector<float>().swap(sum);  // each source's sums go as soon as its stem exists
        stem.resize(out_samples, 0.0f);
        result[onnx::kSourceToInstrument[s]] = std::move(stem);
    }
    return result;
}

}  // namespace sonterra::separation
