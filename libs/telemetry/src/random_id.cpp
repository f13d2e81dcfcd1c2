/*
 * Turns `count` random bytes into 2*count lowercase hex digits, high nibble first; for example
 * 0xA7 becomes "a7". Gives nothing when the source fails.
 */
#include "random_id.hpp"

#include <vector>

#include "platform/random.hpp"

namespace telemetry {

std::optional<std::string> random_hex(std::size_t count) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::vector<std::byte> bytes(count);
    if (!platform::random_bytes(bytes)) return std::nullopt;
    std::string text;
    text.reserve(2 * count);
    for (const auto byte : bytes) {
        const auto value = std::to_integer<unsigned>(byte);
        text += kDigits[value >> 4];
        text += kDigits[value & 0xF];
    }
    return text;
}

}  // namespace telemetry
