#pragma once
// One usage event, its compact JSON form and the strict reader of that form.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace telemetry {

using Clock = std::chrono::steady_clock;

struct Event {
    std::string e;                      // event name
    std::optional<double> d = {};       // value
    std::optional<std::string> s = {};  // session identifier
    std::optional<std::uint64_t> t = {};  // milliseconds from the session's start

    bool operator==(const Event&) const = default;
};

// Whole milliseconds from `start` to `now`, the fraction dropped; 0 when `now` is earlier.
std::uint64_t whole_millis_since(Clock::time_point start, Clock::time_point now);

// {"e":…,"d":…,"s":…,"t":…}: compact, absent fields left out, a whole "d" keeps ".0", a "d" that
// is not finite is null.
void append_event_json(std::string& out, const Event& event);
std::string event_json(const Event& event);

// One JSON value holding an object (keys in any order, other keys skipped, none of the four twice)
// or an array of one to four elements in the order e, d, s, t. Anything else is no event.
std::optional<Event> parse_event_line(std::string_view line);

struct SetEnabled {
    bool on;
};
struct Shutdown {};

// What travels through the worker channel.
using TelemetryMessage = std::variant<Event, SetEnabled, Shutdown>;

}  // namespace telemetry
