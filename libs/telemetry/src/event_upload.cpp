/*
 * Sends every queued event in one POST: the shared body head, an "events" array, then a closing
 * brace. A 2xx answer empties the queue; any other outcome trims it to the newest MAX_KEPT_EVENTS.
 */
#include "telemetry/worker.hpp"
#include "upload_body.hpp"

namespace telemetry {

bool flush_events(TelemetryWorkerState& state) {
    // An empty queue or disabled telemetry counts as success and leaves the queue untouched.
    if (state.pending.empty() || !state.enabled) return true;
    std::string body = upload_body_head(state);
    json_text::append_key(body, "events");
    body += '[';
    for (std::size_t i = 0; i < state.pending.size(); ++i) {
        if (i > 0) body += ',';
        append_event_json(body, state.pending[i]);
    }
    body += "]}";
    const auto status = state.client.post_json(state.url, body, state.interrupt.get());
    if (status && *status >= 200 && *status <= 299) {
        state.pending.clear();
        return true;
    }
    while (state.pending.size() > MAX_KEPT_EVENTS) state.pending.pop_front();
    return false;
}

}  // namespace telemetry
