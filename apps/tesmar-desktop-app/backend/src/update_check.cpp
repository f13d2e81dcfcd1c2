// The update check against the maker's web service and the opener of its download page.

#include <chrono>
#include <optional>

#include "desktop/updates.hpp"
#include "platform/process.hpp"
#include "telemetry/api_base.hpp"
#include "telemetry/http_client.hpp"

namespace desktop {
namespace {

using common::Error;
using End = telemetry::HttpClient::GetOutcome::End;
using Head = telemetry::HttpClient::ResponseHead;

// Lower than the target, when both versions are known.
bool older_than(const std::optional<Version>& current, const std::optional<std::string>& target) {
    // An unparsable target, or an unknown current version, answers false, so no update is reported
    // or required.
    if (!current || !target) return false;
    const auto wanted = parse_version(*target);
    return wanted && *current < *wanted;
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    // A manifest member that is absent appears as JSON null in the answer.
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

Error unexpected_response(std::string description) {
    // Used when the service answered but the answer was not acceptable; every such error is given
    // the built-in API host as context.
    return Error(std::move(description)).context("unexpected response from " + std::string(telemetry::builtin_api_host()));
}

Error could_not_reach(std::string description) {
    // Used when no usable answer came at all, with the same host named in the context.
    return Error(std::move(description)).context("could not reach " + std::string(telemetry::builtin_api_host()));
}

}  // namespace

// Example: latest "1.2.0" and minSupported "1.0.0" against current "1.1.0" give updateAvailable
// true and updateRequired false.
std::string update_info_json(const UpdateManifest& manifest, std::string_view current_version) {
    const auto current = parse_version(current_version);
    nlohmann::ordered_json info;
    info["latest"] = text_or_null(manifest.latest);
    info["url"] = text_or_null(manifest.url);
    info["notes"] = text_or_null(manifest.notes);
    info["updateAvailable"] = older_than(current, manifest.latest);
    info["updateRequired"] = older_than(current, manifest.min_supported);
    return info.dump();
}

common::Result<std::string> check_updates_at(const std::string& base, std::string_view current_version,
                                             const UpdateCheckLimits& limits) {
    auto client = telemetry::HttpClient::create({});
    if (!client) return could_not_reach("the HTTP client could not be created");
    const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
    std::string body;
    std::optional<std::string> beyond_limit;  // why the check ended the exchange itself
    const auto outcome = client->get(
        base + "/api/updates/tesmar?platform=windows", {},
        {
            .on_head = [](const Head& head) { return head.status >= 200 && head.status <= 299; },
            .on_chunk =
                [&](std::string_view chunk) {
                    // Comparing against max_body - body.size() cannot overflow, because body never
                    // grows past max_body. With a limit of 1000, a 900-byte body and a 150-byte
                    // chunk: 150 > 100, so the exchange stops.
                    if (chunk.size() > limits.max_body - body.size()) {
                        beyond_limit = "the answer is longer than " + std::to_string(limits.max_body) + " bytes";
                        return false;
                    }
                    body.append(chunk);
                    return true;
                },
            .keep_going =
                [&] {
                    // Polled by the client while waiting; once the deadline passes, the check ends
                    // the exchange and records why.
                    if (std::chrono::steady_clock::now() < deadline) return true;
                    beyond_limit = "no complete answer within " + platform::duration_text(limits.time_limit);
                    return false;
                },
        });
    // No status means no response head arrived; a limit the check hit itself is reported in place
    // of the client's error text.
    if (!outcome.status) return could_not_reach(beyond_limit.value_or(outcome.error));
    // A limit hit after a head arrived counts as a bad answer, not a failure to reach the host.
    if (beyond_limit) return unexpected_response(*beyond_limit);
    // With no limit recorded, Stopped can only come from on_head refusing the status, so the code
    // and its reason phrase are reported, e.g. "update check failed (503 Service Unavailable)".
    if (outcome.end == End::Stopped) {
        const long status = *outcome.status;
        return Error("update check failed (" + std::to_string(status) + " " +
                     std::string(telemetry::reason_phrase(status)) + ")");
    }
    if (outcome.end == End::Failed) return unexpected_response(outcome.error);
    // The body is parsed only after the whole exchange succeeded within both limits.
    auto manifest = read_update_manifest(body);
    if (!manifest) return unexpected_response(manifest.error().joined());
    return update_info_json(*manifest, current_version);
}

common::Result<void> open_update_url(shell::App& app, const std::string& url) {
    if (url.size() < 8 || !url.starts_with("https://")) return Error("refusing to open a non-https url");
    auto opened = app.open_url(url);
    if (!opened) return std::move(opened).error().context("could not open the browser");
    return {};
}

}  // namespace desktop
