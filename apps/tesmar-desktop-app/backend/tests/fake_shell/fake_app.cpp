/*
 * FakeApp stands in for the shell in memory. emit and the two openers all go through record, which
 * calls the listener and appends to the event list under one mutex, then wakes any waiter.
 * wait_for checks its predicate against that list on each wake until it holds or the time-out
 * passes.
 */
#include "desktop_test/fake_app.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/known_folders.hpp"
#include "tesmar/model_folders.hpp"

namespace desktop_test {

Folders Folders::of_environment() {
    Folders folders;
    // A folder stays empty when the platform names no base for it.
    if (auto roaming = platform::roaming_app_data()) folders.config = tesmar::app_folder_in(*roaming);
    if (auto local = platform::local_app_data()) folders.local_data = tesmar::app_folder_in(*local);
    return folders;
}

FakeApp::FakeApp(Folders folders) : folders_(std::move(folders)) {}

void FakeApp::emit(std::string_view event, std::string payload_json) {
    record(RecordedEvent{std::string(event), std::move(payload_json)});
}

common::Result<void> FakeApp::open_url(const std::string& url) { return record_opener("harness:open_url", url); }

common::Result<void> FakeApp::reveal(const std::filesystem::path& path) {
    return record_opener("harness:reveal", path.string());
}

common::Result<void> FakeApp::record_opener(std::string name, std::string target) {
    std::optional<std::string> error;
    {
        std::lock_guard lock(mutex_);
        // The error is copied under the lock and used outside it. While an error is set, the
        // opener records nothing.
        error = opener_error_;
    }
    if (error) return common::Error(*error);
    // The target is stored as a JSON string, so a target `a b` becomes `"a b"`. Invalid UTF-8 is
    // replaced rather than thrown.
    record(RecordedEvent{std::move(name), nlohmann::json(target).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    return {};
}

void FakeApp::record(RecordedEvent event) {
    {
        std::lock_guard lock(mutex_);
        // The listener runs under the non-recursive lock, before the append, so it must not call
        // back into this object.
        if (listener_) listener_(event);
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

void FakeApp::set_listener(std::function<void(const RecordedEvent&)> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void FakeApp::set_opener_error(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    opener_error_ = std::move(text);
}

std::vector<RecordedEvent> FakeApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool FakeApp::wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked before any sleep, so a condition that already holds returns true at
    // once.
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

bool FakeApp::wait_for_event(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
    return wait_for(
        [&](const std::vector<RecordedEvent>& events) {
            // This counts every matching event so far, not only new ones.
            return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const RecordedEvent& e) {
                       return e.name == name;
                   })) >= count;
        },
        timeout);
}

}  // namespace desktop_test
