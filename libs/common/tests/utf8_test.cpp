#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ValidityFollowsTheStrictRules) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
        {"\xC0\x80", false},              // overlong
        {"\xE0\x80\x80", false},          // overlong
        {"\xED\xA0\x80", false},          // surrogate
        {"\xF4\x90\x80\x80", false},      // beyond U+10FFFF
        {"\xC3", false},                  // cut short
        {"\x80", false},                  // stray continuation
        {"\xFF", false},
    };
    for (const auto& [bytes, valid] : cases) EXPECT_EQ(common::is_valid_utf8(bytes), valid) << bytes;
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"a\xF0\x9F\x98" "b", "a" + R + "b"},  // one cut-short sequence, one replacement
        {"a\xE2\x82" "b", "a" + R + "b"},
        {"\xC0\x80", R + R},
        {"\xED\xA0\x80", R + R + R},
        {"\xF4\x90\x80\x80", R + R + R + R},
        {"\xE0\x80", R + R},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
        {"\xFF\xFE", R + R},
        {"\xE2\x82", R},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(common::utf8_lossy(bytes), text) << bytes;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {" \t\r\n", ""},
        {"\xC2\xA0 x y\xE3\x80\x80\n", "x y"},            // no-break space, ideographic space
        {"\xC2\x85x\xE2\x80\xA9", "x"},                    // next line, paragraph separator
        {"\x0B\x0Cx\xE2\x80\xAF", "x"},                    // vertical tab, form feed, narrow no-break space
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space is not white space
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                // nor is the byte order mark
        {"\xFF x \x80", "\xFF x \x80"},                    // invalid bytes stop the trim
        {" \xE3\x80", "\xE3\x80"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(common::trim_unicode_whitespace(text), trimmed) << text;
}

}  // namespace
