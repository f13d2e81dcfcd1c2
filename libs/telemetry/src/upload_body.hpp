#pragma once

#include <string>

#include "json_text.hpp"
#include "telemetry/worker.hpp"

namespace telemetry {

// Opens an upload body with the members that every upload starts with:
// {"app":…,"version":…,"installId":…,"os":…
inline std::string upload_body_head(const TelemetryWorkerState& state) {
    std::string body = "{";
    json_text::append_key(body, "app", true);
    json_text::append_string(body, state.app);
    json_text::append_key(body, "version");
    json_text::append_string(body, state.version);
    json_text::append_key(body, "installId");
    json_text::append_string(body, state.install_id);
    json_text::append_key(body, "os");
    json_text::append_string(body, state.os);
    return body;
}

}  // namespace telemetry
