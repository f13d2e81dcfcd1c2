#pragma once
// A JSON number held as its source text, so that a rewrite prints it exactly as it was read: a
// value no double can hold (more digits than it carries, beyond its range) and the form its writer
// chose ("1e2", "1.0", "-0") survive. It is a binary value of a subtype of its own, which no JSON
// text reads as; the writers of common/json_writer.hpp print its text.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace common {

nlohmann::ordered_json json_number_text(std::string_view text);

// The source text of a number held so, or nothing for any other value.
std::optional<std::string_view> held_number_text(const nlohmann::ordered_json& value);

}  // namespace common
