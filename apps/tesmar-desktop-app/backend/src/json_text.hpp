#pragma once
// Small pieces of the compact payloads the back end writes by hand, where key order and number
// forms are fixed.

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// A JSON string; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);
// The string, or null.
void append_optional_json_string(std::string& out, const std::optional<std::string>& text);
inline const char* json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace desktop
