// The engine model commands.

#include <system_error>
#include <thread>

#include "desktop/commands.hpp"
#include "desktop/download.hpp"
#include "desktop/models.hpp"
#include "telemetry/thread_name.hpp"

namespace desktop {

Answer model_status(const CommandContext& context) {
    auto status = model_status_of(model_status_inputs(*context.app));
    if (!status) return std::move(status).error();
    return serialize_model_status(*status);
}

void download_model(const CommandContext& context, const shell::Reply& reply) {
    const std::string busy = "a download is already in progress";
    // Testing and filling the slot under one hold of its lock: two calls never both start.
    const CancelFlag cancel = context.state.download_cancel_flag.occupy_if_empty();
    if (!cancel) {
        reply.reject(busy);
        return;
    }
    // A download of another window, even of another process, holds the folder for its whole run.
    auto folder = hold_models_dir(*context.app);
    if (!folder) {
        context.state.download_cancel_flag.clear();
        reply.reject(busy);
        return;
    }
    context.state.telemetry.track("model_download");
    // Answered before the task starts, so the page hears of the start before any event of the task.
    reply.resolve("null");
    try {
        std::thread([app = context.app, cancel, folder = std::move(*folder)]() mutable {
            telemetry::set_thread_name("model download");
            run_model_download(app, cancel, std::move(folder));
        }).detach();
    } catch (const std::system_error& error) {
        context.state.download_cancel_flag.clear();
        emit_model_error(*context.app, error.what());
    }
}

Answer cancel_download(const CommandContext& context) {
    context.state.download_cancel_flag.set();
    return null_answer();
}

}  // namespace desktop
