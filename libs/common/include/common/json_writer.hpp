#pragma once
// JSON text with the program's number form (common/number_text.hpp): "1e-7" and "1e20", never
// "1e-07" or "1e+20", and whole doubles keep ".0"; a number held as its source text
// (common/json_number_text.hpp) is written as that text. Invalid UTF-8 in strings becomes U+FFFD.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace common {

// Compact: no white space between tokens.
std::string write_json(const nlohmann::ordered_json& value);
// Pretty-printed with `indent` spaces per level and ": " after keys; empty containers as {} and [].
std::string write_json_pretty(const nlohmann::ordered_json& value, std::size_t indent);

}  // namespace common
