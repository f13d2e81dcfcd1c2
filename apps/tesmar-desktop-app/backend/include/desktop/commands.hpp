#pragma once
// The page's program commands: one table row per command, the argument readers the handlers share,
// and the answers (a JSON value's text, or an error text shown to the user unchanged).

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "desktop/app_state.hpp"
#include "desktop/settings.hpp"
#include "shell/app.hpp"
#include "tesmar/report.hpp"

namespace desktop {

struct CommandContext {
    const shell::AppHandle& app;
    AppState& state;
    std::string_view name;
    const nlohmann::ordered_json& args;
};

// A JSON value's text, or the error text.
using Answer = common::Result<std::string>;
inline Answer null_answer() { return std::string("null"); }

// Answers through the reply, now or later from another thread.
using CommandHandler = std::function<void(const CommandContext&, const shell::Reply&)>;
struct Command {
    std::string_view name;
    CommandHandler handler;
};

// Runs a handler to completion and answers with its result.
CommandHandler sync(Answer (*handler)(const CommandContext&));

std::span<const Command> command_table();

// One argument of a command, converted; a missing key or a value of the wrong type gives
// "invalid args `key` for command `name`: reason".
template <class T>
common::Result<T> arg(const CommandContext& context, std::string_view key);
template <>
common::Result<std::string> arg(const CommandContext& context, std::string_view key);
template <>
common::Result<bool> arg(const CommandContext& context, std::string_view key);
template <>
common::Result<std::vector<std::string>> arg(const CommandContext& context, std::string_view key);
template <>
common::Result<tesmar::Report> arg(const CommandContext& context, std::string_view key);
template <>
common::Result<AppSettings> arg(const CommandContext& context, std::string_view key);

// The handlers, by concern.
Answer get_status(const CommandContext& context);
Answer analyze_file(const CommandContext& context);
Answer cancel_analysis(const CommandContext& context);
Answer batch_run(const CommandContext& context);
Answer batch_cancel(const CommandContext& context);
Answer reveal_path(const CommandContext& context);
Answer export_report(const CommandContext& context);
Answer model_status(const CommandContext& context);
void download_model(const CommandContext& context, const shell::Reply& reply);
Answer cancel_download(const CommandContext& context);
void check_updates(const CommandContext& context, const shell::Reply& reply);
Answer open_update_url_command(const CommandContext& context);
Answer get_settings(const CommandContext& context);
Answer set_settings(const CommandContext& context);
Answer settings_opened(const CommandContext& context);
Answer onboarded(const CommandContext& context);
Answer set_onboarded_command(const CommandContext& context);
Answer mcp_info(const CommandContext& context);
Answer mcp_add_claude(const CommandContext& context);
Answer mcp_remove_claude(const CommandContext& context);

}  // namespace desktop
