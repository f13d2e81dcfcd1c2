#include "common/number_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace common {
namespace {

// Plain decimal up to this many digits before the point (ten-thousand-billion and beyond for a
// double): 100000.0 stays readable as a whole number, 1e16 does not.
template <class Float>
constexpr int kPlainDigits = sizeof(Float) == sizeof(double) ? 16 : 13;
// Zeros between "0." and the digits that stay plain: 0.00001 but 1e-6 for a double.
template <class Float>
constexpr int kPlainZeros = sizeof(Float) == sizeof(double) ? 4 : 5;

template <class Float>
void append_shortest(std::string& out, Float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest digits that read back as the same value, as "d.ddde±x".
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    std::string digits(1, text.front());
    if (e > 1) digits += text.substr(2, e - 2);
    int exponent = 0;
    const auto exponent_text = text.substr(e + 1);
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+'), exponent_text.data() + exponent_text.size(),
                    exponent);

    // Digits before the point: the value lies in [10^(point - 1), 10^point).
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;
    if (point > 0 && point <= kPlainDigits<Float>) {
        if (length <= point) {
            // A whole number keeps a fractional zero so that it reads back as floating point.
            out += digits;
            out.append(static_cast<std::size_t>(point - length), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits, static_cast<std::size_t>(point));
        }
    } else if (point <= 0 && -point <= kPlainZeros<Float>) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(exponent);
    }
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
