#pragma once
// The set-up hook's steps after telemetry has started, apart so that tests can hand in their own
// telemetry channel and job services.

#include <filesystem>

#include "desktop/jobs.hpp"
#include "shell/app.hpp"
#include "telemetry/telemetry.hpp"

namespace desktop {

// Records "app_open", creates the job channel and the status ("loading", no event), starts the
// detached job thread and registers AppState.
void start_backend(const shell::AppHandle& app, telemetry::TelemetryHandle telemetry,
                   std::filesystem::path model_dir, JobServices services);

}  // namespace desktop
