/*
 * Builds the state a telemetry worker runs on: an HTTP client, the upload URL joined onto
 * api_base(), an install id loaded from the data folder, and the queue and pending-crash paths
 * inside that folder. Each failure is reported through report_thread_failure and yields
 * std::nullopt, so no worker starts half set up.
 */
#include "telemetry/api_base.hpp"
#include "telemetry/crash_hook.hpp"
#include "telemetry/worker.hpp"

namespace telemetry {

std::optional<TelemetryWorkerState> build_worker_state(const std::filesystem::path& data_dir, std::string app,
                                                       std::string version, bool enabled, std::string session_id,
                                                       Clock::time_point start, const WorkerTimings& timings) {
    auto client = HttpClient::create({timings.client_timeout});
    // A second attempt uses the fallback time-out with the second setting false; the client is
    // given up only when both attempts fail.
    if (!client) client = HttpClient::create({timings.fallback_client_timeout, false});
    if (!client) {
        report_thread_failure("Client::new(): the HTTP client could not be created");
        return std::nullopt;
    }
    auto install_id = load_install_id(data_dir);
    if (!install_id) {
        report_thread_failure("the operating system's random source failed");
        return std::nullopt;
    }
    return TelemetryWorkerState{
        .client = std::move(*client),
        .url = api_base() + "/api/telemetry",
        .version = std::move(version),
        .install_id = std::move(*install_id),
        .os = std::string(OS_NAME),
        .pending = {},
        .queue_path = data_dir / "telemetry-queue.jsonl",
        .crash_path = data_dir / "crash-pending.json",
        .session_id = std::move(session_id),
        .start = start,
        .app = std::move(app),
        .enabled = enabled,
    };
}

}  // namespace telemetry
