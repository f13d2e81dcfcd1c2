/*
 * Validates, repairs, trims and cuts UTF-8 text held as bytes, with valid_sequence_length as the
 * shared check. is_valid_utf8 walks that check to the end. utf8_lossy copies each valid sequence
 * and swaps each invalid stretch, measured by invalid_prefix_length, for one U+FFFD.
 * trim_unicode_whitespace decodes sequences at both ends and drops white space, and
 * cut_at_char_boundary shortens text without splitting a sequence; both return views into the
 * input.
 */
#include "common/utf8.hpp"

#include <array>
#include <cstdint>

namespace common {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t valid_sequence_length(std::string_view s) {
    // Callers pass a non-empty view, since s[0] is read unchecked.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only start overlong two-byte forms, so leads below C2 or above F4 are
    // rejected.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        // The second byte's range shuts out overlong forms, surrogates and values above U+10FFFF:
        // ED A0 80 would encode U+D800 and fails on its second byte.
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the input is invalid.
    if (s.size() < length) return 0;
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < low || b1 > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80 || b > 0xBF) return 0;
    }
    return length;
}

// Length of the longest prefix of an invalid sequence that a decoder replaces by one U+FFFD
// (the "maximal subpart" rule), at least 1.
std::size_t invalid_prefix_length(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t expected;
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        expected = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        expected = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        expected = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    // Counts the lead byte plus the following bytes that still fit: E2 82 41 gives 2, so 41 is
    // then read as a character of its own.
    std::size_t i = 1;
    for (; i < expected && i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) break;
    }
    return i;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

char32_t decode(std::string_view s, std::size_t length) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (length == 1) return b0;
    // The mask keeps the lead's payload bits: length 2 gives 0xFF >> 3 = 0x1F, length 3 gives
    // 0x0F, length 4 gives 0x07.
    char32_t c = b0 & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = valid_sequence_length(bytes);
        if (n == 0) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto n = valid_sequence_length(bytes);
        if (n != 0) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        } else {
            // Each invalid stretch becomes the three bytes EF BF BD, so the output can outgrow the
            // reserved size.
            out.append("\xEF\xBF\xBD");
            bytes.remove_prefix(invalid_prefix_length(bytes));
        }
    }
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    // Leading: walk forward over valid white-space sequences.
    while (!text.empty()) {
        const auto n = valid_sequence_length(text);
        if (n == 0 || !is_white_space(decode(text, n))) break;
        text.remove_prefix(n);
    }
    // Trailing: find the start of the last sequence by skipping continuation bytes.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto tail = text.substr(start);
        const auto n = valid_sequence_length(tail);
        // Trimming stops unless the whole tail is one valid white-space sequence, so a stray
        // continuation byte at the end is kept.
        if (n != tail.size() || !is_white_space(decode(tail, n))) break;
        text.remove_suffix(tail.size());
    }
    return text;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace common
