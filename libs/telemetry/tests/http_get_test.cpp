// The client's streaming GET against a server on 127.0.0.1: the status before the body, the body
// in pieces, stops asked for by the caller, a refused redirect, a cut and a stalled connection.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "recording_server.hpp"
#include "test_support/loopback_server.hpp"
#include "telemetry/http_client.hpp"

namespace telemetry {
namespace {

using End = HttpClient::GetOutcome::End;
using namespace std::chrono_literals;

// Runs routes on a loopback server, one per GET behaviour under check, plus a latch that keeps
// /hold blocked until the server is torn down.
class GetServer {
public:
    GetServer() {
        http_.routes().Get("/pieces", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                // cpp-httplib calls the chunked provider with the count of bytes written so far.
                // Offset 0 writes abc, offset 3 writes def, and offset 6 ends the body, so the
                // client gets it in two pieces.
                if (offset == 0) return sink.write("abc", 3);
                if (offset == 3) return sink.write("def", 3);
                sink.done();
                return true;
            });
        });
        http_.routes().Get("/partial", [](const httplib::Request&, httplib::Response& response) {
            // A 206 with Content-Range lets the range header be checked as it reaches the head.
            response.status = 206;
            response.set_header("Content-Range", "bytes 3-5/6");
            response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) return sink.write("def", 3);
                sink.done();
                return true;
            });
        });
        // A length set by hand, the body ended by closing the connection.
        http_.routes().Get("/declared", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Length", "6");
            response.set_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) return sink.write("abcdef", 6);
                sink.done();
                return true;
            });
        });
        // Both a length and chunks: the chunks frame the body, the length counts for nothing.
        http_.routes().Get("/declared-chunked", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Length", "99");
            response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) return sink.write("abc", 3);
                sink.done();
                return true;
            });
        });
        // No content is set, so the answer is a 200 with an empty body.
        http_.routes().Get("/empty", [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
        http_.routes().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("not here", "text/plain");
        });
        // Redirects to /pieces on this same plain-HTTP server.
        http_.routes().Get("/to-http", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(base() + "/pieces");
        });
        http_.routes().Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
            // Echoes the X-Probe request header, which is empty when it was not sent.
            response.set_content(request.get_header_value("X-Probe"), "text/plain");
        });
        http_.routes().Get("/cut", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                return offset == 0 && sink.write("partial", 7);  // then the connection drops
            });
        });
        http_.routes().Get("/hold", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
                // After the first byte the provider blocks on the latch, so the connection sends
                // nothing more. Once released it returns false, which makes the server drop the
                // connection.
                if (offset == 0) return sink.write("x", 1);
                std::unique_lock lock(mutex_);
                released_.wait(lock, [&] { return release_; });
                return false;
            });
        });
        http_.start();
    }
    // The latch is released before stop(), so a handler still blocked in /hold is let go before
    // the server is stopped.
    ~GetServer() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        http_.stop();
    }
    std::string base() const { return http_.base(); }

private:
    test_support::LoopbackServer http_;
    // mutex_ guards release_, and released_ wakes the /hold handler when the destructor sets it.
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

// Holds everything the handlers saw. statuses is a list so a head delivered twice would show, and
// body_before_status marks a chunk that arrived before any head.
struct Seen {
    std::vector<long> statuses;
    std::optional<std::string> content_range;
    std::optional<std::string> content_length;
    std::string body;
    bool body_before_status = false;
};

// Handlers that record into seen. on_head returns accept_status, and false asks get to stop before
// the body. keep_going is left empty.
HttpClient::GetHandlers recording(Seen& seen, bool accept_status = true) {
    return {
        .on_head = [&seen, accept_status](const HttpClient::ResponseHead& head) {
            seen.statuses.push_back(head.status);
            seen.content_range = head.content_range;
            seen.content_length = head.content_length;
            return accept_status;
        },
        .on_chunk = [&seen](std::string_view chunk) {
            if (seen.statuses.empty()) seen.body_before_status = true;
            seen.body.append(chunk);
            return true;
        },
        .keep_going = {},
    };
}

// Throws when the client cannot be made, so the check fails instead of using an empty optional.
HttpClient client(HttpClient::Settings settings = {}) {
    auto made = HttpClient::create(settings);
    if (!made) throw std::runtime_error("no HTTP client");
    return std::move(*made);
}

// The head arrives exactly once and before any chunk, and the two pieces join into the whole body.
TEST(HttpGet, StatusComesOnceBeforeTheBody) {
    GetServer server;
    Seen seen;
    const auto outcome = client().get(server.base() + "/pieces", {}, recording(seen));
    EXPECT_EQ(outcome.end, End::Complete);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(seen.statuses, std::vector<long>{200});
    EXPECT_FALSE(seen.body_before_status);
    EXPECT_EQ(seen.body, "abcdef");
}

TEST(HttpGet, TheHeadCarriesTheAnswersRangeAndTheLengthOfItsBody) {
    GetServer server;
    struct Case {
        std::string path;
        std::optional<std::string> content_range;
        std::optional<std::string> content_length;
        std::string body;
    };
    // Only /partial carries a range. A length shows only when the answer is not chunked, as with
    // /declared and /empty; /declared-chunked reports none despite its header.
    const std::vector<Case> cases{
        {"/partial", "bytes 3-5/6", std::nullopt, "def"},
        {"/pieces", std::nullopt, std::nullopt, "abcdef"},
        {"/declared", std::nullopt, "6", "abcdef"},
        {"/declared-chunked", std::nullopt, std::nullopt, "abc"},
        {"/empty", std::nullopt, "0", ""},
    };
    auto http = client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Seen seen;
        EXPECT_EQ(http.get(server.base() + c.path, {}, recording(seen)).end, End::Complete);
        EXPECT_EQ(seen.content_range, c.content_range);
        EXPECT_EQ(seen.content_length, c.content_length);
        EXPECT_EQ(seen.body, c.body);
    }
}

TEST(HttpGet, AnEmptyBodyStillReportsItsStatus) {
    GetServer server;
    Seen seen;
    const auto outcome = client().get(server.base() + "/empty", {}, recording(seen));
    EXPECT_EQ(outcome.end, End::Complete);
    EXPECT_EQ(seen.statuses, std::vector<long>{200});
    EXPECT_EQ(seen.body, "");
}

// Returning false from on_head ends the call as Stopped, with the status kept and no chunk
// delivered.
TEST(HttpGet, RefusingTheStatusLeavesTheBodyUnread) {
    GetServer server;
    Seen seen;
    const auto outcome = client().get(server.base() + "/missing", {}, recording(seen, false));
    EXPECT_EQ(outcome.end, End::Stopped);
    EXPECT_EQ(outcome.status, 404);
    EXPECT_EQ(seen.body, "");
}

TEST(HttpGet, SendsTheGivenHeaders) {
    GetServer server;
    Seen seen;
    auto http = client();
    (void)http.get(server.base() + "/echo", {"X-Probe: bytes=100-"}, recording(seen));
    EXPECT_EQ(seen.body, "bytes=100-");
    // The next request on the same client carries no header of the earlier one.
    Seen again;
    (void)http.get(server.base() + "/echo", {}, recording(again));
    EXPECT_EQ(again.body, "");
}

TEST(HttpGet, ARedirectToPlainHttpIsNotFollowed) {
    GetServer server;
    Seen seen;
    // The redirect is not followed and is not reported as a head. The call fails with an error
    // text and no status.
    const auto outcome = client().get(server.base() + "/to-http", {}, recording(seen));
    EXPECT_EQ(outcome.end, End::Failed);
    EXPECT_EQ(outcome.status, std::nullopt) << "a redirect is no answer";
    EXPECT_TRUE(seen.statuses.empty());
    EXPECT_EQ(seen.body, "");
    EXPECT_FALSE(outcome.error.empty());
}

TEST(HttpGet, ACutBodyFailsAfterTheStatus) {
    GetServer server;
    Seen seen;
    // The provider gives up after seven bytes, so the status and the partial body are delivered
    // before the call fails.
    const auto outcome = client().get(server.base() + "/cut", {}, recording(seen));
    EXPECT_EQ(outcome.end, End::Failed);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(seen.body, "partial");
    EXPECT_FALSE(outcome.error.empty());
}

TEST(HttpGet, NoAnswerFromAClosedPort) {
    Seen seen;
    const auto outcome = client().get(telemetry_test::refused_base() + "/pieces", {}, recording(seen));
    EXPECT_EQ(outcome.end, End::Failed);
    EXPECT_EQ(outcome.status, std::nullopt);
    // The error text names the address that refused the connection.
    EXPECT_NE(outcome.error.find("127.0.0.1"), std::string::npos) << outcome.error;
}

TEST(HttpGet, TheCallerStopsAConnectionThatSendsNothing) {
    GetServer server;
    std::atomic<bool> stop = false;
    Seen seen;
    auto handlers = recording(seen);
    // on_chunk is replaced so that the first byte both records and raises the stop flag.
    handlers.on_chunk = [&](std::string_view chunk) {
        seen.body.append(chunk);
        stop = true;  // asked while the server holds the connection
        return true;
    };
    // get asks keep_going while it waits. Once it returns false, the call ends as Stopped.
    handlers.keep_going = [&] { return !stop.load(); };
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = client().get(server.base() + "/hold", {}, handlers);
    EXPECT_EQ(outcome.end, End::Stopped);
    EXPECT_EQ(seen.body, "x");
    // The connection would stay open for as long as the test runs: only the stop ends it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(HttpGet, AStalledConnectionFailsAfterTheStallLimit) {
    GetServer server;
    Seen seen;
    // Only the stall limit is set. One second without data ends the held connection as a failure,
    // after the status and the first byte arrived.
    const auto outcome = client({.timeout = {}, .stall_limit = 1s}).get(server.base() + "/hold", {}, recording(seen));
    EXPECT_EQ(outcome.end, End::Failed);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(seen.body, "x");
    EXPECT_FALSE(outcome.error.empty());
}

TEST(HttpGet, ReasonPhrases) {
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(304), "Not Modified");
    EXPECT_EQ(reason_phrase(500), "Internal Server Error");
    // A status with no known phrase, such as 599, gets Unknown Status.
    EXPECT_EQ(reason_phrase(599), "Unknown Status");
}

}  // namespace
}  // namespace telemetry
