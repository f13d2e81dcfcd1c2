/*
 * Starts the backend when the app is set up. It loads the saved settings, chooses the model folder
 * and starts telemetry with the saved analytics choice. It then spawns a detached job thread and
 * registers an AppState holding the job sender, the engine status shared with that thread, and the
 * telemetry handle. shutdown_telemetry later finds that state to send the shutdown event.
 */
#include <thread>

#include "desktop/app_state.hpp"
#include "desktop/backend.hpp"
#include "desktop/models.hpp"
#include "desktop/settings.hpp"
#include "desktop/setup.hpp"

namespace desktop {

void start_backend(const shell::AppHandle& app, telemetry::TelemetryHandle telemetry, std::filesystem::path model_dir,
                   JobServices services) {
    telemetry.track("app_open");
    auto [sender, receiver] = JobChannel::create();
    auto status = std::make_shared<SharedEngineStatus>();
    // The thread is detached, and it keeps the receiver. It ends when receive_job sees
    // Disconnected, which happens once the sender held by AppState is gone.
    std::thread(job_thread, app, std::move(receiver), status, std::move(model_dir), std::move(services)).detach();
    app->state().manage(std::make_shared<AppState>(std::move(sender), std::move(status), std::move(telemetry)));
}

void setup_hook(const shell::AppHandle& app) {
    const AppSettings settings = load_settings(*app);
    std::filesystem::path model_dir = choose_model_dir(*app);
    // Without a config folder telemetry gets an empty path.
    const std::filesystem::path data_dir = app->app_config_dir().value_or(std::filesystem::path());
    auto telemetry = telemetry::start_telemetry(data_dir, "tesmar", app->package_version(), settings.analytics);
    start_backend(app, std::move(telemetry), std::move(model_dir), JobServices{});
}

void shutdown_telemetry(const shell::AppHandle& app) {
    // try_state makes this a no-op when AppState was never registered.
    if (const auto state = app->state().try_state<AppState>()) state->telemetry.send_shutdown();
}

}  // namespace desktop
