// The worker's loop, start and shutdown with scaled-down timings. The tests look at the order and
// content of the uploads, never at how long something took.

#include "telemetry/queue_file.hpp"
#include "worker_fixture.hpp"

namespace telemetry {
namespace {

using namespace telemetry_test;
using Worker = WorkerTest;

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Worker, FewerThanTwentyEventsWaitForTheWindow) {
    timings_.flush_interval = kShortWindow;
    start(true);
    send_events(0, 19);
    ASSERT_TRUE(server_.wait_for_requests(1));
    EXPECT_EQ(event_names(server_.requests()[0]), numbered("e", 0, 19));
    shut_down();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(event_names(requests[1]), std::vector<std::string>{"app_close"});
}

TEST_F(Worker, TheTwentiethEventGoesOutAtOnceWithTheNineteenBeforeIt) {
    start(true);
    send_events(0, 25);
    shut_down();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(event_names(requests[0]), numbered("e", 0, 20));
    EXPECT_EQ(event_names(requests[1]), numbered("e", 20, 25) + std::vector<std::string>{"app_close"});
}

TEST_F(Worker, MakesNoRequestWhileNothingIsPending) {
    timings_.flush_interval = kShortWindow;
    start(true);
    std::this_thread::sleep_for(4 * kShortWindow);
    EXPECT_TRUE(server_.requests().empty());
}

// While the service is down, the events that keep coming must not each start a new attempt: the
// next one waits for a new window, however many events are pending by then.
TEST_F(Worker, AfterAFailedBatchOfTwentyTheNextAttemptWaitsForTheWindow) {
    timings_.flush_interval = kShortWindow;
    server_.answer(500);
    start(true, events(0, 25));
    ASSERT_TRUE(server_.wait_for_requests(1));
    send_events(25, 60);
    ASSERT_TRUE(server_.wait_for_requests(2));
    const auto requests = server_.requests();
    EXPECT_EQ(event_names(requests[0]), numbered("e", 0, 20));
    EXPECT_EQ(event_names(requests[1]), numbered("e", 0, 60));
    // A success ends the pause: the 20th event after it goes out at once again.
    server_.answer(200);
    ASSERT_TRUE(server_.wait_for_requests(3));
    send_events(60, 80);
    ASSERT_TRUE(server_.wait_for_requests(4));
    EXPECT_EQ(event_names(server_.requests()[3]), numbered("e", 60, 80));
}

TEST_F(Worker, RetriesAFailedSmallBatchOnlyInTheNextWindow) {
    timings_.flush_interval = kShortWindow;
    server_.answer(500);
    start(true);
    send_events(0, 5);
    ASSERT_TRUE(server_.wait_for_requests(1));
    // Each of these wakes the worker; none may make it try the five again before the window ends.
    send_events(5, 15);
    ASSERT_TRUE(server_.wait_for_requests(2));
    EXPECT_EQ(event_names(server_.requests()[1]), numbered("e", 0, 15));
}

TEST_F(Worker, SwitchingOffSendsAnalyticsOffWithThePendingEventsThenForgetsEverything) {
    server_.answer(500);
    start(true);
    send_events(0, 7);
    send(SetEnabled{false});
    ASSERT_TRUE(server_.wait_for_requests(1));
    EXPECT_EQ(event_names(server_.requests()[0]), numbered("e", 0, 7) + std::vector<std::string>{"analytics_off"});

    // Saving the settings again with analytics off deletes both files again and records nothing.
    write_file(dir_ / "telemetry-queue.jsonl", "{\"e\":\"queued\"}\n");
    write_file(dir_ / "crash-pending.json", R"({"message":"m","location":"l","thread":"t","backtrace":"b"})");
    send(SetEnabled{false});
    send_events(7, 10);  // discarded, and never sent later
    server_.answer(200);
    send(SetEnabled{true});
    shut_down();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "crash-pending.json"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "telemetry-queue.jsonl"));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(event_names(requests[1]), (std::vector<std::string>{"analytics_on", "app_close"}));
}

TEST_F(Worker, SwitchingOffWithNothingPendingSendsAnalyticsOffAlone) {
    start(true);
    send(SetEnabled{false});
    shut_down();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(event_names(requests[0]), std::vector<std::string>{"analytics_off"});
}

TEST_F(Worker, SwitchingOnAfterAnOldWindowSendsAnalyticsOnAtOnce) {
    timings_.flush_interval = kShortWindow;
    start(false);
    send_events(0, 3);  // discarded
    std::this_thread::sleep_for(2 * kShortWindow);
    send(SetEnabled{true});
    ASSERT_TRUE(server_.wait_for_requests(1));
    EXPECT_EQ(event_names(server_.requests()[0]), std::vector<std::string>{"analytics_on"});
}

TEST_F(Worker, SwitchingOnInAYoungWindowWaitsForIt) {
    start(false);
    send(SetEnabled{true});
    send(SetEnabled{true});  // no change, nothing recorded
    shut_down();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(event_names(requests[0]), (std::vector<std::string>{"analytics_on", "app_close"}));
}

TEST_F(Worker, ShutdownUploadsTheRestWithAppCloseAndLeavesNoFile) {
    start(true, events(0, 3));
    shut_down();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(event_names(requests[0]), numbered("e", 0, 3) + std::vector<std::string>{"app_close"}) << requests[0].body;
    const auto close = nlohmann::ordered_json::parse(requests[0].body)["events"][3];
    EXPECT_EQ(close["s"], kSession);
    ASSERT_TRUE(close["d"].is_number_float());
    EXPECT_LE(close["t"].get<double>(), close["d"].get<double>());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "telemetry-queue.jsonl"));
}

TEST_F(Worker, ShutdownKeepsTheNewest500WhenTheLastUploadFails) {
    std::string lines;
    for (const auto& name : numbered("q", 0, 700)) lines += "{\"e\":\"" + name + "\"}\n";
    write_file(dir_ / "telemetry-queue.jsonl", lines);
    server_.answer(500);
    // Shutdown is waiting before the loop begins: no wake-up can upload the 700 first.
    start(true, {Shutdown{}});
    worker_.join();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(event_names(requests[0]), numbered("q", 0, 700) + std::vector<std::string>{"app_close"});
    std::deque<Event> kept;
    load_queue_file(dir_ / "telemetry-queue.jsonl", kept);
    ASSERT_EQ(kept.size(), 500u);
    EXPECT_EQ(kept.front().e, "q201");
    EXPECT_EQ(kept.back().e, "app_close");
}

// An upload waiting on a slow service gives way to the shutdown: the program ends 400 ms after
// asking, long before the client's time-out, so the carried queue, every event of the run and
// "app_close" must reach the queue file without waiting for the upload to time out.
TEST_F(Worker, ShutdownCutsShortAnUploadInFlightAndKeepsEveryEvent) {
    // Far beyond the wait for the file below.
    timings_.client_timeout = 3 * test_support::kHangLimit;
    write_file(dir_ / "telemetry-queue.jsonl", "{\"e\":\"q0\"}\n{\"e\":\"q1\"}\n");
    server_.answer(200, RecordingServer::Mode::Hang);
    start(true, events(0, 18));  // with the two carried events, the 18th starts an upload
    ASSERT_TRUE(server_.wait_for_requests(1));
    send_events(18, 25);
    send(Shutdown{});
    interrupt_->raise();

    std::deque<Event> kept;
    test_support::eventually([&] {
        kept.clear();
        load_queue_file(dir_ / "telemetry-queue.jsonl", kept);
        return kept.size() == 28;
    });
    std::vector<std::string> names;
    for (const auto& event : kept) names.push_back(event.e);
    EXPECT_EQ(names, (std::vector<std::string>{"q0", "q1"}) + numbered("e", 0, 25) + std::vector<std::string>{"app_close"});
    // The last upload, which the shutdown does not cut short, fails; the file stays.
    server_.answer(500);
    worker_.join();
    kept.clear();
    load_queue_file(dir_ / "telemetry-queue.jsonl", kept);
    EXPECT_EQ(kept.size(), 28u);
}

TEST_F(Worker, ShutdownWithAnalyticsOffSendsAndKeepsNothing) {
    start(false);
    send_events(0, 3);
    shut_down();
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "telemetry-queue.jsonl"));
}

TEST_F(Worker, ADroppedHandleEndsTheWorkerAsShutdownDoes) {
    start(true);
    send_events(0, 2);
    sender_.reset();
    worker_.join();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(event_names(requests[0]), (std::vector<std::string>{"e0", "e1", "app_close"}));
}

TEST_F(Worker, StartWithAnalyticsOnSendsTheCrashReportFirstThenTheQueuedEvents) {
    write_file(dir_ / "telemetry-queue.jsonl", "{\"e\":\"q0\"}\n{\"e\":\"q1\"}\n");
    write_file(dir_ / "crash-pending.json", R"({"message":"m","location":"l","thread":"t","backtrace":"b"})");
    start(true, events(0, 1));
    shut_down();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/crash");
    EXPECT_EQ(requests[1].path, "/api/telemetry");
    EXPECT_EQ(event_names(requests[1]), (std::vector<std::string>{"q0", "q1", "e0", "app_close"}));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "crash-pending.json"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "telemetry-queue.jsonl"));
}

TEST_F(Worker, StartWithAnalyticsOffDropsTheQueueUnreadAndLeavesTheCrashReport) {
    const std::string report = R"({"message":"m","location":"l","thread":"t","backtrace":"b"})";
    write_file(dir_ / "telemetry-queue.jsonl", "{\"e\":\"q0\"}\n");
    write_file(dir_ / "crash-pending.json", report);
    start(false);
    shut_down();
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "telemetry-queue.jsonl"));
    EXPECT_EQ(read_file(dir_ / "crash-pending.json"), report);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "telemetry-id"));
}

}  // namespace
}  // namespace telemetry
