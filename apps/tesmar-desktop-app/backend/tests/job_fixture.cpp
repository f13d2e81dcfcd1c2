#include "job_fixture.hpp"

#include "common/number_text.hpp"
#include "test_support/fixtures.hpp"

namespace desktop_test {
namespace fs = std::filesystem;

TelemetryProbe TelemetryProbe::create() {
    // The handle gets the sender, the current time and the session text "session"; the probe keeps
    // the receiver so the test can read back what was sent.
    auto [sender, receiver] = telemetry::Channel<telemetry::TelemetryMessage>::create();
    telemetry::TelemetryHandle handle(std::move(sender), telemetry::Clock::now(),
                                      std::make_shared<const std::string>("session"));
    return TelemetryProbe{std::move(receiver), std::move(handle)};
}

std::vector<std::string> TelemetryProbe::drain() {
    std::vector<std::string> seen;
    for (;;) {
        // A deadline of now returns at once, either with a queued message or with something else,
        // which ends the loop; drain never waits for new messages.
        auto next = receiver.receive_until(std::chrono::steady_clock::now());
        auto* message = std::get_if<telemetry::TelemetryMessage>(&next);
        if (!message) return seen;
        if (const auto* event = std::get_if<telemetry::Event>(message)) {
            // An Event becomes text in the form the header describes; job_thread_test expects
            // "check_run=2500.0" for one such event.
            seen.push_back(event->d ? event->e + "=" + common::json_number(*event->d) : event->e);
        } else if (const auto* enabled = std::get_if<telemetry::SetEnabled>(message)) {
            seen.push_back(std::string("enabled=") + (enabled->on ? "on" : "off"));
        } else {
            // Any message that is neither an Event nor a SetEnabled is recorded as "shutdown".
            seen.push_back("shutdown");
        }
    }
}

std::optional<tesmar::Engine> open_test_engine() {
    // The lambda runs once per process, and the TempDir is static, so the generated model folder
    // lives until exit; each call to open_test_engine still opens a new engine from that folder.
    static const fs::path dir = [] {
        static test_support::TempDir models;
        return test_support::model_folder(models.path(), "stand_in");
    }();
    return desktop::open_library_engine(dir);
}

tesmar::Report sample_report(const fs::path& input, tesmar::Band band) {
    tesmar::Report report;
    report.input = input;
    report.probe.duration_s = 10.0;
    report.probe.sample_rate = 16000;
    report.probe.channels = 1;
    report.probe.audio_codec = "pcm_s16le";
    report.probe.format_name = "wav";
    report.voice.segments = {{0.0, 4.0375, 2.0f}};
    report.voice.mean_llr = report.voice.min_llr = report.voice.max_llr = 2.0f;
    report.voice.band = band;
    // 900 peaks of 0.5 fill the waveform, so the report renders without real audio.
    report.waveform.peaks.assign(900, 0.5f);
    return report;
}

desktop::EngineLoader loads_test_engine() {
    // The loader ignores the folder it is given and always opens the shared test engine.
    return [](const fs::path&) { return open_test_engine(); };
}

desktop::EngineLoader loads_no_engine() {
    return [](const fs::path&) -> std::optional<tesmar::Engine> { return std::nullopt; };
}

// temp_ is declared first, so it exists before app_ is built from its path; the telemetry probe
// comes before state_, which takes its handle.
JobThreadFixture::JobThreadFixture(desktop::JobServices services)
    : app_(FakeApp::create(Folders{temp_.path() / "config", temp_.path() / "local"})),
      telemetry_(TelemetryProbe::create()) {
    // AppState gets a channel of its own: the thread's channel stays with the test, which closes it.
    auto [unused_sender, unused_receiver] = desktop::JobChannel::create();
    auto status = std::make_shared<desktop::SharedEngineStatus>();
    state_ = std::make_shared<desktop::AppState>(std::move(unused_sender), status, telemetry_.handle);
    // AppState is managed before the thread starts, so the thread can find it from its first job.
    app_->state().manage(state_);
    auto [sender, receiver] = desktop::JobChannel::create();
    jobs_ = std::move(sender);
    // The thread gets the receiving end and the shared status; the folder passed as models is
    // created under the temporary folder.
    thread_ = std::thread(desktop::job_thread, app_, std::move(receiver), status, temp_.path() / "models",
                          std::move(services));
}

void JobThreadFixture::stop() {
    // Replacing jobs_ with an empty sender drops the last sender, which closes the channel so the
    // thread ends; the joinable check makes a second call, such as the one in the destructor, do
    // nothing.
    jobs_ = desktop::JobSender();
    if (thread_.joinable()) thread_.join();
}

JobThreadFixture::~JobThreadFixture() { stop(); }

}  // namespace desktop_test
