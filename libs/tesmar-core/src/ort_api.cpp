#include "ort_api.hpp"

#include <cstdlib>

namespace {

struct OrtApiBase {
    const OrtApi* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};

}  // namespace

extern "C" const OrtApiBase* OrtGetApiBase() noexcept;

namespace tesmar::ort {
namespace {

// SessionOptionsSetEpSelectionPolicy arrived with API 22; every other entry is older.
constexpr std::uint32_t API_VERSION = 22;

using AnyFunction = void (*)();

template <class F>
void take(F& slot, const AnyFunction* table, std::size_t position) {
    slot = reinterpret_cast<F>(table[position]);
}

const Functions* load() {
    // Without this the runtime writes a device id and an event queue under the home folder and
    // sends them, which breaks the promise that nothing leaves the machine.
    // A value the user set stays as it is.
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 0);

    const OrtApi* api = OrtGetApiBase()->GetApi(API_VERSION);
    if (api == nullptr) return nullptr;
    const auto* t = reinterpret_cast<const AnyFunction*>(api);
    static Functions f;
    take(f.GetErrorMessage, t, 2);
    take(f.CreateEnvWithCustomLogger, t, 4);
    take(f.DisableTelemetryEvents, t, 6);
    take(f.CreateSession, t, 7);
    take(f.Run, t, 9);
    take(f.CreateSessionOptions, t, 10);
    take(f.SetSessionGraphOptimizationLevel, t, 23);
    take(f.SetIntraOpNumThreads, t, 24);
    take(f.SessionGetInputCount, t, 30);
    take(f.SessionGetOutputCount, t, 31);
    take(f.SessionGetInputTypeInfo, t, 33);
    take(f.SessionGetOutputTypeInfo, t, 34);
    take(f.SessionGetInputName, t, 36);
    take(f.SessionGetOutputName, t, 37);
    take(f.CreateTensorWithDataAsOrtValue, t, 49);
    take(f.IsTensor, t, 50);
    take(f.GetTensorMutableData, t, 51);
    take(f.CastTypeInfoToTensorInfo, t, 55);
    take(f.GetOnnxTypeFromTypeInfo, t, 56);
    take(f.GetTensorElementType, t, 60);
    take(f.GetDimensionsCount, t, 61);
    take(f.GetDimensions, t, 62);
    take(f.GetTensorTypeAndShape, t, 65);
    take(f.CreateMemoryInfo, t, 68);
    take(f.AllocatorFree, t, 76);
    take(f.GetAllocatorWithDefaultOptions, t, 78);
    take(f.ReleaseStatus, t, 93);
    take(f.ReleaseMemoryInfo, t, 94);
    take(f.ReleaseSession, t, 95);
    take(f.ReleaseValue, t, 96);
    take(f.ReleaseTypeInfo, t, 98);
    take(f.ReleaseTensorTypeAndShapeInfo, t, 99);
    take(f.ReleaseSessionOptions, t, 100);
    take(f.GetTensorMemoryInfo, t, 194);
    take(f.MemoryInfoGetDeviceType, t, 225);
    take(f.SessionOptionsSetEpSelectionPolicy, t, 305);
    return &f;
}

}  // namespace

const Functions* functions() {
    static const Functions* const loaded = load();
    return loaded;
}

}  // namespace tesmar::ort
