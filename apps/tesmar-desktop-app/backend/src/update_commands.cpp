// The update commands: the check runs on its own thread and answers from there.

#include <system_error>
#include <thread>

#include "desktop/commands.hpp"
#include "desktop/updates.hpp"
#include "telemetry/api_base.hpp"
#include "telemetry/thread_name.hpp"

namespace desktop {

void check_updates(const CommandContext& context, const shell::Reply& reply) {
    // The environment is read here, on the thread that handles commands.
    std::string base = telemetry::api_base();
    std::string version = context.app->package_version();
    try {
        std::thread([reply, base = std::move(base), version = std::move(version)] {
            telemetry::set_thread_name("update check");
            auto info = check_updates_at(base, version);
            if (info) {
                reply.resolve(std::move(*info));
            } else {
                reply.reject(info.error().joined());
            }
        }).detach();
    } catch (const std::system_error& error) {
        reply.reject(error.what());
    }
}

Answer open_update_url_command(const CommandContext& context) {
    auto url = arg<std::string>(context, "url");
    if (!url) return std::move(url).error();
    if (auto opened = open_update_url(*context.app, *url); !opened) return std::move(opened).error();
    return null_answer();
}

}  // namespace desktop
