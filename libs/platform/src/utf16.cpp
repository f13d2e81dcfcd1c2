/*
 * Converts text between UTF-8 and UTF-16LE byte strings, writing each 16-bit unit low byte first.
 * The UTF-8 side is first made valid by common::utf8_lossy, so decoding can trust each lead byte.
 * The UTF-16 side pairs surrogates and turns any lone one into U+FFFD.
 */
#include "platform/utf16.hpp"

#include "common/utf8.hpp"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_unit(std::string& out, char32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string utf8_to_utf16le(std::string_view utf8) {
    const std::string valid = common::utf8_lossy(utf8);
    std::string out;
    out.reserve(valid.size() * 2);
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The lead byte gives the length, and the mask keeps its payload bits: 0x1F for two bytes,
        // 0x07 for four.
        char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        i += length;
        if (c < 0x10000) {
            append_unit(out, c);
        } else {
            // Example: U+1F600 less 0x10000 is 0xF600, which gives the units D83D and DE00.
            c -= 0x10000;
            append_unit(out, 0xD800 | (c >> 10));
            append_unit(out, 0xDC00 | (c & 0x3FF));
        }
    }
    return out;
}

std::string utf16le_to_utf8(std::string_view bytes) {
    // A trailing odd byte is dropped.
    const std::size_t units = bytes.size() / 2;
    const auto unit_at = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = unit_at(i);
        if (is_high_surrogate(unit) && i + 1 < units && is_low_surrogate(unit_at(i + 1))) {
            common::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (unit_at(i + 1) - 0xDC00));
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            common::append_utf8(out, kReplacement);
        } else {
            common::append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace platform
