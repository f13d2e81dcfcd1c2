#pragma once
// The strict reader of the telemetry files' records (queue-file events, the crash report): one
// JSON value that is either an object or a positional array. Unlike a general JSON reader it
// refuses a repeated field but lets any other key repeat, and it refuses a byte order mark.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telemetry {

enum class FieldKind { Text, Number, Unsigned };

struct FieldRule {
    std::string_view name;
    FieldKind kind;
    // A required field must be present and not null; an optional one may be null or missing.
    // Required fields come first, so an array must hold at least as many elements as there are.
    bool required;
};

using FieldValue = std::variant<std::monostate, std::string, double, std::uint64_t>;

// One value per rule, in the rules' order (monostate for an absent optional field), or nothing
// when the text is not exactly one such record.
std::optional<std::vector<FieldValue>> read_record(std::string_view text, std::span<const FieldRule> rules);

}  // namespace telemetry
