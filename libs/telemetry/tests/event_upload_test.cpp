// flush_events: one POST of every pending event; the answer decides what stays.

#include <cmath>

#include "worker_fixture.hpp"

namespace telemetry {
namespace {

using namespace telemetry_test;
using Upload = WorkerTest;

// Events are named "0" up to count-1, so the names at the ends of a list show which events were
// kept.
std::deque<Event> named_events(int count) {
    std::deque<Event> events;
    for (int i = 0; i < count; ++i) events.push_back({std::to_string(i)});
    return events;
}

TEST_F(Upload, SendsTheWholeListInOneExactPost) {
    auto worker = state();
    worker.pending = {{"a", 3.0, "s1", 5}, {"b", std::nan(""), "s1", 6}, {"c"}};
    flush_events(worker);
    EXPECT_TRUE(worker.pending.empty());
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/telemetry");
    EXPECT_EQ(requests[0].content_type, "application/json");
    // The body is the client fields followed by an events array in pending order, each event in
    // its writer form; the NaN duration is sent as null.
    EXPECT_EQ(requests[0].body, R"({"app":"tesmar","version":"0.6.0","installId":")" + worker.install_id +
                                    R"(","os":"linux","events":[{"e":"a","d":3.0,"s":"s1","t":5},)"
                                    R"({"e":"b","d":null,"s":"s1","t":6},{"e":"c"}]})");
}

// Names under "invalid" never resolve, so they are not looked up at all. A proxy on 127.0.0.1 stands
// in for the resolver: every request that would have gone out reaches it.
TEST_F(Upload, AnAddressUnderInvalidIsNeverAsked) {
    ScopedEnv proxy{"http_proxy", server_.base()};
    const struct {
        const char* url;
        bool asked;
    } cases[] = {
        {"http://api.quellwise.invalid/api/telemetry", false},
        {"http://API.Quellwise.INVALID./api/telemetry", false},
        {"http://invalid/api/telemetry", false},
        {"http://api.quellwise.example/api/telemetry", true},
        {"http://invalid.example/api/telemetry", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto worker = state();
        worker.url = c.url;
        worker.pending = named_events(3);
        const auto before = server_.requests().size();
        // flush_events returns whether the request went out. Names under invalid, in any case and
        // with a trailing dot, are neither asked nor emptied. invalid.example is an ordinary name.
        EXPECT_EQ(flush_events(worker), c.asked);
        EXPECT_EQ(server_.requests().size(), before + (c.asked ? 1 : 0));
        EXPECT_EQ(worker.pending.size(), c.asked ? 0u : 3u);
    }
}

// Every status from 200 to 299 empties the list; 300 and above keep all three events.
TEST_F(Upload, OnlyA2xxAnswerEmptiesTheList) {
    const struct {
        int status;
        bool delivered;
    } cases[] = {{200, true}, {201, true}, {204, true}, {299, true}, {300, false},
                 {400, false}, {404, false}, {500, false}, {503, false}};
    auto worker = state();
    for (const auto& c : cases) {
        server_.answer(c.status);
        worker.pending = named_events(3);
        flush_events(worker);
        EXPECT_EQ(worker.pending.size(), c.delivered ? 0u : 3u) << c.status;
    }
    // There is one request per case, so a refused upload is not repeated within the same call.
    EXPECT_EQ(server_.requests().size(), std::size(cases));
}

TEST_F(Upload, AFailedUploadKeepsTheNewest500InOrder) {
    server_.answer(500);
    auto worker = state();
    worker.pending = named_events(501);
    flush_events(worker);
    // With 501 events and a refusal, the oldest, "0", is dropped, leaving "1" to "500" in order.
    ASSERT_EQ(worker.pending.size(), 500u);
    EXPECT_EQ(worker.pending.front().e, "1");
    EXPECT_EQ(worker.pending.back().e, "500");
    // A second refusal with exactly 500 pending drops nothing more.
    flush_events(worker);
    EXPECT_EQ(worker.pending.size(), 500u);
    EXPECT_EQ(worker.pending.front().e, "1");
}

TEST_F(Upload, NoAnswerCountsAsARefusal) {
    // A closed port, an empty base and an out-of-range port all count as no answer, which trims
    // the list to 500 like a refusal.
    for (const std::string& base : {refused_base(), std::string(), std::string("http://127.0.0.1:99999")}) {
        ScopedEnv unreachable("QUELLWISE_API_BASE", base);
        auto worker = state();
        worker.pending = named_events(501);
        flush_events(worker);
        EXPECT_EQ(worker.pending.size(), 500u) << base;
    }
    // The server never answers, and the client time-out is set before the worker is built. The
    // time-out counts as a failure, and both events stay because they are under the limit.
    server_.answer(200, RecordingServer::Mode::Hang);
    timings_.client_timeout = 300ms;
    auto worker = state();
    worker.pending = named_events(2);
    flush_events(worker);
    EXPECT_EQ(worker.pending.size(), 2u);
}

// An empty list sends nothing. With analytics off, the pending events are kept untouched.
TEST_F(Upload, NothingToSendOrAnalyticsOffMakesNoRequest) {
    auto worker = state();
    flush_events(worker);
    worker.enabled = false;
    worker.pending = named_events(3);
    flush_events(worker);
    EXPECT_EQ(worker.pending.size(), 3u);
    EXPECT_TRUE(server_.requests().empty());
}

// A 2xx status is enough to empty the list, even though the body never ends.
TEST_F(Upload, AnEndlessAnswerBodyIsNeverRead) {
    server_.answer(200, RecordingServer::Mode::EndlessBody);
    timings_.client_timeout = 60s;
    auto worker = state();
    worker.pending = named_events(1);
    const auto before = Clock::now();
    flush_events(worker);
    EXPECT_TRUE(worker.pending.empty());
    // Reading the body would last until the 60-second time-out.
    EXPECT_LT(Clock::now() - before, 30s);
}

}  // namespace
}  // namespace telemetry
