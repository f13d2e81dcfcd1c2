#include <string>
#include <utility>

#include "common/utf8.hpp"
#include "file_io.hpp"
#include "platform/read_file.hpp"
#include "telemetry/api_base.hpp"
#include "telemetry/crash_report.hpp"
#include "telemetry/worker.hpp"
#include "upload_body.hpp"

namespace telemetry {

void send_pending_crash_report(TelemetryWorkerState& state) {
    const auto text = platform::read_regular_file(state.crash_path);
    if (!text || !common::is_valid_utf8(*text)) return;  // kept for a later start
    const auto report = parse_crash_report(*text);
    if (!report) {
        remove_quietly(state.crash_path);
        return;
    }
    std::string body = upload_body_head(state);
    const std::pair<std::string_view, const std::string*> members[] = {
        {"message", &report->message},
        {"location", &report->location},
        {"thread", &report->thread},
        {"backtrace", &report->backtrace},
    };
    for (const auto& [key, value] : members) {
        json_text::append_key(body, key);
        json_text::append_string(body, *value);
    }
    body += '}';
    // Any answer, an error status included, settles the report; without one it waits for the next start.
    if (state.client.post_json(api_base() + "/api/crash", body, state.interrupt.get())) remove_quietly(state.crash_path);
}

}  // namespace telemetry
