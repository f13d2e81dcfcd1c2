// The download task that download_model starts, and its events.

#include "desktop/app_state.hpp"
#include "desktop/download.hpp"

namespace desktop {

std::string model_base_url(const shell::App& app) {
    if (const auto chosen = app.state().try_state<ModelHostOverride>()) return chosen->base_url;
    return TESMAR_MODEL_BASE_URL;
}

std::string download_progress_payload(std::uint64_t received, std::uint64_t total) {
    nlohmann::ordered_json payload;
    payload["received"] = received;
    payload["total"] = total;
    return payload.dump();
}

void emit_model_progress(shell::App& app, std::uint64_t received, std::uint64_t total) {
    app.emit("model:progress", download_progress_payload(received, total));
}

void emit_model_error(shell::App& app, const std::string& message) {
    nlohmann::ordered_json payload;
    payload["message"] = message;
    app.emit("model:error", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<common::Result<HeldPackFolder>> hold_models_dir(const shell::App& app) {
    auto dir = models_dir(app);
    if (!dir) return common::Result<HeldPackFolder>(std::move(dir).error());
    return hold_pack_folder(*dir);
}

namespace {

// Lets the folder go on return, before anyone hears that the download has ended.
common::Result<void> download_into(shell::App& app, const std::atomic<bool>& cancel,
                                   common::Result<HeldPackFolder> folder) {
    if (!folder) return std::move(folder).error();
    return download_pack({.base_url = model_base_url(app)}, *folder, cancel,
                         [&](std::uint64_t received, std::uint64_t total) {
                             emit_model_progress(app, received, total);
                         });
}

}  // namespace

void run_model_download(const shell::AppHandle& app, const CancelFlag& cancel, common::Result<HeldPackFolder> folder) {
    const auto downloaded = download_into(*app, *cancel, std::move(folder));
    const auto state = app->state().try_state<AppState>();
    // Emptied before the closing event, so a download_model sent in answer to it is accepted.
    if (state) state->download_cancel_flag.clear();
    if (!downloaded) {
        emit_model_error(*app, downloaded.error().joined());
        return;
    }
    // model:done goes first so that the reload's status events always follow it.
    app->emit("model:done", "{}");
    if (state) (void)state->jobs.send(ReloadJob{choose_model_dir(*app)});
}

}  // namespace desktop
