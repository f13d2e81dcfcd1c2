#include "common/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;

struct Case {
    std::string text;
    // The compact form of the value read, or the exact error text.
    std::string expected;
};

std::string outcome(const std::string& text, const common::JsonReadOptions& options = {}) {
    auto result = common::read_json(text, options);
    return result ? result->dump() : "error: " + result.error().joined();
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, ReadsValuesOrGivesTheExactFault) {
    const std::vector<Case> cases = {
        // Values and the white space allowed around them.
        {"null", "null"},
        {" \t\r\n true \n", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-1", "-1"},
        {"-0", "-0.0"},
        {"1.5", "1.5"},
        {"1e3", "1000.0"},
        {"1E-2", "0.01"},
        {"-0.0", "-0.0"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1e-400", "0.0"},
        {R"("a\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t")", R"("aé😀\"\\/\b\f\n\r\t")"},
        {"\"\x7f\xc3\xa9\"", "\"\x7f\xc3\xa9\""},
        {R"([1,[2,{}],[]])", R"([1,[2,{}],[]])"},
        {R"({"b":1,"a":{"c":null}})", R"({"b":1,"a":{"c":null}})"},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {nested(127), nested(127)},
        // Input that is not one JSON value.
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {"   ", "error: EOF while parsing a value at line 1 column 3"},
        {"hello", "error: expected value at line 1 column 1"},
        {"{} x", "error: trailing characters at line 1 column 4"},
        {"1 2", "error: trailing characters at line 1 column 3"},
        {"[1]]", "error: trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
        {"\xC2\xA0{}", "error: expected value at line 1 column 1"},
        {"\f{}", "error: expected value at line 1 column 1"},
        {"\xFF", "error: expected value at line 1 column 1"},
        {"nul", "error: EOF while parsing a value at line 1 column 3"},
        {"nulx", "error: expected ident at line 1 column 4"},
        {"tRue", "error: expected ident at line 1 column 2"},
        // Numbers.
        {"-", "error: EOF while parsing a value at line 1 column 1"},
        {"-x", "error: invalid number at line 1 column 2"},
        {"+1", "error: expected value at line 1 column 1"},
        {".5", "error: expected value at line 1 column 1"},
        {"01", "error: invalid number at line 1 column 2"},
        {"-01", "error: invalid number at line 1 column 3"},
        {"1.", "error: EOF while parsing a value at line 1 column 2"},
        {"1.x", "error: invalid number at line 1 column 3"},
        {"1e", "error: EOF while parsing a value at line 1 column 2"},
        {"1e+", "error: EOF while parsing a value at line 1 column 3"},
        {"1ex", "error: invalid number at line 1 column 3"},
        {"1e400", "error: number out of range at line 1 column 5"},
        {"-1e400", "error: number out of range at line 1 column 6"},
        {"[1x]", "error: expected `,` or `]` at line 1 column 3"},
        // Strings.
        {"\"abc", "error: EOF while parsing a string at line 1 column 4"},
        {"\"a\\", "error: EOF while parsing a string at line 1 column 3"},
        {R"("a\x")", "error: invalid escape at line 1 column 4"},
        {R"("\u12G4")", "error: invalid escape at line 1 column 7"},
        {R"("\u12)", "error: EOF while parsing a string at line 1 column 5"},
        {R"("\udc00")", "error: lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800")", "error: unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800\u0041")", "error: lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xFF\"", "error: invalid unicode code point at line 1 column 3"},
        {"\"\xED\xA0\x80\"", "error: invalid unicode code point at line 1 column 5"},
        // Arrays and objects.
        {"[\n1,\n2 3]", "error: expected `,` or `]` at line 3 column 3"},
        {"[", "error: EOF while parsing a list at line 1 column 1"},
        {"[1,", "error: EOF while parsing a value at line 1 column 3"},
        {"[1,]", "error: trailing comma at line 1 column 4"},
        {"[,1]", "error: expected value at line 1 column 2"},
        {"{", "error: EOF while parsing an object at line 1 column 1"},
        {R"({"a")", "error: EOF while parsing an object at line 1 column 4"},
        {R"({"a":)", "error: EOF while parsing a value at line 1 column 5"},
        {R"({"a" 1})", "error: expected `:` at line 1 column 6"},
        {R"({1:2})", "error: key must be a string at line 1 column 2"},
        {R"({,})", "error: key must be a string at line 1 column 2"},
        {R"({"a":1,})", "error: trailing comma at line 1 column 8"},
        {R"({"a":1,)", "error: EOF while parsing a value at line 1 column 7"},
        {R"({"a":1 "b":2})", "error: expected `,` or `}` at line 1 column 8"},
        // Depth: 128 nested containers are too many, whatever their kind.
        {nested(128), "error: recursion limit exceeded at line 1 column 128"},
        {std::string(127, '[') + "{}" + std::string(127, ']'), "error: recursion limit exceeded at line 1 column 128"},
        {std::string(200, '['), "error: recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "input: " << c.text;
}

TEST(JsonReader, KeepsIntegersAsSixtyFourBitAndOtherNumbersAsDouble) {
    EXPECT_TRUE(common::read_json("18446744073709551615")->is_number_unsigned());
    EXPECT_TRUE(common::read_json("0")->is_number_unsigned());
    EXPECT_TRUE(common::read_json("-9223372036854775808")->is_number_integer());
    EXPECT_FALSE(common::read_json("-9223372036854775808")->is_number_unsigned());
    EXPECT_EQ(*common::read_json("-9223372036854775808"), INT64_MIN);
    for (const char* wide : {"18446744073709551616", "-9223372036854775809", "-0", "10.0"}) {
        EXPECT_TRUE(common::read_json(wide)->is_number_float()) << wide;
    }
    EXPECT_EQ(common::read_json("18446744073709551616")->get<double>(), 18446744073709551616.0);
    // Correctly rounded, not accumulated digit by digit.
    EXPECT_EQ(common::read_json("0.30000000000000004")->get<double>(), 0.1 + 0.2);
    EXPECT_EQ(common::read_json("2.2250738585072011e-308")->get<double>(), 2.2250738585072011e-308);
}

TEST(JsonReader, OptionsRefuseRepeatedKeysAndAByteOrderMark) {
    common::JsonReadOptions strict;
    strict.reject_duplicate_keys = true;
    strict.reject_bom = true;
    EXPECT_EQ(outcome(R"({"a":1,"a":2})", strict), "error: duplicate field `a` at line 1 column 10");
    EXPECT_EQ(outcome(R"({"a":{"b":1},"b":[{"b":2}]})", strict), R"({"a":{"b":1},"b":[{"b":2}]})");
    EXPECT_EQ(outcome("\xEF\xBB\xBF{}", strict), "error: byte order mark not allowed at line 1 column 1");
}

TEST(JsonReader, ManyKeysStayInOrder) {
    std::string text = "{";
    for (int i = 0; i < 20000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += ",\"k5\":\"last\"}";
    const auto value = common::read_json(text);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->size(), 20000U);
    EXPECT_EQ(value->begin().key(), "k0");
    EXPECT_EQ((*value)["k5"], "last");
    EXPECT_EQ(std::next(value->begin(), 5).key(), "k5");
}

}  // namespace
