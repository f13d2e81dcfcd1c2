#pragma once
// Everything the shell is built from, fixed when the program is built: configuration, package
// information, window icon, access control and the page's assets.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/acl.hpp"
#include "shell/assets.hpp"

namespace shell {

// A Semantic Versioning 2.0.0 version.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release, build;

    // "major.minor.patch", then "-pre" and "+build" when present.
    std::string text() const;
};

// Throws std::invalid_argument for text that is not a version.
SemVer parse_semver(std::string_view text);

struct Url {
    std::string scheme, host;
    std::optional<std::uint16_t> port;
    std::string path;
};

// "scheme://host[:port]/path"; throws std::invalid_argument otherwise.
Url parse_url(std::string_view text);

struct LogicalSize {
    int width = 0, height = 0;
};

// One window of the configuration. The defaults are the shell's values for a setting left out.
struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";  // a document of the embedded assets
    std::string title;
    LogicalSize size{800, 600};
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> max_size;
    bool create = true, center = false, resizable = true, maximizable = true, minimizable = true, closable = true;
    bool maximized = false, fullscreen = false, visible = true, focus = true, decorations = true;
    bool always_on_top = false, skip_taskbar = false, content_protected = false;
    bool drag_drop_enabled = true, zoom_hotkeys_enabled = false, incognito = false;
};

struct SecurityConfig {
    std::optional<std::string> csp;
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
};

struct BuildConfig {
    Url dev_url;
    std::string frontend_dist;
};

struct BundleConfig {
    std::vector<std::string> icons;
    std::vector<std::string> external_bins;
};

struct Config {
    std::string product_name, version, identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildConfig build;
    BundleConfig bundle;
    nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors, description, crate_name;
};

// Straight-alpha RGBA rows, top to bottom, in read-only data.
struct Icon {
    std::span<const std::uint8_t> rgba;
    int width = 0, height = 0;
};

struct ApplicationContext {
    Config config;
    PackageInfo package;
    std::optional<Icon> app_icon;
    Icon default_window_icon;
    acl::ResolvedTable acl;
    EmbeddedAssetTable assets;
};

// Runs `body` on a thread with an 8 MiB stack and returns what it built. A thread that cannot
// start, or a body that throws, ends the process with one line on standard error and exit code 101.
ApplicationContext build_on_context_thread(const std::function<ApplicationContext()>& body);

}  // namespace shell
