/*
 * Finds the MCP server program next to the app's executable and Claude Desktop's config file under
 * roaming app data. It reports both as JSON and adds or removes this app's entry under
 * "mcpServers" in that config. The config is read as ordered JSON with number text kept, so a
 * write-back keeps other keys, their order and their numbers as they were. Every write goes
 * through write_file_atomically. Adding refuses a file that exists but is unreadable or not an
 * object rather than overwrite it, and removing leaves the file untouched when the entry is
 * absent.
 */
#include "desktop/mcp_setup.hpp"

#include <cerrno>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "common/utf8.hpp"
#include "desktop/commands.hpp"
#include "platform/known_folders.hpp"
#include "platform/read_file.hpp"

namespace desktop {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The refusal add gives both for a file it cannot read or parse and for a parsed document that is
// not an object.
const std::string NOT_AN_OBJECT = "claude_desktop_config.json is not a JSON object; not touching it";

// With the error_code overload, a path that cannot be checked counts as no folder instead of
// throwing.
bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

std::string path_text(const fs::path& path) { return common::utf8_lossy(path.native()); }

std::string pretty(const Json& document) { return common::write_json_pretty(document, 2); }

// The entry is {"command": "<exe path>"} with no arguments.
Json server_entry(const fs::path& exe) { return Json{{"command", path_text(exe)}}; }

// The document, or nothing when the file is missing, unreadable, not UTF-8 or not JSON. Its numbers
// keep their text, since the file is written back: one that no double can hold stays as it was.
std::optional<Json> parse_config(const std::string& text) {
    if (!common::is_valid_utf8(text)) return std::nullopt;
    auto document = common::read_json(text, {.keep_number_text = true});
    if (!document) return std::nullopt;
    return std::move(*document);
}

std::optional<Json> read_claude_config(const fs::path& path) {
    const auto text = platform::read_regular_file(path);
    if (!text) return std::nullopt;
    return parse_config(*text);
}

// For an add, a missing file starts from an empty object; one that exists but cannot be read or
// parsed is refused.
common::Result<Json> config_to_extend(const fs::path& path) {
    struct stat info {};
    // Only ENOENT counts as missing. Any other stat failure falls through to the read, which then
    // decides.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return Json::object();
    auto document = read_claude_config(path);
    if (!document) return common::Error(NOT_AN_OBJECT);
    return std::move(*document);
}

bool has_our_entry(const std::optional<Json>& document) {
    // A parsed document may be an array or a scalar, which never holds our entry.
    if (!document || !document->is_object()) return false;
    const auto servers = document->find("mcpServers");
    return servers != document->end() && servers->is_object() && servers->contains(MCP_SERVER_KEY);
}

// Removes `key`; the last entry moves into its place.
Json swap_removed(const Json& object, const std::string& key) {
    Json out = Json::object();
    // The caller must ensure `key` is present, so the object has at least one member. Example:
    // removing b from {a,b,c,d}: a is copied, d is written at b's turn, c is copied, and the loop
    // stops at d, giving {a,d,c}. A lone member gives {}.
    const auto last = std::prev(object.end());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it == last) break;
        if (it.key() == key) {
            out[last.key()] = last.value();
        } else {
            out[it.key()] = it.value();
        }
    }
    return out;
}

common::Result<void> write_config(const fs::path& path, const Json& document) {
    // The config is written indented by two spaces and replaced whole, so a failed write leaves
    // the old file.
    return common::write_file_atomically(path, pretty(document));
}

}  // namespace

ClaudePlaces ClaudePlaces::of_this_process() {
    return ClaudePlaces{platform::executable_path(), platform::roaming_app_data()};
}

// The path is given only when a regular file stands there; is_regular_file follows links, and an
// error counts as absent.
std::optional<fs::path> mcp_server_exe(const ClaudePlaces& places) {
    if (!places.executable) return std::nullopt;
    fs::path exe = places.executable->parent_path() / MCP_SERVER_PROGRAM;
    std::error_code error;
    if (!fs::is_regular_file(exe, error)) return std::nullopt;
    return exe;
}

std::optional<fs::path> claude_config_path(const ClaudePlaces& places) {
    if (!places.roaming) return std::nullopt;
    return *places.roaming / "Claude" / "claude_desktop_config.json";
}

std::string mcp_info_json(const ClaudePlaces& places) {
    const auto exe = mcp_server_exe(places);
    const auto config = claude_config_path(places);
    Json info = Json::object();
    info["exe"] = exe ? Json(path_text(*exe)) : Json();
    // Installation is judged only by whether the Claude folder exists.
    info["claudeInstalled"] = config && is_folder(config->parent_path());
    info["claudeConfigured"] = config && has_our_entry(read_claude_config(*config));
    // The snippet is the same mcpServers block that add writes, for pasting into another client by
    // hand. It is null when the program is missing.
    info["snippet"] = exe ? Json(pretty(Json{{"mcpServers", {{MCP_SERVER_KEY, server_entry(*exe)}}}})) : Json();
    return info.dump(-1, ' ', false, Json::error_handler_t::replace);
}

common::Result<void> add_claude_entry(const ClaudePlaces& places) {
    const auto exe = mcp_server_exe(places);
    if (!exe) return common::Error(std::string(MCP_SERVER_PROGRAM) + " was not found next to the app. Reinstalling fixes this.");
    const auto config = claude_config_path(places);
    if (!config) return common::Error("cannot resolve %APPDATA%");
    // Without the Claude folder the add refuses rather than creating it.
    if (!is_folder(config->parent_path())) {
        return common::Error(std::string("Claude Desktop does not seem to be installed (no Claude folder in AppData). "
                                         "Install it from ") +
                             CLAUDE_DOWNLOAD_URL + ", or use the config snippet with another MCP client.");
    }
    auto document = config_to_extend(*config);
    if (!document) return std::move(document).error();
    // config_to_extend can return a parsed array or scalar, which has no place for mcpServers.
    if (!document->is_object()) return common::Error(NOT_AN_OBJECT);
    // The mcpServers member is made an empty object explicitly; a missing key alone would fail the
    // is_object check below.
    if (!document->contains("mcpServers")) (*document)["mcpServers"] = Json::object();
    Json& servers = (*document)["mcpServers"];
    if (!servers.is_object()) return common::Error("the mcpServers entry in claude_desktop_config.json is not an object");
    // Any earlier entry under the same key is overwritten, so repeated adds leave one entry.
    servers[MCP_SERVER_KEY] = server_entry(*exe);
    return write_config(*config, *document);
}

common::Result<void> remove_claude_entry(const ClaudePlaces& places) {
    const auto config = claude_config_path(places);
    if (!config) return common::Error("cannot resolve %APPDATA%");
    auto document = read_claude_config(*config);
    // A missing or unparsable file, or one without our entry, needs nothing done and counts as
    // success.
    if (!has_our_entry(document)) return {};
    Json& servers = (*document)["mcpServers"];
    servers = swap_removed(servers, MCP_SERVER_KEY);
    return write_config(*config, *document);
}

// Each command resolves the places afresh from this process.
Answer mcp_info(const CommandContext&) { return mcp_info_json(ClaudePlaces::of_this_process()); }

Answer mcp_add_claude(const CommandContext&) {
    if (auto added = add_claude_entry(ClaudePlaces::of_this_process()); !added) return std::move(added).error();
    return null_answer();
}

Answer mcp_remove_claude(const CommandContext&) {
    if (auto removed = remove_claude_entry(ClaudePlaces::of_this_process()); !removed) return std::move(removed).error();
    return null_answer();
}

}  // namespace desktop
