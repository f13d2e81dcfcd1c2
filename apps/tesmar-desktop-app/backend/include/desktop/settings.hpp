#pragma once
// settings.json (the two user preferences) and the onboarding marker, both in the application's
// configuration folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "shell/app.hpp"

namespace desktop {

// Absent means on: only an explicit false turns a preference off.
struct AppSettings {
    std::optional<bool> analytics;
    std::optional<bool> check_updates;

    bool operator==(const AppSettings&) const = default;
};

std::optional<std::filesystem::path> settings_path(const shell::App& app);
// Never fails: a missing, unreadable or invalid file reads as all absent.
AppSettings load_settings(const shell::App& app);
AppSettings parse_settings(std::string_view text);
// Errors: "cannot resolve the app config directory" or the system's text.
common::Result<void> save_settings(const shell::App& app, const AppSettings& settings);

// The file's text: two-space indent, both keys, no final newline.
std::string settings_file_text(const AppSettings& settings);
// {"analytics":…,"checkUpdates":…}
std::string settings_json(const AppSettings& settings);
// The `settings` argument of set_settings: an object whose two keys are true, false or null.
common::Result<AppSettings> read_settings_value(const nlohmann::ordered_json& value);

std::optional<std::filesystem::path> onboarded_marker_path(const shell::App& app);
// True when any entry of that name exists, and when the folder cannot be resolved.
bool is_onboarded(const shell::App& app);
// Writes the one-byte marker, or removes it (ignoring every error).
common::Result<void> set_onboarded(const shell::App& app, bool on);

}  // namespace desktop
