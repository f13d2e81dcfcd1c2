// The streaming GET of the program's HTTP client.

#include <algorithm>
#include <array>
#include <cctype>

#include <curl/curl.h>

#include "telemetry/http_client.hpp"

namespace telemetry {
namespace {

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Shared by the three callbacks through their user pointer. Once status is set the final head has
// been reported, and stopped tells get that a handler chose to end the transfer rather than curl
// failing.
struct GetState {
    CURL* curl;
    const HttpClient::GetHandlers& handlers;
    bool location_seen = false;  // in the answer whose head is being read
    // Of the answer whose head is being read:
    std::optional<std::string> content_range;
    std::optional<std::string> content_length;
    bool transfer_coded = false;
    std::optional<long> status;
    bool stopped = false;
};

// `lower_prefix` is in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
    return text.size() >= lower_prefix.size() &&
           std::equal(lower_prefix.begin(), lower_prefix.end(), text.begin(),
                      [](char lower, char any) { return std::tolower(static_cast<unsigned char>(any)) == lower; });
}

// A header line's value without the blanks and the line end around it.
std::string field_value(std::string_view line) {
    // Callers pass only lines that matched a prefix ending in ':'. For example, "Content-Length:
    // 42\r\n" yields "42".
    line.remove_prefix(line.find(':') + 1);
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(line.substr(first, line.find_last_not_of(" \t\r\n") + 1 - first));
}

// The final answer's head is in: report it once.
bool decide_status(GetState& state) {
    long code = 0;
    curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &code);
    state.status = code;
    // A transfer coding ends the body by its own framing, whatever length the head declares.
    if (state.transfer_coded) state.content_length.reset();
    if (state.handlers.on_head && !state.handlers.on_head({code, state.content_range, state.content_length})) {
        state.stopped = true;
    }
    return !state.stopped;
}

// Each status line starts a new answer, so the fields of interim answers and followed redirects
// are dropped. Returning 0 makes curl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<GetState*>(user);
    const std::string_view line(data, size * count);
    if (state.status) return line.size();  // trailers after the body
    if (line.starts_with("HTTP/")) {
        state.location_seen = false;
        state.content_range.reset();
        state.content_length.reset();
        state.transfer_coded = false;
    } else if (starts_with_ignoring_case(line, "location:")) {
        state.location_seen = true;
    } else if (starts_with_ignoring_case(line, "content-range:")) {
        state.content_range = field_value(line);
    } else if (starts_with_ignoring_case(line, "content-length:")) {
        state.content_length = field_value(line);
    } else if (starts_with_ignoring_case(line, "transfer-encoding:")) {
        state.transfer_coded = true;
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &code);
        const bool interim = code < 200;
        // A 3xx with a Location header will be followed, so its head is not final. A 302 with
        // Location is skipped, while a 304 without one is reported.
        const bool followed = code >= 300 && code < 400 && state.location_seen;
        if (!interim && !followed && !decide_status(state)) return 0;
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<GetState*>(user);
    const std::size_t length = size * count;
    // If the head was not reported yet, it is reported before the first bytes reach on_chunk.
    if (!state.status && !decide_status(state)) return 0;
    if (state.handlers.on_chunk && !state.handlers.on_chunk(std::string_view(data, length))) {
        state.stopped = true;
        return 0;
    }
    return length;
}

// A nonzero return aborts the transfer. Without a keep_going handler, the transfer always goes on.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& state = *static_cast<GetState*>(user);
    if (!state.handlers.keep_going || state.handlers.keep_going()) return 0;
    state.stopped = true;
    return 1;
}

}  // namespace

HttpClient::GetOutcome HttpClient::get(const std::string& url, const std::vector<std::string>& headers,
                                       const GetHandlers& handlers) {
    using End = GetOutcome::End;
    CURL* curl = curl_.get();
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    // On a failed append, header_list still owns the list built so far and frees it.
    for (const auto& header : headers) {
        curl_slist* appended = curl_slist_append(header_list.get(), header.c_str());
        if (appended == nullptr) return {End::Failed, std::nullopt, "out of memory"};
        (void)header_list.release();
        header_list.reset(appended);
    }
    GetState state{.curl = curl,
                   .handlers = handlers,
                   .location_seen = false,
                   .content_range = {},
                   .content_length = {},
                   .transfer_coded = false,
                   .status = {},
                   .stopped = false};
    // Zero-filled, so an empty first byte means curl wrote no message.
    std::array<char, CURL_ERROR_SIZE> error_text{};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // A redirect may never lead from https to plain http or to another protocol.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A proxy's own answer to CONNECT is not the server's head.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text.data());
    const CURLcode code = curl_easy_perform(curl);
    // The handle must not keep pointing at what dies with this call.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // Progress callbacks stop and redirects are no longer followed, so the shared handle's next
    // request does not reach the dead state or inherit these choices.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);

    // This check comes before the curl code because an abort by a callback shows up as a curl
    // error.
    if (state.stopped) return {End::Stopped, state.status, {}};
    if (code == CURLE_OK) {
        // The head is reported here when neither a blank header line nor any body bytes reported
        // it during the transfer.
        if (!state.status && !decide_status(state)) return {End::Stopped, state.status, {}};
        return {End::Complete, state.status, {}};
    }
    // curl's detailed message is used when there is one, and the generic text for the code
    // otherwise.
    std::string error = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(code);
    return {End::Failed, state.status, std::move(error)};
}

}  // namespace telemetry
