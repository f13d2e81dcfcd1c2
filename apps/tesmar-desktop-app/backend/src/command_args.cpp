// Argument conversion for the command handlers, with the shell's argument error texts.

#include "common/json_describe.hpp"
#include "desktop/commands.hpp"
#include "tesmar/report_json.hpp"

namespace desktop {
using Json = nlohmann::ordered_json;

namespace {

// Every conversion failure ends up here, so the page always sees one prefix: for example, key
// "path" of analyze_file gives "invalid args `path` for command `analyze_file`: " followed by the
// reason.
common::Error argument_error(const CommandContext& context, std::string_view key, const std::string& reason) {
    return common::Error("invalid args `" + std::string(key) + "` for command `" + std::string(context.name) +
                         "`: " + reason);
}

// The value under `key`, converted by `convert`, or the argument error.
template <class T, class Convert>
common::Result<T> convert_arg(const CommandContext& context, std::string_view key, Convert convert) {
    // A key that is present with a null value counts as present and is left to the converter to
    // accept or reject.
    const auto it = context.args.find(std::string(key));
    if (it == context.args.end()) {
        // The reason repeats the command and the key, so the full text reads "invalid args `path`
        // for command `analyze_file`: command analyze_file missing required key path".
        return argument_error(context, key,
                              "command " + std::string(context.name) + " missing required key " + std::string(key));
    }
    common::Result<T> value = convert(*it);
    // The converter's error chain is joined into one reason before the prefix is added.
    if (!value) return argument_error(context, key, value.error().joined());
    return value;
}

// Shared by the string argument and by each item of the string list.
common::Result<std::string> string_value(const Json& value) {
    if (!value.is_string()) return common::invalid_json_type(value, "a string");
    return value.get<std::string>();
}

}  // namespace

template <>
common::Result<std::string> arg(const CommandContext& context, std::string_view key) {
    return convert_arg<std::string>(context, key, string_value);
}

template <>
common::Result<bool> arg(const CommandContext& context, std::string_view key) {
    return convert_arg<bool>(context, key, [](const Json& value) -> common::Result<bool> {
        if (!value.is_boolean()) return common::invalid_json_type(value, "a boolean");
        return value.get<bool>();
    });
}

template <>
common::Result<std::vector<std::string>> arg(const CommandContext& context, std::string_view key) {
    return convert_arg<std::vector<std::string>>(
        context, key, [](const Json& value) -> common::Result<std::vector<std::string>> {
            // Only a JSON array passes; an object or a single string is refused with the "a
            // sequence" type text.
            if (!value.is_array()) return common::invalid_json_type(value, "a sequence");
            std::vector<std::string> items;
            // Stops at the first item that is not a string. An empty array gives an empty list,
            // which batch_run then refuses itself.
            for (const Json& item : value) {
                auto text = string_value(item);
                if (!text) return std::move(text).error();
                items.push_back(std::move(*text));
            }
            return items;
        });
}

template <>
common::Result<tesmar::Report> arg(const CommandContext& context, std::string_view key) {
    // The report reader's own error texts become the reason after the prefix.
    return convert_arg<tesmar::Report>(context, key, tesmar::read_report);
}

template <>
common::Result<AppSettings> arg(const CommandContext& context, std::string_view key) {
    // Each of the two settings keys may be true, false or null, as read_settings_value enforces.
    return convert_arg<AppSettings>(context, key, read_settings_value);
}

}  // namespace desktop
