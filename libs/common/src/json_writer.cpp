/*
 * Turns a JSON tree into text, compact or indented, through one recursive walk. Containers are
 * written member by member, with keys in insertion order. Floating-point numbers go through
 * append_json_number, values with held number text are written as that text, and the rest is the
 * library's dump with invalid UTF-8 replaced.
 */
#include "common/json_writer.hpp"

#include "common/json_number_text.hpp"
#include "common/number_text.hpp"

namespace common {
namespace {

using Json = nlohmann::ordered_json;

// Strings, integers, booleans and null as the library writes them.
std::string scalar_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// `indent` 0 writes compactly.
void append_value(std::string& out, const Json& value, std::size_t indent, std::size_t depth) {
    const bool is_object = value.is_object();
    // Empty containers fall through to the library's dump and come out as {} or [] on one line.
    if ((is_object || value.is_array()) && !value.empty()) {
        out += is_object ? '{' : '[';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            if (indent > 0) {
                out += '\n';
                // Members sit one level deeper than their brackets: with indent 2, depth-0 members
                // get 2 spaces and the closing bracket gets none.
                out.append(indent * (depth + 1), ' ');
            }
            if (is_object) {
                out += scalar_text(Json(it.key()));
                out += indent > 0 ? ": " : ":";
            }
            append_value(out, *it, indent, depth + 1);
        }
        if (indent > 0) {
            out += '\n';
            out.append(indent * depth, ' ');
        }
        out += is_object ? '}' : ']';
    } else if (value.is_number_float()) {
        append_json_number(out, value.get<double>());
    } else if (const auto text = held_number_text(value)) {
        out += *text;
    } else {
        out += scalar_text(value);
    }
}

}  // namespace

std::string write_json(const Json& value) {
    std::string out;
    append_value(out, value, 0, 0);
    return out;
}

std::string write_json_pretty(const Json& value, std::size_t indent) {
    std::string out;
    append_value(out, value, indent, 0);
    return out;
}

}  // namespace common
