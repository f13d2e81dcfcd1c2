#pragma once
// A worker on a thread of the test, with scaled-down timings, talking to a recording server.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recording_server.hpp"
#include "telemetry/worker.hpp"
#include "test_files.hpp"
#include "test_support/temp_dir.hpp"

namespace telemetry_test {

using namespace std::chrono_literals;

inline constexpr const char* kSession = "0123456789abcdef";

// The "e" of every event in an upload body.
inline std::vector<std::string> event_names(const RecordedRequest& request) {
    std::vector<std::string> names;
    const auto body = nlohmann::ordered_json::parse(request.body);
    for (const auto& event : body.at("events")) names.push_back(event.at("e"));
    return names;
}

inline std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i < to; ++i) names.push_back(prefix + std::to_string(i));
    return names;
}

class WorkerTest : public ::testing::Test {
protected:
    WorkerTest() { telemetry::init_http_once(); }
    ~WorkerTest() override {
        if (worker_.joinable()) shut_down();
    }

    telemetry::TelemetryWorkerState state(bool enabled = true) {
        auto built = telemetry::build_worker_state(dir_.path(), "tesmar", "0.6.0", enabled, kSession,
                                                   telemetry::Clock::now(), timings_);
        EXPECT_TRUE(built);
        return std::move(*built);
    }

    // `queued` waits in the channel before the worker starts, as "app_open" does in the program.
    void start(bool enabled, std::vector<telemetry::TelemetryMessage> queued = {}) {
        auto [sender, receiver] = telemetry::Channel<telemetry::TelemetryMessage>::create();
        sender_ = std::move(sender);
        for (auto& message : queued) send(std::move(message));
        worker_ = std::thread([this, enabled, receiver = std::move(receiver)]() mutable {
            telemetry::telemetry_worker(std::move(receiver), dir_.path(), "tesmar", "0.6.0", enabled, kSession, start_,
                                        timings_, interrupt_);
        });
    }

    template <class Message>
    void send(Message message) {
        sender_->send(telemetry::TelemetryMessage(std::move(message)));
    }

    static std::vector<telemetry::TelemetryMessage> events(int from, int to) {
        std::vector<telemetry::TelemetryMessage> messages;
        for (const auto& name : numbered("e", from, to)) messages.emplace_back(telemetry::Event{name, std::nullopt, kSession, 0});
        return messages;
    }

    void send_events(int from, int to) {
        for (auto& message : events(from, to)) send(std::move(message));
    }

    // Shutdown, then wait for the worker's end.
    void shut_down() {
        send(telemetry::Shutdown{});
        worker_.join();
    }

    test_support::TempDir dir_;
    RecordingServer server_;
    ScopedEnv base_{"QUELLWISE_API_BASE", server_.base()};
    // A window far longer than any test, so that only the tests about it ever see it end.
    telemetry::WorkerTimings timings_{20ms, 60s, 5000ms, 5000ms};
    static constexpr auto kShortWindow = 300ms;
    telemetry::Clock::time_point start_ = telemetry::Clock::now();
    // Raised by the program's shutdown (TelemetryHandle::send_shutdown).
    std::shared_ptr<telemetry::UploadInterrupt> interrupt_ = telemetry::UploadInterrupt::create();
    std::optional<telemetry::WorkerSender> sender_;
    std::thread worker_;
};

}  // namespace telemetry_test
