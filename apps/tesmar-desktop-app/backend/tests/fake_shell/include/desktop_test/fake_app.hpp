#pragma once
// An in-memory shell for tests: records every event and opener call, answers the folders it was
// given, and lets a test wait for an event.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace desktop_test {

struct RecordedEvent {
    std::string name;
    std::string payload;

    bool operator==(const RecordedEvent&) const = default;
};

struct Folders {
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> local_data;

    // The folders this process's environment names (roaming and local application data joined with
    // the application identifier), as the real shell resolves them.
    static Folders of_environment();
};

class FakeApp : public shell::App {
public:
    explicit FakeApp(Folders folders);
    static std::shared_ptr<FakeApp> create(Folders folders) { return std::make_shared<FakeApp>(std::move(folders)); }

    void emit(std::string_view event, std::string payload_json) override;
    std::optional<std::filesystem::path> app_config_dir() const override { return folders_.config; }
    std::optional<std::filesystem::path> app_local_data_dir() const override { return folders_.local_data; }
    common::Result<void> open_url(const std::string& url) override;
    common::Result<void> reveal(const std::filesystem::path& path) override;
    std::string package_version() const override { return "0.6.0"; }

    // Called for every event and opener call, in order, under the recording lock. Opener calls are
    // recorded as the events harness:open_url and harness:reveal with the target as a JSON string.
    void set_listener(std::function<void(const RecordedEvent&)> listener);
    // The opener fails with this text from now on (nothing: it succeeds).
    void set_opener_error(std::optional<std::string> text);

    std::vector<RecordedEvent> events() const;
    // Waits until `done` holds for the events so far; false after the time-out.
    bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Waits for `count` events named `name`.
    bool wait_for_event(std::string_view name, std::size_t count = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    common::Result<void> record_opener(std::string name, std::string target);
    void record(RecordedEvent event);

    Folders folders_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::function<void(const RecordedEvent&)> listener_;
    std::optional<std::string> opener_error_;
};

}  // namespace desktop_test
