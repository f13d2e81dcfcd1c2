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
    // Testing and filling the slot under one hold of its lock: two calls never both start.
    const CancelFlag cancel = context.state.download_cancel_flag.occupy_if_empty();
    if (!cancel) {
        reply.reject("a download is already in progress");
        return;
    }
    context.state.telemetry.track("model_download");
    // Answered before the task starts, so the page hears of the start before any event of the task.
    reply.resolve("null");
    try {
        std::thread([app = context.app, cancel] {
            telemetry::set_thread_name("model download");
            run_model_download(app, cancel);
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
