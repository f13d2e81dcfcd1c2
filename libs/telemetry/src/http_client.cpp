#include "telemetry/http_client.hpp"

#include <algorithm>
#include <cctype>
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

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Names under "invalid" never resolve, so asking the resolver would only send a query out of the
// machine: the default address of a build without a web service is such a name.
bool names_reserved_invalid_host(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* raw_host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0) != CURLUE_OK) return false;
    std::string host(raw_host);
    curl_free(raw_host);
    if (host.ends_with('.')) host.pop_back();
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host == "invalid" || host.ends_with(".invalid");
}

}  // namespace

void HttpClient::CurlDeleter::operator()(void* curl) const { curl_easy_cleanup(curl); }
void HttpClient::MultiDeleter::operator()(void* multi) const { curl_multi_cleanup(multi); }

void init_http_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<HttpClient> HttpClient::create(const Settings& settings) {
    init_http_once();
    CurlHandle handle(curl_easy_init());
    MultiHandle multi(curl_multi_init());
    if (!handle || !multi) return std::nullopt;
    CURL* curl = handle.get();
    // Signals cannot serve for time-outs in a threaded program. An interrupted transfer must not
    // wait for a name lookup to finish.
    bool ok = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
    if (settings.timeout)
        ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout->count())) == CURLE_OK;
    if (settings.web_protocols_only) ok = ok && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    if (settings.stall_limit) {
        // Less than one byte a second for the whole limit counts as a stalled connection.
        ok = ok && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_limit->count())) == CURLE_OK;
    }
    if (!ok) return std::nullopt;
    return HttpClient(std::move(handle), std::move(multi));
}

bool HttpClient::perform(const UploadInterrupt* interrupt) {
    CURLM* multi = multi_.get();
    if (curl_multi_add_handle(multi, curl_.get()) != CURLM_OK) return false;
    bool finished = false;
    for (;;) {
        if (interrupt != nullptr && interrupt->raised()) break;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running == 0) {
            finished = true;
            break;
        }
        curl_waitfd extra{};
        unsigned extra_count = 0;
        if (interrupt != nullptr && interrupt->fd() >= 0) {
            extra = {interrupt->fd(), CURL_WAIT_POLLIN, 0};
            extra_count = 1;
        }
        if (curl_multi_poll(multi, extra_count ? &extra : nullptr, extra_count, 1000, nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(multi, curl_.get());
    return finished;
}

std::optional<long> HttpClient::post_json(const std::string& url, std::string_view body,
                                          const UploadInterrupt* interrupt) {
    if (names_reserved_invalid_host(url)) return std::nullopt;
    if (interrupt != nullptr && interrupt->raised()) return std::nullopt;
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
    const bool finished = perform(interrupt);
    long status = 0;
    if (finished) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The header list dies with this call; the handle must not keep pointing at it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    if (status == 0) return std::nullopt;
    return status;
}

}  // namespace telemetry
