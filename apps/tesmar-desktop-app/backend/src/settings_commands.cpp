// The preference and onboarding commands.

#include "desktop/commands.hpp"
#include "telemetry/telemetry.hpp"

namespace desktop {

// A missing or unreadable settings file answers the defaults, never an error.
Answer get_settings(const CommandContext& context) { return settings_json(load_settings(*context.app)); }

Answer set_settings(const CommandContext& context) {
    auto settings = arg<AppSettings>(context, "settings");
    // A missing or malformed "settings" argument is refused before telemetry or the file is
    // touched.
    if (!settings) return std::move(settings).error();
    // Telemetry follows the new choice even when the file cannot be written.
    telemetry::apply_analytics_setting(context.state.telemetry, settings->analytics);
    if (auto saved = save_settings(*context.app, *settings); !saved) return std::move(saved).error();
    return null_answer();
}

Answer settings_opened(const CommandContext& context) {
    // Takes no arguments; it only counts one opening of the settings view.
    context.state.telemetry.track("settings_open");
    return null_answer();
}

// The answer is the bare JSON literal text true or false.
Answer onboarded(const CommandContext& context) { return std::string(is_onboarded(*context.app) ? "true" : "false"); }

Answer set_onboarded_command(const CommandContext& context) {
    auto on = arg<bool>(context, "on");
    if (!on) return std::move(on).error();
    // With false the marker is unlinked, and that branch always answers success.
    if (auto done = set_onboarded(*context.app, *on); !done) return std::move(done).error();
    return null_answer();
}

}  // namespace desktop
