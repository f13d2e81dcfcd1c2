// The command table and the dispatcher the shell calls for every program command.

#include <algorithm>
#include <array>
#include <exception>

#include "desktop/backend.hpp"
#include "desktop/commands.hpp"

namespace desktop {

// Calls the handler on the invoking thread, then answers once: it resolves with the JSON text or
// rejects with the joined error text.
CommandHandler sync(Answer (*handler)(const CommandContext&)) {
    return [handler](const CommandContext& context, const shell::Reply& reply) {
        Answer answer = handler(context);
        if (answer) {
            reply.resolve(std::move(*answer));
        } else {
            reply.reject(answer.error().joined());
        }
    };
}

std::span<const Command> command_table() {
    // The table is built once, on the first call, so the returned span stays valid for the whole
    // run. download_model and check_updates are not wrapped in sync because they answer later
    // through the reply themselves.
    static const std::array commands{
        Command{"get_status", sync(get_status)},
        Command{"get_settings", sync(get_settings)},
        Command{"set_settings", sync(set_settings)},
        Command{"settings_opened", sync(settings_opened)},
        Command{"onboarded", sync(onboarded)},
        Command{"set_onboarded", sync(set_onboarded_command)},
        Command{"model_status", sync(model_status)},
        Command{"download_model", download_model},
        Command{"cancel_download", sync(cancel_download)},
        Command{"check_updates", check_updates},
        Command{"open_update_url", sync(open_update_url_command)},
        Command{"analyze_file", sync(analyze_file)},
        Command{"cancel_analysis", sync(cancel_analysis)},
        Command{"batch_run", sync(batch_run)},
        Command{"batch_cancel", sync(batch_cancel)},
        Command{"export_report", sync(export_report)},
        Command{"reveal_path", sync(reveal_path)},
        Command{"mcp_info", sync(mcp_info)},
        Command{"mcp_add_claude", sync(mcp_add_claude)},
        Command{"mcp_remove_claude", sync(mcp_remove_claude)},
    };
    return commands;
}

// The status is copied under its lock and the copy is serialized, so the job thread is never
// blocked while the text is built.
Answer get_status(const CommandContext& context) { return serialize_status(context.state.engine_status->get()); }

bool invoke_handler(const shell::AppHandle& app, shell::Invocation invocation) {
    const auto table = command_table();
    // This is a linear search for an exact name over twenty rows. If a name appeared twice, the
    // first row would win.
    const auto command = std::find_if(table.begin(), table.end(),
                                      [&](const Command& row) { return row.name == invocation.name; });
    // An unknown name returns false so that the shell answers "not found". Every known name
    // returns true, whatever the outcome.
    if (command == table.end()) return false;
    // AppState is registered only at the end of set-up, so a command that arrives earlier is
    // rejected here instead of being run.
    const auto state = app->state().try_state<AppState>();
    if (!state) {
        invocation.reply.reject("state not managed for command `" + invocation.name + "`");
        return true;
    }
    // The context refers into the local invocation, so a handler that answers later must copy what
    // it needs before it returns.
    const CommandContext context{app, *state, invocation.name, invocation.args};
    try {
        command->handler(context, invocation.reply);
    } catch (const std::exception& failure) {
        // Nothing may escape into the shell's event loop; the page gets the text instead.
        invocation.reply.reject(failure.what());
    }
    return true;
}

}  // namespace desktop
