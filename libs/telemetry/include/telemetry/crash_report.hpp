#pragma once
// The crash report "crash-pending.json": one compact JSON object
// {"message","location","thread","backtrace"} with the user's home folder and user name taken out.
// The hook that writes it: telemetry/crash_hook.hpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace telemetry {

inline constexpr std::size_t MESSAGE_LIMIT = 2000;    // bytes of a report's message
inline constexpr std::size_t BACKTRACE_LIMIT = 8000;  // bytes of a report's backtrace

struct CrashReport {
    std::string message;
    std::string location;
    std::string thread;
    std::string backtrace;

    bool operator==(const CrashReport&) const = default;
};

// An object with the four members as strings (any order, other members skipped, none of the four
// twice) or an array of exactly four strings; anything else is nothing.
std::optional<CrashReport> parse_crash_report(std::string_view text);

// Replaces the home folder (USERPROFILE, HOME; longer than 3 bytes; also with "/" for "\") by "~",
// then the user name (USERNAME, USER; longer than 2 bytes) between two "\" or two "/" by "~".
std::string scrub_user_paths(std::string_view text);

}  // namespace telemetry
