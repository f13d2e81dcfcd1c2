#include "common/number_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace common {
namespace {

template <class Float>
void append_shortest(std::string& out, Float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += text;
    // A whole number keeps a fractional zero so that it reads back as a floating-point number.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace

void append_json_number(std::string& out, double value) { append_shortest(out, value); }
void append_json_number(std::string& out, float value) { append_shortest(out, value); }

std::string json_number(double value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

std::string json_number(float value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

}  // namespace common
