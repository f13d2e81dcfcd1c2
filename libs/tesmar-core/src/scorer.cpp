/*
 * Loads a voice-analysis ONNX model through the ONNX Runtime C API and scores one fixed-length
 * window of samples with it. A single process-wide runtime environment is created lazily under a
 * mutex and shared by every session. load_scorer finds the model file, configures session options,
 * creates the session and records the names and types of its inputs and outputs. score_window
 * wraps a copy of the samples as a [1, WINDOW_SAMPLES] float tensor, runs the session for every
 * declared output, and turns the first output's logits into one score. Statuses, type infos,
 * options, memory infos, tensors and the session are held in owning pointers, so error returns
 * release them.
 */
#include "tesmar/scorer.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "ort_api.hpp"
#include "platform/cpu_cores.hpp"
#include "tesmar/constants.hpp"

namespace tesmar {
namespace {

namespace fs = std::filesystem;
using ort::api;

// find_model_file searches these in order, and the first name present in the directory is the one
// loaded.
constexpr const char* MODEL_FILE_NAMES[] = {"voice_analysis.onnx", "ssl_aasist_df_fp16w.onnx", "ssl_aasist_df.onnx"};

// Prefixes each runtime error text with "ort: ".
common::Error ort_error(std::string_view message) { return common::Error("ort: " + std::string(message)); }

// Turns a returned status into an error chain and releases it.
common::Result<void> check(OrtStatus* raw) {
    // Taking ownership first releases the status whether it reports success or failure; a null
    // status means success and yields an empty result.
    const ort::StatusPtr status(raw);
    if (!status) return {};
    return ort_error(api().GetErrorMessage(status.get()));
}

// The process-wide environment, shared by every session. It is deliberately never released, so
// that the runtime's own static teardown at exit never meets a half-destroyed environment.
struct EnvironmentSlot {
    std::mutex mutex;
    // Null until the first successful creation; once set, later calls return it without creating
    // another.
    OrtEnv* env = nullptr;
    // Creation only happens while env is null and then sets it, so this count stays at 0 or 1.
    std::uint64_t created = 0;
};
EnvironmentSlot& environment_slot() {
    // Function-local static, so the slot is built on first use with thread-safe initialization.
    static EnvironmentSlot slot;
    return slot;
}

// Logging callback that drops every message.
void discard_log_message(void*, int, const char*, const char*, const char*, const char*) {}

// The lock is held across creation, so concurrent first calls create only one environment. A
// failed creation leaves the slot empty, and the next call tries again.
common::Result<OrtEnv*> environment() {
    auto& slot = environment_slot();
    const std::lock_guard lock(slot.mutex);
    if (slot.env != nullptr) return slot.env;
    // A missing C API table is reported as a runtime that is too old instead of being used.
    if (ort::functions() == nullptr)
        return ort_error("ONNX Runtime is older than 1.22 (C API version 22 is not available)");
    // Missing AVX2 only prints a warning to stderr, and creation still goes ahead.
    if (!__builtin_cpu_supports("avx2"))
        std::fputs("warning: this processor lacks AVX2; the ONNX Runtime build may crash with an illegal "
                   "instruction\n", stderr);
    OrtEnv* env = nullptr;
    // With the discarding logger at verbose level, every log message reaches the callback and is
    // dropped, so the runtime prints nothing.
    if (auto r = check(api().CreateEnvWithCustomLogger(discard_log_message, nullptr, ort::LOGGING_LEVEL_VERBOSE,
                                                       "default", &env));
        !r)
        return std::move(r).error();
    // Belt and braces beside ORT_DISABLE_TELEMETRY: nothing of ours is ever sent anywhere.
    (void)check(api().DisableTelemetryEvents(env));
    slot.env = env;
    ++slot.created;
    return env;
}

// Returns the first candidate that exists and is not a directory. std::filesystem::status follows
// symlinks, so a link to a file qualifies, and the error_code overload keeps failures from
// throwing.
std::optional<fs::path> find_model_file(const fs::path& dir) {
    for (const char* name : MODEL_FILE_NAMES) {
        const auto candidate = dir / name;
        std::error_code ec;
        const auto status = fs::status(candidate, ec);
        if (!ec && fs::exists(status) && !fs::is_directory(status)) return candidate;
    }
    return std::nullopt;
}

// A name from SessionGet*Name, copied and freed with the default allocator.
std::string take_name(OrtAllocator* allocator, char* name) {
    // Copied before the free below, since name is invalid after it.
    std::string text(name);
    (void)check(api().AllocatorFree(allocator, name));
    return text;
}

// Owning raw_info releases it on every return, including errors; element_type stays 0 unless the
// value is a tensor.
common::Result<ModelValueInfo> describe(OrtTypeInfo* raw_info, std::string name) {
    const ort::TypeInfoPtr info(raw_info);
    ModelValueInfo out{std::move(name), 0, 0};
    if (auto r = check(api().GetOnnxTypeFromTypeInfo(info.get(), &out.onnx_type)); !r) return std::move(r).error();
    if (out.onnx_type == ort::TYPE_TENSOR) {
        const OrtTensorTypeAndShapeInfo* tensor = nullptr;  // belongs to `info`
        if (auto r = check(api().CastTypeInfoToTensorInfo(info.get(), &tensor)); !r) return std::move(r).error();
        if (auto r = check(api().GetTensorElementType(tensor, &out.element_type)); !r) return std::move(r).error();
    }
    return out;
}

// Uses the outputs flag to pick the count, name and type-info functions, so one loop lists either
// inputs or outputs; the first failing call aborts the whole list.
common::Result<std::vector<ModelValueInfo>> describe_all(OrtSession* session, bool outputs) {
    const auto& f = api();
    OrtAllocator* allocator = nullptr;
    if (auto r = check(f.GetAllocatorWithDefaultOptions(&allocator)); !r) return std::move(r).error();
    std::size_t count = 0;
    if (auto r = check((outputs ? f.SessionGetOutputCount : f.SessionGetInputCount)(session, &count)); !r)
        return std::move(r).error();
    std::vector<ModelValueInfo> out;
    for (std::size_t i = 0; i < count; ++i) {
        char* raw_name = nullptr;
        if (auto r = check((outputs ? f.SessionGetOutputName : f.SessionGetInputName)(session, i, allocator, &raw_name)); !r)
            return std::move(r).error();
        // The name is freed before the type info is fetched, so an error below cannot leak it.
        auto name = take_name(allocator, raw_name);
        OrtTypeInfo* info = nullptr;
        if (auto r = check((outputs ? f.SessionGetOutputTypeInfo : f.SessionGetInputTypeInfo)(session, i, &info)); !r)
            return std::move(r).error();
        auto described = describe(info, std::move(name));
        if (!described) return std::move(described).error();
        out.push_back(std::move(*described));
    }
    return out;
}

// Formats dimensions for error messages; for example, {1, 3} gives "[1, 3]".
std::string shape_text(const std::vector<std::int64_t>& dims) {
    std::string text = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(dims[i]);
    }
    return text + "]";
}

// The first output's logits, checked to be CPU-readable 32-bit floats of shape [N, 2] with N > 0.
common::Result<float> read_score(OrtValue* output) {
    // Checks the value in order: tensor, CPU memory, float elements, shape; the buffer is read
    // only after all of them pass.
    const auto& f = api();
    int is_tensor = 0;
    if (auto r = check(f.IsTensor(output, &is_tensor)); !r) return std::move(r).error();
    if (!is_tensor) return ort_error("the model's first output is not a tensor");
    const OrtMemoryInfo* memory = nullptr;  // borrowed from the value
    if (auto r = check(f.GetTensorMemoryInfo(output, &memory)); !r) return std::move(r).error();
    // Starts as CPU and is then overwritten by the device-type query.
    int device = ort::DEVICE_TYPE_CPU;
    f.MemoryInfoGetDeviceType(memory, &device);
    if (device != ort::DEVICE_TYPE_CPU) return ort_error("the model's first output is not in CPU memory");

    OrtTensorTypeAndShapeInfo* raw_info = nullptr;
    if (auto r = check(f.GetTensorTypeAndShape(output, &raw_info)); !r) return std::move(r).error();
    const ort::TensorInfoPtr info(raw_info);
    int element = 0;
    if (auto r = check(f.GetTensorElementType(info.get(), &element)); !r) return std::move(r).error();
    if (element != ort::ELEMENT_FLOAT)
        return ort_error("the model's first output has element type " + std::to_string(element) +
                         ", expected 32-bit float (1)");
    std::size_t rank = 0;
    if (auto r = check(f.GetDimensionsCount(info.get(), &rank)); !r) return std::move(r).error();
    std::vector<std::int64_t> dims(rank);
    if (auto r = check(f.GetDimensions(info.get(), dims.data(), rank)); !r) return std::move(r).error();
    // An empty batch holds no logits to read.
    if (rank != 2 || dims[1] != 2 || dims[0] < 1)
        return common::Error("unexpected logits shape " + shape_text(dims));

    void* data = nullptr;
    if (auto r = check(f.GetTensorMutableData(output, &data)); !r) return std::move(r).error();
    const auto* logits = static_cast<const float*>(data);
    // Only the first row is read: logits {0.5, 2.0} give 1.5, which is positive when the second
    // logit is larger. Rows after the first are ignored.
    return logits[1] - logits[0];
}

}  // namespace

// Deleter for the Scorer's session pointer, which releases the session through the runtime API.
void Scorer::SessionRelease::operator()(OrtSession* session) const noexcept { api().ReleaseSession(session); }

// Leaves one core free from four cores up: 8 cores give 7 threads, 4 give 3 and 3 give 3. The
// clamp turns 0 into 1 and caps the count at INT_MAX before the cast to int.
int intra_op_threads(std::size_t physical_cores) {
    constexpr std::size_t LEAVE_DECODER_A_CORE_FROM = 4;
    const std::size_t threads = physical_cores >= LEAVE_DECODER_A_CORE_FROM ? physical_cores - 1 : physical_cores;
    return static_cast<int>(std::clamp<std::size_t>(threads, 1, INT_MAX));
}

// Bases the thread count on the physical cores that platform reports as available.
int scorer_threads() { return intra_op_threads(platform::physical_cores_available()); }

// Reads the count under the same mutex that guards creation.
std::uint64_t ort_environments_created() {
    auto& slot = environment_slot();
    const std::lock_guard lock(slot.mutex);
    return slot.created;
}

// The model file is located before the environment is touched, so a missing model creates no
// environment.
common::Result<Scorer> load_scorer(const fs::path& model_dir) {
    const auto model = find_model_file(model_dir);
    if (!model) return common::Error("no model file in " + model_dir.string());

    auto env = environment();
    if (!env) return std::move(env).error();
    const auto& f = api();
    OrtSessionOptions* raw_options = nullptr;
    if (auto r = check(f.CreateSessionOptions(&raw_options)); !r) return std::move(r).error();
    const ort::SessionOptionsPtr options(raw_options);
    if (!options) return ort_error("session options could not be created");
    (void)check(f.SessionOptionsSetEpSelectionPolicy(options.get(), ort::POLICY_MAX_EFFICIENCY));  // a refusal changes nothing
    // Unlike the ignored selection policy above, a failure to set the optimization level or the
    // thread count aborts loading.
    if (auto r = check(f.SetSessionGraphOptimizationLevel(options.get(), ort::ENABLE_LAYOUT)); !r)
        return std::move(r).error();
    if (auto r = check(f.SetIntraOpNumThreads(options.get(), scorer_threads())); !r) return std::move(r).error();

    Scorer scorer;
    scorer.model_path_ = *model;
    // Adds "loading <model path>" context to any error from session creation or description.
    const auto loading = [&](common::Error error) { return std::move(error).context("loading " + model->string()); };
    OrtSession* session = nullptr;
    if (auto r = check(f.CreateSession(*env, model->c_str(), options.get(), &session)); !r)
        return loading(std::move(r).error());
    // The session goes into the scorer at once, so if describing inputs or outputs fails,
    // destroying scorer on return releases it through SessionRelease.
    scorer.session_.reset(session);
    auto inputs = describe_all(session, false);
    if (!inputs) return loading(std::move(inputs).error());
    auto outputs = describe_all(session, true);
    if (!outputs) return loading(std::move(outputs).error());
    scorer.inputs_ = std::move(*inputs);
    scorer.outputs_ = std::move(*outputs);
    return scorer;
}

// Any length other than WINDOW_SAMPLES is rejected before a runtime call. A model that declares no
// output is also rejected, because the score comes from the first output.
common::Result<float> score_window(const Scorer& scorer, std::span<const float> samples) {
    if (samples.size() != WINDOW_SAMPLES)
        return common::Error("scorer expects exactly " + std::to_string(WINDOW_SAMPLES) + " samples, got " +
                             std::to_string(samples.size()));
    if (scorer.outputs_.empty()) return ort_error("the model declares no output");
    const auto& f = api();

    // The tensor does not copy: the buffer must outlive the value, so it is declared first.
    std::vector<float> buffer(samples.begin(), samples.end());
    // A batch of one: shape [1, WINDOW_SAMPLES].
    const std::int64_t shape[] = {1, static_cast<std::int64_t>(WINDOW_SAMPLES)};
    OrtMemoryInfo* raw_memory = nullptr;
    // Describes the buffer as plain CPU memory for the tensor that wraps it.
    if (auto r = check(f.CreateMemoryInfo("Cpu", ort::DEVICE_ALLOCATOR, 0, ort::MEM_TYPE_DEFAULT, &raw_memory)); !r)
        return std::move(r).error();
    const ort::MemoryInfoPtr memory(raw_memory);
    OrtValue* raw_input = nullptr;
    if (auto r = check(f.CreateTensorWithDataAsOrtValue(memory.get(), buffer.data(), buffer.size() * sizeof(float),
                                                        shape, 2, ort::ELEMENT_FLOAT, &raw_input));
        !r)
        return std::move(r).error();
    const ort::ValuePtr input(raw_input);

    // The model must accept an input named "waveform", whatever names inputs_ records.
    const char* input_names[] = {"waveform"};
    const OrtValue* inputs[] = {input.get()};
    std::vector<const char*> output_names;
    // Pointers into scorer.outputs_' strings, which stay valid for the Run call since scorer is
    // const here.
    for (const auto& output : scorer.outputs_) output_names.push_back(output.name.c_str());
    // Run fills one slot per requested output, in the same order as output_names.
    std::vector<OrtValue*> raw_outputs(output_names.size(), nullptr);
    const auto status = f.Run(scorer.session_.get(), nullptr, input_names, inputs, 1, output_names.data(),
                              output_names.size(), raw_outputs.data());
    std::vector<ort::ValuePtr> outputs;  // released before returning, whatever happens
    for (OrtValue* value : raw_outputs) outputs.emplace_back(value);
    if (auto r = check(status); !r) return std::move(r).error();
    // front is the first declared output, which read_score validates before reading.
    return read_score(outputs.front().get());
}

}  // namespace tesmar
