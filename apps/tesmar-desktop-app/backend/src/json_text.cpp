/*
 * Turns text into quoted JSON string literals through nlohmann::json, and writes null for an
 * absent optional.
 */
#include "json_text.hpp"

#include <nlohmann/json.hpp>

namespace desktop {

void append_json_string(std::string& out, std::string_view text) {
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

void append_optional_json_string(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_json_string(out, *text);
    } else {
        out += "null";
    }
}

}  // namespace desktop
