#pragma once
// The few ONNX Runtime C API entry points we call, declared by us: the runtime ships no header.
// The OrtApi function table only ever grows at its end, so each entry keeps its position; we take
// the ones we need by position from the table of API version 22.

#include <cstddef>
#include <cstdint>
#include <memory>

struct OrtApi;
struct OrtAllocator;
struct OrtEnv;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtSessionOptions;
struct OrtStatus;
struct OrtTensorTypeAndShapeInfo;
struct OrtTypeInfo;
struct OrtValue;
struct OrtRunOptions;

namespace tesmar::ort {

// Enumerations are plain ints in the ABI.
inline constexpr int LOGGING_LEVEL_VERBOSE = 0;
inline constexpr int ENABLE_LAYOUT = 3;             // GraphOptimizationLevel
inline constexpr int POLICY_MAX_EFFICIENCY = 5;     // OrtExecutionProviderDevicePolicy
inline constexpr int DEVICE_ALLOCATOR = 0;          // OrtAllocatorType
inline constexpr int MEM_TYPE_DEFAULT = 0;          // OrtMemType
inline constexpr int DEVICE_TYPE_CPU = 0;           // OrtMemoryInfoDeviceType
inline constexpr int TYPE_TENSOR = 1;               // ONNXType
inline constexpr int ELEMENT_FLOAT = 1;             // ONNXTensorElementDataType

using LoggingFunction = void (*)(void* param, int severity, const char* category, const char* logid,
                                 const char* code_location, const char* message);

struct Functions {
    const char* (*GetErrorMessage)(const OrtStatus*);
    OrtStatus* (*CreateEnvWithCustomLogger)(LoggingFunction, void*, int, const char*, OrtEnv**);
    OrtStatus* (*DisableTelemetryEvents)(const OrtEnv*);
    OrtStatus* (*CreateSession)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**);
    OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*, std::size_t,
                      const char* const*, std::size_t, OrtValue**);
    OrtStatus* (*CreateSessionOptions)(OrtSessionOptions**);
    OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions*, int);
    OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions*, int);
    OrtStatus* (*SessionGetInputCount)(const OrtSession*, std::size_t*);
    OrtStatus* (*SessionGetOutputCount)(const OrtSession*, std::size_t*);
    OrtStatus* (*SessionGetInputTypeInfo)(const OrtSession*, std::size_t, OrtTypeInfo**);
    OrtStatus* (*SessionGetOutputTypeInfo)(const OrtSession*, std::size_t, OrtTypeInfo**);
    OrtStatus* (*SessionGetInputName)(const OrtSession*, std::size_t, OrtAllocator*, char**);
    OrtStatus* (*SessionGetOutputName)(const OrtSession*, std::size_t, OrtAllocator*, char**);
    OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*,
                                                 std::size_t, int, OrtValue**);
    OrtStatus* (*IsTensor)(const OrtValue*, int*);
    OrtStatus* (*GetTensorMutableData)(OrtValue*, void**);
    OrtStatus* (*CastTypeInfoToTensorInfo)(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo**);
    OrtStatus* (*GetOnnxTypeFromTypeInfo)(const OrtTypeInfo*, int*);
    OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int*);
    OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, std::size_t*);
    OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, std::int64_t*, std::size_t);
    OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo**);
    OrtStatus* (*CreateMemoryInfo)(const char*, int, int, int, OrtMemoryInfo**);
    OrtStatus* (*AllocatorFree)(OrtAllocator*, void*);
    OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator**);
    void (*ReleaseStatus)(OrtStatus*);
    void (*ReleaseMemoryInfo)(OrtMemoryInfo*);
    void (*ReleaseSession)(OrtSession*);
    void (*ReleaseValue)(OrtValue*);
    void (*ReleaseTypeInfo)(OrtTypeInfo*);
    void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);
    void (*ReleaseSessionOptions)(OrtSessionOptions*);
    OrtStatus* (*GetTensorMemoryInfo)(const OrtValue*, const OrtMemoryInfo**);
    void (*MemoryInfoGetDeviceType)(const OrtMemoryInfo*, int*);
    OrtStatus* (*SessionOptionsSetEpSelectionPolicy)(OrtSessionOptions*, int);
};

// The function table, or null when the runtime is older than 1.22. Switches ONNX Runtime's own
// telemetry off (ORT_DISABLE_TELEMETRY=1 unless already set) before the first call into it.
const Functions* functions();
// The table once functions() has succeeded.
inline const Functions& api() { return *functions(); }

template <class T, void (*Functions::*Release)(T*)>
struct Releaser {
    void operator()(T* p) const noexcept { (api().*Release)(p); }
};
using StatusPtr = std::unique_ptr<OrtStatus, Releaser<OrtStatus, &Functions::ReleaseStatus>>;
using SessionOptionsPtr = std::unique_ptr<OrtSessionOptions, Releaser<OrtSessionOptions, &Functions::ReleaseSessionOptions>>;
using MemoryInfoPtr = std::unique_ptr<OrtMemoryInfo, Releaser<OrtMemoryInfo, &Functions::ReleaseMemoryInfo>>;
using ValuePtr = std::unique_ptr<OrtValue, Releaser<OrtValue, &Functions::ReleaseValue>>;
using TypeInfoPtr = std::unique_ptr<OrtTypeInfo, Releaser<OrtTypeInfo, &Functions::ReleaseTypeInfo>>;
using TensorInfoPtr =
    std::unique_ptr<OrtTensorTypeAndShapeInfo, Releaser<OrtTensorTypeAndShapeInfo, &Functions::ReleaseTensorTypeAndShapeInfo>>;

}  // namespace tesmar::ort
