/*
 * Builds the texts that name a found JSON value in type errors: describe_json_value picks a phrase
 * by the value's type, quoting strings through debug_quoted and printing floats through
 * json_number, so they read as the writer prints them; invalid_json_type joins that phrase with
 * the expected text.
 */
#include "common/json_describe.hpp"

#include <cstdint>

#include "common/number_text.hpp"

namespace common {

using Json = nlohmann::ordered_json;

std::string debug_quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        unsigned code = 0;  // a C1 control character (U+0080..U+009F) or an ASCII one
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            code = static_cast<unsigned char>(text[++i]);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            continue;
        } else if (c == '\t' || c == '\r' || c == '\n' || c == '\0') {
            out += c == '\t' ? "\\t" : c == '\r' ? "\\r" : c == '\n' ? "\\n" : "\\0";
            continue;
        } else if (c < 0x20 || c == 0x7F) {
            code = c;
        } else {
            // Any other byte, including the rest of a multibyte sequence or an invalid byte, is
            // copied unchanged.
            out += static_cast<char>(c);
            continue;
        }
        out += "\\u{";
        if (code >= 0x10) out += hex[code >> 4];
        out += hex[code & 0xF];
        out += '}';
    }
    return out + "\"";
}

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + common::json_number(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Binary values land here, so a number held as its source text is described only as "value".
    default: return "value";
    }
}

Error invalid_json_type(const Json& found, std::string_view expected) {
    return Error("invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

}  // namespace common
