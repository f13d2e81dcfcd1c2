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

Answer download_model(const CommandContext& context) {
    // Testing and filling the slot under one hold of its lock: two calls never both start.
    const CancelFlag cancel = context.state.download_cancel_flag.occupy_if_empty();
    if (!cancel) return common::Error("a download is already in progress");
    context.state.telemetry.track("model_download");
    try {
        std::thread([app = context.app, cancel] {
            telemetry::set_thread_name("model download");
            run_model_download(app, cancel);
        }).detach();
    } catch (const std::system_error& error) {
        context.state.download_cancel_flag.clear();
        return common::Error(error.what());
    }
    return null_answer();
}

Answer cancel_download(const CommandContext& context) {
    context.state.download_cancel_flag.set();
    return null_answer();
}

}  // namespace desktop
