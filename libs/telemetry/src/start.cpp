#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "random_id.hpp"
#include "telemetry/crash_hook.hpp"
#include "telemetry/opt_out.hpp"
#include "telemetry/telemetry.hpp"
#include "telemetry/thread_name.hpp"

namespace telemetry {
namespace {

constexpr std::size_t kWorkerStackSize = 2 * 1024 * 1024;
constexpr auto kShutdownWait = std::chrono::milliseconds(400);

// Without the random source a session still needs an identifier of the same form; it only has to
// tell this run from others.
std::string fallback_session_id() {
    const auto now = static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count());
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", now ^ (static_cast<unsigned long long>(::getpid()) << 48));
    return text;
}

struct WorkerStart {
    WorkerReceiver receiver;
    std::filesystem::path data_dir;
    std::string app;
    std::string version;
    bool enabled;
    std::string session_id;
    Clock::time_point start;
    std::shared_ptr<const UploadInterrupt> interrupt;
};

void* telemetry_worker_entry(void* argument) {
    std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(argument));
    set_thread_name("telemetry");
    telemetry_worker(std::move(start->receiver), std::move(start->data_dir), std::move(start->app),
                     std::move(start->version), start->enabled, std::move(start->session_id), start->start,
                     WorkerTimings{}, std::move(start->interrupt));
    return nullptr;
}

// A detached thread with the worker's stack size; when it cannot start, the start parameters (the
// receiving end among them) are released and the program runs on without a worker.
void start_worker_thread(std::unique_ptr<WorkerStart> start) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    ::pthread_attr_setstacksize(&attributes, kWorkerStackSize);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (::pthread_create(&thread, &attributes, telemetry_worker_entry, start.get()) == 0) start.release();
    ::pthread_attr_destroy(&attributes);
}

}  // namespace

Event TelemetryHandle::make_event(std::string_view name, std::optional<double> value) const {
    return Event{std::string(name), value, *session_id_, whole_millis_since(start_, Clock::now())};
}

void TelemetryHandle::track(std::string_view name) const { sender_.send(make_event(name, std::nullopt)); }

void TelemetryHandle::track_value(std::string_view name, double value) const { sender_.send(make_event(name, value)); }

void TelemetryHandle::send_shutdown() const {
    sender_.send(Shutdown{});
    // An upload in flight gives way, so that the worker reaches the shutdown in time.
    if (interrupt_) interrupt_->raise();
    std::this_thread::sleep_for(kShutdownWait);
}

void TelemetryHandle::send_enabled(bool on) const { sender_.send(SetEnabled{on}); }

TelemetryHandle start_telemetry(const std::filesystem::path& data_dir, std::string_view app, std::string version,
                                std::optional<bool> analytics) {
    if (analytics_forced_off(data_dir)) ANALYTICS_FORCED_OFF.store(true, std::memory_order_relaxed);
    const bool enabled = effective_analytics(analytics);
    set_crash_data_dir(data_dir);
    ANALYTICS_ENABLED.store(enabled, std::memory_order_relaxed);
    install_crash_hook();
    // libcurl's global set-up must happen before the worker thread exists.
    init_http_once();

    auto [sender, receiver] = Channel<TelemetryMessage>::create();
    auto id = random_hex(8);
    if (!id) id = fallback_session_id();
    auto session_id = std::make_shared<const std::string>(std::move(*id));
    const auto start = Clock::now();
    auto interrupt = UploadInterrupt::create();
    start_worker_thread(std::make_unique<WorkerStart>(
        WorkerStart{std::move(receiver), data_dir, std::string(app), std::move(version), enabled, *session_id, start,
                    interrupt}));
    return TelemetryHandle(std::move(sender), start, std::move(session_id), std::move(interrupt));
}

void apply_analytics_setting(const TelemetryHandle& telemetry, std::optional<bool> analytics) {
    const bool enabled = effective_analytics(analytics);
    ANALYTICS_ENABLED.store(enabled, std::memory_order_relaxed);
    telemetry.send_enabled(enabled);
}

}  // namespace telemetry
