#pragma once
// Registration of the MCP server tesmar-mcp (shipped beside this program) with Claude Desktop, in
// the mcpServers object of its claude_desktop_config.json; everything else in that file is kept.

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace desktop {

inline constexpr const char* MCP_SERVER_PROGRAM = "tesmar-mcp";
inline constexpr const char* MCP_SERVER_KEY = "quellwise-tesmar";

// Where the commands look: this program's path and the roaming application data folder.
struct ClaudePlaces {
    std::optional<std::filesystem::path> executable;
    std::optional<std::filesystem::path> roaming;

    static ClaudePlaces of_this_process();
};

// The server program beside the executable, when it is a regular file.
std::optional<std::filesystem::path> mcp_server_exe(const ClaudePlaces& places);
// <roaming>/Claude/claude_desktop_config.json.
std::optional<std::filesystem::path> claude_config_path(const ClaudePlaces& places);

// {"exe":…,"claudeInstalled":…,"claudeConfigured":…,"snippet":…}
std::string mcp_info_json(const ClaudePlaces& places);
common::Result<void> add_claude_entry(const ClaudePlaces& places);
common::Result<void> remove_claude_entry(const ClaudePlaces& places);

}  // namespace desktop
