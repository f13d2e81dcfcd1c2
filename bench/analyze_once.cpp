// One analysis as the programs run it, timed: the engine is built first (not timed), then
// `analyze` runs on the recording with a progress callback that does nothing.
//
// usage: bench_analyze MODEL_DIR RECORDING
// prints {"windows":N,"seconds":S,"engine_rss_kib":E,"peak_rss_kib":P}: E is the peak resident
// memory once the engine is loaded, P the peak of the whole run.
#include <chrono>
#include <cstdio>

#include "platform/process_setup.hpp"
#include "process_memory.hpp"
#include "tesmar/analysis.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: bench_analyze MODEL_DIR RECORDING\n", stderr);
        return 2;
    }
    platform::prepare_process();
    auto tools = tesmar::locate_ffmpeg(argv[1]);
    if (!tools) {
        std::fprintf(stderr, "bench_analyze: %s\n", tools.error().joined().c_str());
        return 1;
    }
    auto engine = tesmar::build_engine(std::move(*tools), argv[1]);
    if (!engine) {
        std::fprintf(stderr, "bench_analyze: %s\n", engine.error().joined().c_str());
        return 1;
    }
    const auto engine_rss = bench::peak_resident_kib();

    const std::atomic<bool> cancel{false};
    const auto began = std::chrono::steady_clock::now();
    const auto report = tesmar::analyze(*engine, argv[2], cancel, [](std::uint64_t, std::uint64_t) {});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    if (!report) {
        std::fprintf(stderr, "bench_analyze: %s\n", report.error().joined().c_str());
        return 1;
    }
    std::printf("{\"windows\":%zu,\"seconds\":%.6f,\"engine_rss_kib\":%llu,\"peak_rss_kib\":%llu}\n",
                report->voice.segments.size(), took.count(), static_cast<unsigned long long>(engine_rss),
                static_cast<unsigned long long>(bench::peak_resident_kib()));
    return 0;
}
