#pragma once
// The program's HTTP client over libcurl, shared by the telemetry uploads, the update check and
// the model pack download: POST of JSON (only the answer's status matters, so the body is never
// read) and a streaming GET that hands the answer's status and then its body, chunk by chunk, to
// the caller as they arrive. TLS peers are always verified; a GET follows redirects only to https.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/upload_interrupt.hpp"

namespace telemetry {

// libcurl's process-wide set-up; must run before any thread that may use a client starts.
void init_http_once();

class HttpClient {
public:
    struct Settings {
        // Limit for a whole exchange; none lets a long download run as long as bytes flow.
        std::optional<std::chrono::milliseconds> timeout;
        // Only http and https, never another of curl's protocols named by the base address.
        bool web_protocols_only = true;
        // Gives up on a transfer that receives nothing for this long.
        std::optional<std::chrono::seconds> stall_limit = {};
    };

    // What a GET's caller learns of the final answer's head.
    struct ResponseHead {
        long status = 0;
        // The Content-Range field, trimmed; a partial answer says by it which bytes it holds.
        std::optional<std::string> content_range;
        // The Content-Length field, trimmed, where it sets the body's length: not for a body sent
        // with a transfer coding (chunks), whose length it does not give.
        std::optional<std::string> content_length;
    };

    // What a streaming GET tells its caller while it runs. Each handler stops the transfer by
    // returning false; an absent handler lets it go on.
    struct GetHandlers {
        // The final answer's head, once, as soon as it is in (before any body byte; interim 1xx
        // answers and followed redirects are not reported).
        std::function<bool(const ResponseHead& head)> on_head;
        // Each piece of the body as it arrives.
        std::function<bool(std::string_view chunk)> on_chunk;
        // Polled while the transfer waits or runs, about once a second at the least.
        std::function<bool()> keep_going;
    };

    struct GetOutcome {
        enum class End {
            Complete,  // the whole answer arrived
            Stopped,   // a handler stopped it
            Failed,    // the request or the body failed
        };
        End end = End::Failed;
        std::optional<long> status;  // the final answer's status when its head arrived
        std::string error;           // the client's description of a failure
    };

    // Nothing when the client cannot be built.
    static std::optional<HttpClient> create(const Settings& settings);

    // The status of the answer, or nothing when no answer arrived (bad address, an address under
    // the reserved name "invalid", name resolution, connection, TLS, time-out, or `interrupt`
    // raised before or during the exchange).
    std::optional<long> post_json(const std::string& url, std::string_view body,
                                  const UploadInterrupt* interrupt = nullptr);

    // GET with extra header lines ("Name: value").
    GetOutcome get(const std::string& url, const std::vector<std::string>& headers, const GetHandlers& handlers);

private:
    struct CurlDeleter {
        void operator()(void* curl) const;
    };
    struct MultiDeleter {
        void operator()(void* multi) const;
    };
    using CurlHandle = std::unique_ptr<void, CurlDeleter>;    // a CURL easy handle
    using MultiHandle = std::unique_ptr<void, MultiDeleter>;  // a CURLM multi handle
    HttpClient(CurlHandle curl, MultiHandle multi) : curl_(std::move(curl)), multi_(std::move(multi)) {}
    // Runs the prepared transfer until it ends or `interrupt` is raised; false when interrupted.
    bool perform(const UploadInterrupt* interrupt);
    CurlHandle curl_;
    MultiHandle multi_;
};

// The standard reason phrase of a status code ("Not Found"); "Unknown Status" for a code that
// has none.
std::string_view reason_phrase(long status);

}  // namespace telemetry
