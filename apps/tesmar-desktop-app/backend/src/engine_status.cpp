/*
 * Keeps the engine's state and optional message behind a mutex and announces each change to the
 * page as a "tesmar:status" event whose payload is {"state":...,"message":...}, with message null
 * when absent. load_engine drives the usual sequence: loading first, then the injected loader
 * runs, then ready, with NOT_INSTALLED_MESSAGE attached when no engine came back.
 */
#include "desktop/engine_status.hpp"

#include <utility>

#include "json_text.hpp"

namespace desktop {

// Returns a copy taken under the lock, so a caller never sees a status that replace is halfway
// through.
EngineStatus SharedEngineStatus::get() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void SharedEngineStatus::replace(EngineStatus status) {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
}

std::string serialize_status(const EngineStatus& status) {
    std::string out = "{\"state\":";
    append_json_string(out, status.state);
    out += ",\"message\":";
    append_optional_json_string(out, status.message);
    return out + "}";
}

// The payload is built before `next` is moved away, and the event goes out only after replace, so
// a get() made on hearing the event sees this status or a later one.
void set_status(shell::App& app, SharedEngineStatus& status, std::string state, std::optional<std::string> message) {
    EngineStatus next{std::move(state), std::move(message)};
    const std::string payload = serialize_status(next);
    status.replace(std::move(next));
    app.emit("tesmar:status", payload);
}

void set_ready(shell::App& app, SharedEngineStatus& status, bool engine_loaded) {
    if (engine_loaded) {
        set_status(app, status, STATE_READY);
    } else {
        set_status(app, status, STATE_READY, NOT_INSTALLED_MESSAGE);
    }
}

// Either failure, no ffmpeg tools found or no engine built, gives nullopt, and the cause is
// dropped.
std::optional<tesmar::Engine> open_library_engine(const std::filesystem::path& model_dir) {
    auto tools = tesmar::locate_ffmpeg(model_dir);
    if (!tools) return std::nullopt;
    auto engine = tesmar::build_engine(std::move(*tools), model_dir);
    if (!engine) return std::nullopt;
    return std::move(*engine);
}

std::optional<tesmar::Engine> load_engine(shell::App& app, SharedEngineStatus& status,
                                          const std::filesystem::path& model_dir, const EngineLoader& loader) {
    set_status(app, status, STATE_LOADING);
    std::optional<tesmar::Engine> engine = loader(model_dir);
    set_ready(app, status, engine.has_value());
    return engine;
}

}  // namespace desktop
