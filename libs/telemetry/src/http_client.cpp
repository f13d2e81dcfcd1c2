#include "telemetry/http_client.hpp"

#include <mutex>

#include <curl/curl.h>

namespace telemetry {
namespace {

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Stops the transfer once the headers of the final answer are in: the status is all we use, and
// a body that never ends must not hold the worker until the time-out.
std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    const auto length = size * count;
    if (length > 2) return length;  // a header line; the blank line ends the headers
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(user), CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 ? 0 : length;  // an interim 1xx answer is followed by the real one
}

std::size_t on_body(char*, std::size_t, std::size_t, void*) { return 0; }

}  // namespace

void HttpClient::CurlDeleter::operator()(void* curl) const { curl_easy_cleanup(curl); }

void init_http_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<HttpClient> HttpClient::create(const Settings& settings) {
    init_http_once();
    CurlHandle handle(curl_easy_init());
    if (!handle) return std::nullopt;
    CURL* curl = handle.get();
    // Signals cannot serve for time-outs in a threaded program.
    bool ok = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    if (settings.timeout)
        ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout->count())) == CURLE_OK;
    if (settings.web_protocols_only) ok = ok && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    if (settings.stall_limit) {
        // Less than one byte a second for the whole limit counts as a stalled connection.
        ok = ok && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_limit->count())) == CURLE_OK;
    }
    if (!ok) return std::nullopt;
    return HttpClient(std::move(handle));
}

std::optional<long> HttpClient::post_json(const std::string& url, std::string_view body) {
    CURL* curl = curl_.get();
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    // curl would otherwise add "Expect: 100-continue" to a larger body and wait for the interim answer.
    if (!headers || curl_slist_append(headers.get(), "Expect:") == nullptr) return std::nullopt;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, curl);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    (void)curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The header list dies with this call; the handle must not keep pointing at it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    if (status == 0) return std::nullopt;
    return status;
}

}  // namespace telemetry
