#pragma once
// Where the desktop program installs the model pack, built in one place so that the desktop
// program and the MCP server always name the same folder.

#include <filesystem>
#include <string_view>

namespace tesmar {

// The desktop program's application identifier, which names its data folders.
inline constexpr std::string_view APP_IDENTIFIER = "com.quellwise.tesmar";

// A known folder (local or roaming application data) joined with the application identifier.
std::filesystem::path app_folder_in(const std::filesystem::path& known_folder);

// The model pack folder inside the application's local data folder: <that>/models/tesmar.
std::filesystem::path model_pack_folder(const std::filesystem::path& app_local_data_dir);

}  // namespace tesmar
