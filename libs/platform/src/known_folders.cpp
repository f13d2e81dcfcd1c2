/*
 * Resolves per-user folders from the environment. LOCALAPPDATA and APPDATA take precedence, then
 * the XDG base folders, then paths under HOME; the running executable comes from /proc/self/exe.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace platform {

namespace {

// An environment variable as a folder; unset and empty are the same.
std::optional<std::filesystem::path> env_folder(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so HOME="" gives no folder rather than a relative path.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

// An XDG base folder: $xdg, else $HOME/home_relative.
std::optional<std::filesystem::path> xdg_folder(const char* xdg, std::string_view home_relative) {
    if (auto folder = env_folder(xdg)) return folder;
    if (auto home = env_folder("HOME")) return *home / home_relative;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
    if (auto folder = env_folder("LOCALAPPDATA")) return folder;
    // Example: with LOCALAPPDATA and XDG_DATA_HOME unset and HOME=/home/u, the result is
    // /home/u/.local/share.
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> roaming_app_data() {
    if (auto folder = env_folder("APPDATA")) return folder;
    return config_home();
}

std::optional<std::filesystem::path> config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the link cannot be read (no /proc, for one), nothing is returned.
    if (error) return std::nullopt;
    return path;
}

}  // namespace platform
