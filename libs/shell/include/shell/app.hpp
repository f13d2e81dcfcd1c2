#pragma once
// What the desktop back end sees of the web-view shell, without GTK: events to the page, the
// application's folders, the opener, the managed-state store and the answers to page commands.
// libs/shell implements it over GTK and WebKitGTK; tests implement it in memory.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace shell {

// The answer to one page command: a JSON value, or an error text shown to the user unchanged.
// Copies share one answer; the first resolve or reject wins and later ones are ignored, so a
// handler may hand it to another thread and answer from there.
class Reply {
public:
    using Sink = std::function<void(bool ok, std::string text)>;  // text: JSON value or error text

    explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

    void resolve(std::string json_value) const { answer(true, std::move(json_value)); }
    void reject(std::string error_text) const { answer(false, std::move(error_text)); }
    bool answered() const {
        std::lock_guard lock(state_->mutex);
        return !state_->sink;
    }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        std::mutex mutex;
        Sink sink;  // empty once answered
    };

    void answer(bool ok, std::string text) const {
        Sink sink;
        {
            std::lock_guard lock(state_->mutex);
            sink = std::move(state_->sink);
            state_->sink = nullptr;
        }
        if (sink) sink(ok, std::move(text));
    }

    std::shared_ptr<State> state_;
};

// One command from the page: its bare name, its argument object and where the answer goes.
struct Invocation {
    std::string name;
    nlohmann::ordered_json args;  // always an object; {} when the page sent none
    Reply reply;
};

// Values handed to the shell once and reached by type from every handler afterwards.
class StateStore {
public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        values_.emplace(std::type_index(typeid(T)), std::move(value));
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class App {
public:
    virtual ~App() = default;

    // Sends an event with its JSON payload text to the page. Callable from any thread; events
    // reach the page in the order they were emitted.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // The roaming (configuration) and local data folders joined with the application identifier;
    // absent when the known folder cannot be resolved.
    virtual std::optional<std::filesystem::path> app_config_dir() const = 0;
    virtual std::optional<std::filesystem::path> app_local_data_dir() const = 0;

    // Opens an address in the default browser / shows a file in the file manager; the error is
    // the text to show.
    virtual common::Result<void> open_url(const std::string& url) = 0;
    virtual common::Result<void> reveal(const std::filesystem::path& path) = 0;

    // The package version text ("0.6.0").
    virtual std::string package_version() const = 0;

    StateStore& state() { return state_; }
    const StateStore& state() const { return state_; }

private:
    StateStore state_;
};

// The handle every thread keeps; the application outlives them all.
using AppHandle = std::shared_ptr<App>;

}  // namespace shell
