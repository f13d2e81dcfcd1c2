#include <algorithm>

#include "file_io.hpp"
#include "telemetry/queue_file.hpp"
#include "telemetry/worker.hpp"

namespace telemetry {
namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

class EventLoop {
public:
    EventLoop(TelemetryWorkerState& state, WorkerReceiver& receiver, const WorkerTimings& timings)
        : state_(state), receiver_(receiver), timings_(timings), window_start_(Clock::now()) {}

    // Until Shutdown or disconnection.
    void run() {
        for (;;) {
            auto received = receiver_.receive_until(Clock::now() + timings_.receive_timeout);
            if (std::holds_alternative<Disconnected>(received)) return;
            if (auto* message = std::get_if<TelemetryMessage>(&received)) {
                const bool go_on = std::visit(Overloaded{
                                                  [&](Event& event) { return take(std::move(event)); },
                                                  [&](SetEnabled& switch_message) { return switch_to(switch_message.on); },
                                                  [&](Shutdown&) { return false; },
                                              },
                                              *message);
                if (!go_on) return;
            }
            batch();
        }
    }

private:
    bool take(Event event) {
        if (state_.enabled) state_.pending.push_back(std::move(event));
        return true;
    }

    bool switch_to(bool on) {
        if (on && !state_.enabled) {
            // No upload of its own: the batching rules decide, with the window left as it was.
            state_.pending.push_back(make_worker_event(state_, "analytics_on"));
            state_.enabled = true;
        } else if (!on) {
            if (state_.enabled) {
                state_.pending.push_back(make_worker_event(state_, "analytics_off"));
                flush_events(state_);
                state_.enabled = false;
            }
            state_.pending.clear();
            remove_quietly(state_.queue_path);
            remove_quietly(state_.crash_path);
        }
        return true;
    }

    // After a failed upload only a new window brings the next attempt, however many events come:
    // a service that is down would otherwise be asked again at every event.
    void batch() {
        const auto now = Clock::now();
        const bool window_over = now - window_start_ >= timings_.flush_interval;
        const bool due = (state_.pending.size() >= FLUSH_THRESHOLD && !last_upload_failed_) ||
                         (!state_.pending.empty() && window_over);
        if (!due) return;
        last_upload_failed_ = !flush_events(state_);
        window_start_ = Clock::now();
    }

    TelemetryWorkerState& state_;
    WorkerReceiver& receiver_;
    const WorkerTimings& timings_;
    Clock::time_point window_start_;
    bool last_upload_failed_ = false;
};

// The events are in the queue file before the last upload starts, and the file goes only once
// that upload has been answered with success: the program ends 400 ms after asking for the
// shutdown, which may cut the upload short, and nothing may be lost then.
void shut_down(TelemetryWorkerState& state) {
    if (!state.enabled) return;
    auto close = make_worker_event(state, "app_close");
    const auto now = Clock::now();
    close.d = now < state.start ? 0.0 : std::chrono::duration<double, std::milli>(now - state.start).count();
    state.pending.push_back(std::move(close));
    // The file is written before this last upload, which the end of the process may cut short;
    // the shutdown's own interruption does not apply to it.
    state.interrupt = nullptr;
    // The file holds what a failed upload keeps: the newest events.
    const auto kept = std::min(state.pending.size(), MAX_KEPT_EVENTS);
    save_queue_file(state.queue_path, std::deque<Event>(state.pending.end() - static_cast<std::ptrdiff_t>(kept),
                                                        state.pending.end()));
    flush_events(state);
    if (state.pending.empty()) remove_quietly(state.queue_path);
}

}  // namespace

Event make_worker_event(const TelemetryWorkerState& state, std::string_view name) {
    return Event{std::string(name), std::nullopt, state.session_id, whole_millis_since(state.start, Clock::now())};
}

void telemetry_worker(WorkerReceiver receiver, std::filesystem::path data_dir, std::string app, std::string version,
                      bool enabled, std::string session_id, Clock::time_point start, const WorkerTimings& timings,
                      std::shared_ptr<const UploadInterrupt> interrupt) {
    auto state = build_worker_state(data_dir, std::move(app), std::move(version), enabled, std::move(session_id),
                                    start, timings);
    if (!state) return;
    state->interrupt = std::move(interrupt);
    if (state->enabled) {
        load_queue_file(state->queue_path, state->pending);
        send_pending_crash_report(*state);
    }
    remove_quietly(state->queue_path);
    EventLoop(*state, receiver, timings).run();
    shut_down(*state);
}

}  // namespace telemetry
