// One analysis as the desktop program runs it: analyze_file through the command dispatcher and the
// job thread, every progress event and the report event delivered to an in-memory shell, timed from
// the command to the report event. The engine is loaded first (not timed).
//
// usage: bench_desktop_job MODEL_DIR RECORDING
// prints {"windows":N,"seconds":S,"progress_events":E,"peak_rss_kib":P}
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "desktop/backend.hpp"
#include "desktop/setup.hpp"
#include "desktop_test/fake_app.hpp"
#include "platform/process_setup.hpp"
#include "process_memory.hpp"

namespace {

using Json = nlohmann::ordered_json;
constexpr auto PATIENCE = std::chrono::hours(2);

int fail(const std::string& text) {
    std::fprintf(stderr, "bench_desktop_job: %s\n", text.c_str());
    std::fflush(stderr);
    ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: bench_desktop_job MODEL_DIR RECORDING\n", stderr);
        return 2;
    }
    platform::prepare_process();
    auto app = desktop_test::FakeApp::create({std::nullopt, std::nullopt});
    auto [usage, unread_usage] = telemetry::Channel<telemetry::TelemetryMessage>::create();
    telemetry::TelemetryHandle telemetry(std::move(usage), telemetry::Clock::now(),
                                         std::make_shared<const std::string>("bench"));
    desktop::start_backend(app, std::move(telemetry), argv[1], desktop::JobServices{});
    if (!app->wait_for_event("tesmar:status", 2, PATIENCE)) return fail("the engine did not load");
    if (app->events().back().payload != R"({"state":"ready","message":null})") return fail("no engine in " + std::string(argv[1]));

    std::string answer;
    const auto began = std::chrono::steady_clock::now();
    desktop::invoke_handler(app, shell::Invocation{"analyze_file", Json{{"path", argv[2]}},
                                                   shell::Reply([&](bool, std::string text) { answer = std::move(text); })});
    if (!app->wait_for_event("tesmar:report", 1, PATIENCE)) return fail("no report event");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;

    std::size_t progress = 0;
    Json report;
    for (const auto& event : app->events()) {
        if (event.name == "tesmar:progress") ++progress;
        if (event.name == "tesmar:report") report = Json::parse(event.payload);
    }
    if (answer != "1" || !report["ok"].get<bool>()) return fail("analysis failed: " + report.dump());
    std::printf("{\"windows\":%zu,\"seconds\":%.6f,\"progress_events\":%zu,\"peak_rss_kib\":%llu}\n",
                report["report"]["voice"]["segments"].size(), took.count(), progress,
                static_cast<unsigned long long>(bench::peak_resident_kib()));
    std::fflush(stdout);
    // The job thread is never joined, as in the program; no static destructor may run under it.
    ::_exit(0);
}
