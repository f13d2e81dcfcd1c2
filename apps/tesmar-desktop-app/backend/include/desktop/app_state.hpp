#pragma once
// The shared state of the desktop program: what crosses from the command handlers to the job
// thread and the download task. Every member that changes after start-up has its own lock or is
// atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "desktop/engine_status.hpp"
#include "desktop/jobs.hpp"
#include "telemetry/telemetry.hpp"

namespace desktop {

// Holds the cancel flag of the latest job of one kind (or of the running download).
class CancelSlot {
public:
    // Puts a fresh, cleared flag in; the previous one is only let go, never set.
    CancelFlag replace();
    // Puts a fresh flag in only when the slot is empty, under one hold of the lock; null when it
    // was occupied.
    CancelFlag occupy_if_empty();
    // Sets the flag in the slot, if any; the flag stays.
    void set();
    void clear();
    bool occupied() const;

private:
    mutable std::mutex mutex_;
    CancelFlag flag_;
};

struct AppState {
    AppState(JobSender sender, std::shared_ptr<SharedEngineStatus> status, telemetry::TelemetryHandle handle)
        : jobs(std::move(sender)), engine_status(std::move(status)), telemetry(std::move(handle)) {}

    JobSender jobs;
    std::shared_ptr<SharedEngineStatus> engine_status;
    telemetry::TelemetryHandle telemetry;
    std::atomic<std::uint64_t> next_job_id{1};
    CancelSlot analysis_cancel_flag;
    CancelSlot batch_cancel_flag;
    CancelSlot download_cancel_flag;  // occupied exactly while a model download runs
};

}  // namespace desktop
