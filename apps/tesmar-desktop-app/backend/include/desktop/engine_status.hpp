#pragma once
// What the job thread is doing with the engine ("loading", "ready", "working"), shared with
// get_status, and the engine load that announces itself through it.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "tesmar/engine.hpp"

namespace desktop {

inline constexpr const char* STATE_LOADING = "loading";
inline constexpr const char* STATE_READY = "ready";
inline constexpr const char* STATE_WORKING = "working";
inline constexpr const char* NOT_INSTALLED_MESSAGE = "Analysis engine not installed yet";

struct EngineStatus {
    std::string state = STATE_LOADING;
    std::optional<std::string> message;

    bool operator==(const EngineStatus&) const = default;
};

// The one status of a run: written by the job thread, read by get_status.
class SharedEngineStatus {
public:
    EngineStatus get() const;
    void replace(EngineStatus status);

private:
    mutable std::mutex mutex_;
    EngineStatus status_;
};

// {"state":"ready","message":null}
std::string serialize_status(const EngineStatus& status);

// Replaces the status, then emits tesmar:status (on every call, changed or not).
void set_status(shell::App& app, SharedEngineStatus& status, std::string state,
                std::optional<std::string> message = std::nullopt);

// "ready", with the not-installed message while no engine is loaded.
void set_ready(shell::App& app, SharedEngineStatus& status, bool engine_loaded);

// Opens an engine for a model folder: the ffmpeg tools, the model and the optional trust list.
// Why it failed is not shown anywhere, so a failure is just no engine.
using EngineLoader = std::function<std::optional<tesmar::Engine>(const std::filesystem::path& model_dir)>;
std::optional<tesmar::Engine> open_library_engine(const std::filesystem::path& model_dir);

// "loading", the load, then "ready" with the not-installed message when no engine came of it.
std::optional<tesmar::Engine> load_engine(shell::App& app, SharedEngineStatus& status,
                                          const std::filesystem::path& model_dir, const EngineLoader& loader);

}  // namespace desktop
