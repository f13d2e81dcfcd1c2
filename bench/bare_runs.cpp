// The floor that analyze is measured against: one ONNX Runtime run per window of an already
// decoded recording, straight through the C API, with the scorer's session options and nothing
// else (no decoding, no chunker, no tensor copy: each window is read from the file into one
// buffer that the input tensor wraps).
//
// usage: bench_bare_runs MODEL_FILE SAMPLES_F32LE [THREADS]
// THREADS is the session's intra-op thread count, by default the scorer's own.
// prints {"windows":N,"threads":T,"seconds":S,"fastest_run_s":F,"peak_rss_kib":K}: S covers the N
// runs only, F is the fastest of them.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ort_api.hpp"
#include "platform/unique_fd.hpp"
#include "process_memory.hpp"
#include "tesmar/constants.hpp"
#include "tesmar/scorer.hpp"

namespace {

using namespace tesmar;
using ort::api;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "bench_bare_runs: %s\n", message.c_str());
    std::exit(1);
}

void check(OrtStatus* raw) {
    const ort::StatusPtr status(raw);
    if (status) die(std::string("ort: ") + api().GetErrorMessage(status.get()));
}

void discard_log_message(void*, int, const char*, const char*, const char*, const char*) {}

// Session options as the scorer sets them: the selection policy, the layout optimisation level and
// the intra-op thread count, the runtime's defaults for everything else.
OrtSession* open_session(const char* model, int threads) {
    if (ort::functions() == nullptr) die("ONNX Runtime C API 22 not available");
    const auto& f = api();
    OrtEnv* env = nullptr;  // kept for the life of the process, as the scorer keeps its own
    check(f.CreateEnvWithCustomLogger(discard_log_message, nullptr, ort::LOGGING_LEVEL_VERBOSE, "default", &env));
    OrtSessionOptions* raw_options = nullptr;
    check(f.CreateSessionOptions(&raw_options));
    const ort::SessionOptionsPtr options(raw_options);
    (void)ort::StatusPtr(f.SessionOptionsSetEpSelectionPolicy(options.get(), ort::POLICY_MAX_EFFICIENCY));
    check(f.SetSessionGraphOptimizationLevel(options.get(), ort::ENABLE_LAYOUT));
    check(f.SetIntraOpNumThreads(options.get(), threads));
    OrtSession* session = nullptr;
    check(f.CreateSession(env, model, options.get(), &session));
    return session;
}

// The starts of the windows analyze scores for `total` samples: the regular ones, then the final
// window over the tail when one is left, or the one padded window of a recording shorter than that.
std::vector<std::uint64_t> window_starts(std::uint64_t total) {
    std::vector<std::uint64_t> starts;
    std::uint64_t next = 0;
    for (; next + WINDOW_SAMPLES <= total; next += HOP_SAMPLES) starts.push_back(next);
    if (total > WINDOW_SAMPLES ? next + HOP_SAMPLES < total : total > 0 && next == 0)
        starts.push_back(total > WINDOW_SAMPLES ? total - WINDOW_SAMPLES : 0);
    return starts;
}

// The name of the model's first output, which the scorer reads.
std::string first_output_name(OrtSession* session) {
    OrtAllocator* allocator = nullptr;
    check(api().GetAllocatorWithDefaultOptions(&allocator));
    char* name = nullptr;
    check(api().SessionGetOutputName(session, 0, allocator, &name));
    std::string text(name);
    check(api().AllocatorFree(allocator, name));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) die("usage: bench_bare_runs MODEL_FILE SAMPLES_F32LE [THREADS]");
    const int threads = argc == 4 ? std::atoi(argv[3]) : scorer_threads();
    if (threads < 1) die(std::string("not a thread count: ") + argv[3]);
    const platform::UniqueFd samples(::open(argv[2], O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!samples.valid() || ::fstat(samples.get(), &info) != 0) die(std::string("cannot open ") + argv[2]);
    const auto total = static_cast<std::uint64_t>(info.st_size) / sizeof(float);

    OrtSession* session = open_session(argv[1], threads);
    const auto& f = api();
    std::vector<float> window(WINDOW_SAMPLES, 0.0f);
    OrtMemoryInfo* raw_memory = nullptr;
    check(f.CreateMemoryInfo("Cpu", ort::DEVICE_ALLOCATOR, 0, ort::MEM_TYPE_DEFAULT, &raw_memory));
    const ort::MemoryInfoPtr memory(raw_memory);
    const std::int64_t shape[] = {1, static_cast<std::int64_t>(WINDOW_SAMPLES)};
    OrtValue* raw_input = nullptr;
    check(f.CreateTensorWithDataAsOrtValue(memory.get(), window.data(), window.size() * sizeof(float), shape, 2,
                                           ort::ELEMENT_FLOAT, &raw_input));
    const ort::ValuePtr input(raw_input);
    const char* input_names[] = {"waveform"};
    const OrtValue* inputs[] = {input.get()};
    const std::string output_name = first_output_name(session);
    const char* output_names[] = {output_name.c_str()};

    const auto starts = window_starts(total);
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    Clock::duration fastest = Clock::duration::max();
    for (const std::uint64_t start : starts) {
        const auto wanted = std::min<std::uint64_t>(WINDOW_SAMPLES, total - start) * sizeof(float);
        if (::pread(samples.get(), window.data(), wanted, static_cast<off_t>(start * sizeof(float))) !=
            static_cast<ssize_t>(wanted))
            die("short read");
        OrtValue* output = nullptr;
        const auto run_began = Clock::now();
        check(f.Run(session, nullptr, input_names, inputs, 1, output_names, 1, &output));
        fastest = std::min(fastest, Clock::now() - run_began);
        f.ReleaseValue(output);
    }
    const std::chrono::duration<double> took = Clock::now() - began;
    const std::chrono::duration<double> fastest_run = starts.empty() ? Clock::duration{} : fastest;
    f.ReleaseSession(session);
    std::printf("{\"windows\":%zu,\"threads\":%d,\"seconds\":%.6f,\"fastest_run_s\":%.6f,\"peak_rss_kib\":%llu}\n",
                starts.size(), threads, took.count(), fastest_run.count(),
                static_cast<unsigned long long>(bench::peak_resident_kib()));
    return 0;
}
