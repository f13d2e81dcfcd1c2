#include "platform/utf16.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::string_literals;

TEST(Utf16, RoundTripsEveryPlane) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"A", "A\0"s},
        {"\xC3\xA9", "\xE9\0"s},                      // U+00E9
        {"\xE2\x82\xAC", "\xAC\x20"s},                // U+20AC
        {"\xF0\x9F\x98\x80", "\x3D\xD8\x00\xDE"s},    // U+1F600, a surrogate pair
    };
    for (const auto& [utf8, utf16] : cases) {
        EXPECT_EQ(utf8_to_utf16le(utf8), utf16);
        EXPECT_EQ(utf16le_to_utf8(utf16), utf8);
    }
}

TEST(Utf16, BrokenInputBecomesReplacementCharacters) {
    EXPECT_EQ(utf8_to_utf16le("a\xFF"), "a\0\xFD\xFF"s);
    EXPECT_EQ(utf16le_to_utf8("\x3D\xD8" "a\0"s), "\xEF\xBF\xBD" "a");  // high surrogate alone
    EXPECT_EQ(utf16le_to_utf8("\x00\xDE"s), "\xEF\xBF\xBD");           // low surrogate alone
    EXPECT_EQ(utf16le_to_utf8("a\0b"s), "a");                          // odd last byte ignored
}

}  // namespace
}  // namespace platform
