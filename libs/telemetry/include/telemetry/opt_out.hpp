#pragma once
// Whether analytics is on: the user's setting, unless the marker file "no_analytics.txt" (beside
// the executable or in the data folder) or the registry policy "DisableAnalytics" under
// "Software\Quellwise" forces it off for the whole run.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "platform/registry.hpp"

namespace telemetry {

// Set at start-up when the marker file or the policy forces analytics off; never cleared.
extern std::atomic<bool> ANALYTICS_FORCED_OFF;
// The effective state, read by the crash hook at each failure.
extern std::atomic<bool> ANALYTICS_ENABLED;

struct RegistryValue {
    std::uint32_t value_type;
    std::vector<std::uint8_t> bytes;
};

// Where the forced opt-out is looked for; tests hand in their own folders and hives.
struct OptOutPlaces {
    std::optional<std::filesystem::path> executable_folder;
    platform::registry::Hive current_user;
    platform::registry::Hive local_machine;

    static OptOutPlaces of_this_machine();
};

// The marker beside the executable, the marker in `data_dir` (the bare name when it is empty),
// then the policy in HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE; the first that forces analytics off
// answers true.
bool analytics_forced_off(const std::filesystem::path& data_dir, const OptOutPlaces& places = OptOutPlaces::of_this_machine());

// "DisableAnalytics" of an open key, with the more-data retry; a failure is the registry's code.
std::variant<RegistryValue, platform::registry::Status> read_disable_analytics(const platform::registry::Key& key);

// Whether one registry value forces analytics off: a 4-byte number that is not 0, or a text that
// reads "1", "on", "yes" or "true" once cleaned.
bool registry_value_forces_off(const RegistryValue& value);

// On unless the setting is an explicit false or analytics is forced off.
bool effective_analytics(std::optional<bool> analytics);

}  // namespace telemetry
