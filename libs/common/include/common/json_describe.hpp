#pragma once
// How a JSON value is named in a type error ("integer `5`", "string \"x\"", "sequence", "map"),
// the vocabulary of every message that says what was found and what was expected.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace common {

// A text between double quotes, with quotation marks, reverse solidi and control characters escaped.
std::string debug_quoted(std::string_view text);

// The value found: "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence" or "map".
std::string describe_json_value(const nlohmann::ordered_json& value);

// "invalid type: <found>, expected <expected>".
Error invalid_json_type(const nlohmann::ordered_json& found, std::string_view expected);

}  // namespace common
