#pragma once
// The worker's HTTP client: POST of JSON with a time-out for the whole exchange. Only the answer's
// status matters, so the transfer stops as soon as the headers are in and the body is never read.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telemetry {

// libcurl's process-wide set-up; must run before any thread that may use a client starts.
void init_http_once();

class HttpClient {
public:
    struct Settings {
        std::chrono::milliseconds timeout;
        // Only http and https, never another of curl's protocols named by the base address.
        bool web_protocols_only = true;
    };

    // Nothing when the client cannot be built.
    static std::optional<HttpClient> create(const Settings& settings);

    // The status of the answer, or nothing when no answer arrived (bad address, name resolution,
    // connection, TLS, time-out).
    std::optional<long> post_json(const std::string& url, std::string_view body);

private:
    struct CurlDeleter {
        void operator()(void* curl) const;
    };
    using CurlHandle = std::unique_ptr<void, CurlDeleter>;  // a CURL easy handle
    explicit HttpClient(CurlHandle curl) : curl_(std::move(curl)) {}
    CurlHandle curl_;
};

}  // namespace telemetry
