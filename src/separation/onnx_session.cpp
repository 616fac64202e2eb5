#include "separation/onnx_session.h"

#include <onnxruntime_c_api.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diag.h"
#include "core/file.h"
#include "separation/onnx.h"

namespace sonterra::separation::onnx {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

void Session::Deleter::operator()(OrtSession* session) const { ort()->ReleaseSession(session); }

Result<Session, SeparateError> Session::open(const fs::path& model, unsigned intra_threads) {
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
    // Memory, measured on the real network: the planned memory pattern keeps a block for every
    // activation of a run (0.8 GB more at the peak), and the layout optimisation adds reordered
    // copies (0.14 GB); without either a segment peaks near 1.3 GB, no slower.
    if (auto e =
            failure(ort()->SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_EXTENDED)))
        return fail(runtime(*e));
    if (auto e = failure(ort()->DisableMemPattern(options.get()))) return fail(runtime(*e));
    // Idle threads of the pool sleep instead of spinning, so that while a segment's operators
    // wait for each other the processors go to whatever else the machine runs.
    for (const char* key : {"session.intra_op.allow_spinning", "session.inter_op.allow_spinning"}) {
        if (auto e = failure(ort()->AddSessionConfigEntry(options.get(), key, "0")))
            return fail(runtime(*e));
    }
    if (intra_threads != 0) {
        if (auto e = failure(
                ort()->SetIntraOpNumThreads(options.get(), static_cast<int>(intra_threads))))
            return fail(runtime(*e));
    }

    OrtSession* session = nullptr;
    if (auto e = failure(ort()->CreateSession(*env, model.c_str(), options.get(), &session))) {
        std::string why =
            core::is_regular_file(model) ? *e : "File at `" + model.string() + "` does not exist";
        return fail(SeparateError::unavailable("the graph at " + model.string() +
                                               " could not be loaded: " + why));
    }
    return Session(session);
}

Result<void, SeparateError> Session::run(std::span<float> planar,
                                         const std::function<void(const float*)>& use) {
    OrtMemoryInfo* raw_memory = nullptr;
    if (auto e = failure(
            ort()->CreateMemoryInfo("Cpu", OrtDeviceAllocator, 0, OrtMemTypeDefault, &raw_memory)))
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
    if (auto e = failure(ort()->Run(session_.get(), nullptr, &kInputName, inputs, 1, &kOutputName,
                                    1, &raw_output))) {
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
    use(*stems);
    return {};
}

}  // namespace sonterra::separation::onnx
