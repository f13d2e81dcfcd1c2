#pragma once
// Known folders, mapped from the Windows ones. Every place that needs local application data
// reads it through local_app_data(), so the desktop program and the MCP server always agree.

#include <filesystem>
#include <optional>

namespace platform {

// $LOCALAPPDATA when set and not empty, else $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::filesystem::path> local_app_data();
// $APPDATA when set and not empty, else $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::filesystem::path> roaming_app_data();
// $XDG_CONFIG_HOME when set and not empty, else $HOME/.config.
std::optional<std::filesystem::path> config_home();
// The running program's own path (/proc/self/exe).
std::optional<std::filesystem::path> executable_path();

}  // namespace platform
