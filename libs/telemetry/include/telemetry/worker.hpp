#pragma once
// The telemetry worker: its state, its start (install identifier, queue file, pending crash
// report), its event loop with batching and run-time switches, its uploads and its shutdown.

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/channel.hpp"
#include "telemetry/event.hpp"
#include "telemetry/http_client.hpp"

namespace telemetry {

inline constexpr std::size_t FLUSH_THRESHOLD = 20;  // pending events that trigger an upload at once
inline constexpr std::size_t MAX_KEPT_EVENTS = 500;  // newest events kept after a failed upload
inline constexpr std::string_view OS_NAME = "linux";

// The loop's and the client's times; tests scale them down.
struct WorkerTimings {
    std::chrono::milliseconds receive_timeout{5000};   // RECEIVE_TIMEOUT
    std::chrono::milliseconds flush_interval{30000};   // FLUSH_INTERVAL
    std::chrono::milliseconds client_timeout{10000};
    std::chrono::milliseconds fallback_client_timeout{30000};
};

using WorkerReceiver = Channel<TelemetryMessage>::Receiver;
using WorkerSender = Channel<TelemetryMessage>::Sender;

// Owned by the worker thread alone.
struct TelemetryWorkerState {
    HttpClient client;
    std::string url;  // api_base() + "/api/telemetry"
    std::string version;
    std::string install_id;
    std::string os;
    std::deque<Event> pending;  // oldest first
    std::filesystem::path queue_path;
    std::filesystem::path crash_path;
    std::string session_id;
    Clock::time_point start;
    std::string app;
    bool enabled;
    // Raised by the program's shutdown, to cut short an upload that would keep the shutdown
    // message waiting; absent where nothing needs it.
    std::shared_ptr<const UploadInterrupt> interrupt = nullptr;
};

// Client, upload address, install identifier and file paths. Nothing (after the failure has gone
// through the crash hook) when no client can be built or the random source fails.
std::optional<TelemetryWorkerState> build_worker_state(const std::filesystem::path& data_dir, std::string app,
                                                       std::string version, bool enabled, std::string session_id,
                                                       Clock::time_point start, const WorkerTimings& timings = {});

// The identifier in "telemetry-id" (at least 16 hexadecimal digits, white space trimmed,
// lower-cased), else a new one of 32 digits stored there. Nothing when the random source fails.
std::optional<std::string> load_install_id(const std::filesystem::path& data_dir);

// An event of the worker's own, with the state's session and the whole milliseconds since start.
Event make_worker_event(const TelemetryWorkerState& state, std::string_view name);

// Uploads all pending events in one POST when analytics is on: a 2xx answer empties `pending`,
// anything else keeps its newest 500. False when an upload was tried and failed.
bool flush_events(TelemetryWorkerState& state);

// Sends "crash-pending.json" left by an earlier run; deletes it after any answer or when it cannot
// be parsed, keeps it when no answer came.
void send_pending_crash_report(TelemetryWorkerState& state);

// The body of the thread "telemetry": builds the state, loads the queue file and sends a pending
// crash report (analytics on), deletes the queue file, runs the event loop until Shutdown or
// disconnection, then the shutdown sequence. An upload in flight when `interrupt` is raised gives
// way, so that the shutdown keeps every event in the queue file in time.
void telemetry_worker(WorkerReceiver receiver, std::filesystem::path data_dir, std::string app, std::string version,
                      bool enabled, std::string session_id, Clock::time_point start,
                      const WorkerTimings& timings = {}, std::shared_ptr<const UploadInterrupt> interrupt = nullptr);

}  // namespace telemetry
