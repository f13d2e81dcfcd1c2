#pragma once
// The update check: the maker's web service tells the newest and the oldest supported version,
// and the page may open the download page it names.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "shell/app.hpp"

namespace desktop {

// major, minor, patch; compared in that order.
using Version = std::array<std::uint64_t, 3>;

// Three pieces split at ".", each an optional "+" and one or more ASCII digits fitting 64 bits,
// after Unicode white space is trimmed at both ends; anything else is no version.
std::optional<Version> parse_version(std::string_view text);

// What the update endpoint answers; absent and null members alike are nothing.
struct UpdateManifest {
    std::optional<std::string> latest;
    std::optional<std::string> url;
    std::optional<std::string> notes;
    std::optional<std::string> min_supported;

    bool operator==(const UpdateManifest&) const = default;
};

// One JSON value: an object (other members ignored, none of the four twice, each a string or
// null) or an array of exactly those four in that order.
common::Result<UpdateManifest> read_update_manifest(std::string_view body);

// {"latest","url","notes","updateAvailable","updateRequired"} for the running version's text.
std::string update_info_json(const UpdateManifest& manifest, std::string_view current_version);

// What one check may take of a service that misbehaves: the page asks at every start, and a
// reply without end must neither fill the memory nor hold a thread for ever.
struct UpdateCheckLimits {
    std::size_t max_body = 1024 * 1024;
    std::chrono::milliseconds time_limit = std::chrono::seconds(30);  // for the whole exchange
};

// GET <base>/api/updates/tesmar?platform=windows, read as a manifest: the UpdateInfo text, or the
// error text the page shows.
common::Result<std::string> check_updates_at(const std::string& base, std::string_view current_version,
                                             const UpdateCheckLimits& limits = {});

// Hands an "https://" address to the browser; refuses every other.
common::Result<void> open_update_url(shell::App& app, const std::string& url);

}  // namespace desktop
