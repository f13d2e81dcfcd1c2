/*
 * Stores two optional boolean preferences, analytics and checkUpdates, as settings.json in the app
 * config folder, plus an "onboarded" marker file beside it. Loading never fails: an unreadable,
 * non-UTF-8, malformed or wrongly typed file yields default AppSettings. Saving creates the folder
 * and replaces the file atomically. settings_file_text is the indented on-disk form, and
 * settings_json is the compact form the get_settings command answers with. read_settings_value
 * holds the per-member type rules.
 */
#include "desktop/settings.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.hpp"
#include "common/json_describe.hpp"
#include "common/json_reader.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "platform/read_file.hpp"

namespace desktop {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* SETTINGS_FILE = "settings.json";
constexpr const char* MARKER_FILE = "onboarded";
constexpr const char* ANALYTICS_KEY = "analytics";
constexpr const char* CHECK_UPDATES_KEY = "checkUpdates";

// An unset value is written as JSON null, and optional_bool_member reads null back as unset, so
// all three states survive a save and load.
const char* optional_bool_text(const std::optional<bool>& value) {
    if (!value) return "null";
    return *value ? "true" : "false";
}

// One optional boolean member: true, false, null or missing.
common::Result<std::optional<bool>> optional_bool_member(const Json& object, const char* key) {
    // A missing member and an explicit null both mean unset; any other non-boolean type is an
    // error naming the expected type.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<bool>();
    if (!it->is_boolean()) return common::invalid_json_type(*it, "a boolean");
    return std::optional<bool>(it->get<bool>());
}

// Used as the keep_member filter in parse_settings, so only these two members are held from the
// file.
bool is_setting_key(std::string_view key) { return key == ANALYTICS_KEY || key == CHECK_UPDATES_KEY; }

common::Result<void> make_config_dir(const fs::path& dir) {
    std::error_code error;
    // create_directories reports no error when the folder already exists; a real failure is turned
    // into the OS error text.
    fs::create_directories(dir, error);
    if (error) return common::Error(common::os_error_text(error.value()));
    return {};
}

}  // namespace

std::optional<fs::path> settings_path(const shell::App& app) {
    auto dir = app.app_config_dir();
    if (!dir) return std::nullopt;
    return *dir / SETTINGS_FILE;
}

AppSettings parse_settings(std::string_view text) {
    // Other members are passed over without being held, so that no value there (a number too large for a
    // double, a lone surrogate) can cost the user the settings; a setting given twice is an error.
    common::JsonReadOptions options;
    options.reject_duplicate_keys = true;
    options.keep_member = is_setting_key;
    auto value = common::read_json(text, options);
    // Text that cannot be read as JSON, or JSON that is not an object, gives the defaults.
    if (!value || !value->is_object()) return {};
    auto settings = read_settings_value(*value);
    // One wrongly typed member drops both settings. For example, "analytics": "yes" resets
    // checkUpdates as well.
    return settings ? *settings : AppSettings{};
}

AppSettings load_settings(const shell::App& app) {
    const auto path = settings_path(app);
    // With no config folder there is nothing to read, so the defaults are returned.
    if (!path) return {};
    const auto text = platform::read_regular_file(*path);
    // A read failure or invalid UTF-8 also gives the defaults, before any JSON parsing.
    if (!text || !common::is_valid_utf8(*text)) return {};
    return parse_settings(*text);
}

common::Result<void> save_settings(const shell::App& app, const AppSettings& settings) {
    const auto path = settings_path(app);
    if (!path) return common::Error("cannot resolve the app config directory");
    // On the first save the config folder may not exist yet, so it is created before the write.
    if (auto made = make_config_dir(path->parent_path()); !made) return made;
    return common::write_file_atomically(*path, settings_file_text(settings));
}

std::string settings_file_text(const AppSettings& settings) {
    // Key order and layout are fixed, giving for example {\n  "analytics": true,\n
    // "checkUpdates": null\n}.
    return std::string("{\n  \"analytics\": ") + optional_bool_text(settings.analytics) +
           ",\n  \"checkUpdates\": " + optional_bool_text(settings.check_updates) + "\n}";
}

std::string settings_json(const AppSettings& settings) {
    return std::string("{\"analytics\":") + optional_bool_text(settings.analytics) +
           ",\"checkUpdates\":" + optional_bool_text(settings.check_updates) + "}";
}

common::Result<AppSettings> read_settings_value(const Json& value) {
    // The expected-type text "struct AppSettings" appears in the error the caller receives.
    if (!value.is_object()) return common::invalid_json_type(value, "struct AppSettings");
    auto analytics = optional_bool_member(value, ANALYTICS_KEY);
    if (!analytics) return std::move(analytics).error();
    auto check_updates = optional_bool_member(value, CHECK_UPDATES_KEY);
    if (!check_updates) return std::move(check_updates).error();
    return AppSettings{*analytics, *check_updates};
}

std::optional<fs::path> onboarded_marker_path(const shell::App& app) {
    auto dir = app.app_config_dir();
    if (!dir) return std::nullopt;
    return *dir / MARKER_FILE;
}

bool is_onboarded(const shell::App& app) {
    const auto marker = onboarded_marker_path(app);
    // With no config folder the user counts as onboarded.
    if (!marker) return true;
    struct stat info {};
    // lstat does not follow links, so any entry at that path counts as the marker, including a
    // folder or a dangling link.
    return ::lstat(marker->c_str(), &info) == 0;
}

common::Result<void> set_onboarded(const shell::App& app, bool on) {
    const auto marker = onboarded_marker_path(app);
    if (!marker) return common::Error("no config directory");
    if (!on) {
        // unlink, not remove: an empty folder of that name must stay.
        ::unlink(marker->c_str());
        return {};
    }
    if (auto made = make_config_dir(marker->parent_path()); !made) return made;
    // The contents are never read; is_onboarded looks only at whether the entry exists.
    return common::write_file_atomically(*marker, "1");
}

}  // namespace desktop
