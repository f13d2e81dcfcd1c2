#pragma once
// The desktop program's way into usage and crash telemetry. The set-up hook calls start_telemetry
// once and keeps the handle; any thread then records usage events through it without waiting.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/event.hpp"
#include "telemetry/worker.hpp"

namespace telemetry {

class TelemetryHandle {
public:
    TelemetryHandle(WorkerSender sender, Clock::time_point start, std::shared_ptr<const std::string> session_id,
                    std::shared_ptr<UploadInterrupt> interrupt = nullptr)
        : sender_(std::move(sender)), start_(start), session_id_(std::move(session_id)), interrupt_(std::move(interrupt)) {}

    // Record an event without or with a value; never blocks, never fails visibly.
    void track(std::string_view name) const;
    void track_value(std::string_view name, double value) const;

    // Asks the worker to upload and keep what is left, cutting short an upload in flight, then
    // waits 400 ms whatever happened. The
    // worker is not waited for beyond that: the caller then ends the process with _exit, so that
    // no static destructor runs under the worker.
    void send_shutdown() const;

    // Sends SetEnabled to the worker; a worker that has ended drops it.
    void send_enabled(bool on) const;

    Event make_event(std::string_view name, std::optional<double> value) const;
    const std::string& session_id() const { return *session_id_; }

private:
    WorkerSender sender_;
    Clock::time_point start_;
    std::shared_ptr<const std::string> session_id_;
    std::shared_ptr<UploadInterrupt> interrupt_;
};

// Decides the opt-out, records the data folder and the effective state for the crash hook,
// installs the hook, makes the handle and starts the detached worker thread "telemetry" (2 MiB
// stack). `analytics` is the stored setting (absent means on). Every run gets a hook, a worker and
// a handle, whatever analytics says.
TelemetryHandle start_telemetry(const std::filesystem::path& data_dir, std::string_view app, std::string version,
                                std::optional<bool> analytics);

// The run-time switch of the setting: stores the effective state for the crash hook and tells the
// worker, on every save of the settings.
void apply_analytics_setting(const TelemetryHandle& telemetry, std::optional<bool> analytics);

}  // namespace telemetry
