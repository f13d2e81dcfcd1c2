#pragma once
// A job thread on the in-memory shell with a test-held job channel, a telemetry channel the test
// reads, and analyses and engine loads the test scripts.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app_state.hpp"
#include "desktop/jobs.hpp"
#include "desktop_test/fake_app.hpp"
#include "telemetry/telemetry.hpp"
#include "test_support/temp_dir.hpp"

namespace desktop_test {

// A telemetry handle whose messages the test reads back.
struct TelemetryProbe {
    telemetry::Channel<telemetry::TelemetryMessage>::Receiver receiver;
    telemetry::TelemetryHandle handle;

    static TelemetryProbe create();
    // Every message sent so far, as "name" or "name=value" or "enabled=on|off".
    std::vector<std::string> drain();
};

// An engine over a generated test model and the system's ffmpeg; loaded once per process.
std::optional<tesmar::Engine> open_test_engine();
// Engine loaders for scripted runs: the test engine each time, or never an engine.
desktop::EngineLoader loads_test_engine();
desktop::EngineLoader loads_no_engine();

// A fixed small report with the given band.
tesmar::Report sample_report(const std::filesystem::path& input, tesmar::Band band = tesmar::Band::inconclusive);

class JobThreadFixture {
public:
    explicit JobThreadFixture(desktop::JobServices services);
    ~JobThreadFixture();

    FakeApp& app() { return *app_; }
    const std::shared_ptr<FakeApp>& handle() { return app_; }
    desktop::AppState& state() { return *state_; }
    TelemetryProbe& telemetry() { return telemetry_; }
    const std::filesystem::path& dir() const { return temp_.path(); }

    void send(desktop::Job job) { jobs_.send(std::move(job)); }
    // Closes the channel and waits for the thread to end.
    void stop();

private:
    test_support::TempDir temp_;
    std::shared_ptr<FakeApp> app_;
    TelemetryProbe telemetry_;
    std::shared_ptr<desktop::AppState> state_;
    desktop::JobSender jobs_;
    std::thread thread_;
};

}  // namespace desktop_test
