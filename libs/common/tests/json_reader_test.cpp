/*
 * Checks common::read_json against exact outcomes. Each input is read and folded into one string:
 * the compact dump of the value, or "error: " plus the joined error text. A single table can then
 * compare values, messages and line/column positions together. Further tests cover which numbers
 * stay 64-bit integers and which become doubles, and the strict options that refuse repeated keys
 * and a byte order mark. Others cover keeping number text so both writers give it back unchanged,
 * and keep_member, which passes over top-level members yet still requires them to be valid JSON.
 */
#include "common/json_reader.hpp"

#include <gtest/gtest.h>

#include "common/json_writer.hpp"

#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;

// One table row: the input, and the string outcome() must give for it with default options.
struct Case {
    std::string text;
    // The compact form of the value read, or the exact error text.
    std::string expected;
};

std::string outcome(const std::string& text, const common::JsonReadOptions& options = {}) {
    auto result = common::read_json(text, options);
    return result ? result->dump() : "error: " + result.error().joined();
}

// Only arrays, opened and then closed: nested(3) is "[[[]]]", with an empty innermost array.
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
    // The streamed input names the failing row. With default options a repeated key keeps its
    // first place but takes its last value, so {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "input: " << c.text;
}

TEST(JsonReader, KeepsIntegersAsSixtyFourBitAndOtherNumbersAsDouble) {
    // Integers that fit in 64 unsigned bits read as unsigned, even 0. Negative integers down to
    // INT64_MIN read as signed.
    EXPECT_TRUE(common::read_json("18446744073709551615")->is_number_unsigned());
    EXPECT_TRUE(common::read_json("0")->is_number_unsigned());
    EXPECT_TRUE(common::read_json("-9223372036854775808")->is_number_integer());
    EXPECT_FALSE(common::read_json("-9223372036854775808")->is_number_unsigned());
    EXPECT_EQ(*common::read_json("-9223372036854775808"), INT64_MIN);
    // Each is one past a 64-bit bound or not a plain integer, so it falls back to double. "-0"
    // does because an integer has no negative zero, and "10.0" because of its fraction.
    for (const char* wide : {"18446744073709551616", "-9223372036854775809", "-0", "10.0"}) {
        EXPECT_TRUE(common::read_json(wide)->is_number_float()) << wide;
    }
    // 18446744073709551616 is 2^64, which a double holds exactly, so the comparison needs no
    // tolerance.
    EXPECT_EQ(common::read_json("18446744073709551616")->get<double>(), 18446744073709551616.0);
    // Correctly rounded, not accumulated digit by digit.
    EXPECT_EQ(common::read_json("0.30000000000000004")->get<double>(), 0.1 + 0.2);
    // Must equal the compiler's own conversion of the same literal, bit for bit.
    EXPECT_EQ(common::read_json("2.2250738585072011e-308")->get<double>(), 2.2250738585072011e-308);
}

TEST(JsonReader, OptionsRefuseRepeatedKeysAndAByteOrderMark) {
    common::JsonReadOptions strict;
    strict.reject_duplicate_keys = true;
    strict.reject_bom = true;
    // Column 10 is the closing quote of the second "a", so the repeat is reported once its key is
    // read, before its value.
    EXPECT_EQ(outcome(R"({"a":1,"a":2})", strict), "error: duplicate field `a` at line 1 column 10");
    // Repeats are checked within one object only: "b" appears in three different objects here, and
    // that passes.
    EXPECT_EQ(outcome(R"({"a":{"b":1},"b":[{"b":2}]})", strict), R"({"a":{"b":1},"b":[{"b":2}]})");
    // With reject_bom the leading mark gets its own message at column 1, instead of the default
    // "expected value".
    EXPECT_EQ(outcome("\xEF\xBB\xBF{}", strict), "error: byte order mark not allowed at line 1 column 1");
}

TEST(JsonReader, NumbersCanKeepTheirTextForAWriteBack) {
    common::JsonReadOptions keep_text;
    keep_text.keep_number_text = true;
    // Most of these would change if written from a double: too many digits, out of a double's
    // range, or not in the writer's own form. Every one is held as its text alike.
    const std::vector<std::string> numbers = {
        "123456789012345678901234567890", "-123456789012345678901234567890", "18446744073709551616",
        "-9223372036854775809", "3.14159265358979323846264338327950288", "0.30000000000000000001",
        "1e400", "-1E+400", "1e-400", "1e300", "1e2", "1.0", "-0", "-0.0", "0.1", "2.50e-3",
    };
    for (const auto& number : numbers) {
        SCOPED_TRACE(number);
        const auto value = common::read_json(number, keep_text);
        ASSERT_TRUE(value) << value.error().joined();
        // A kept number is not held as a JSON number, so nothing converts it to a double before
        // writing.
        EXPECT_FALSE(value->is_number());
        EXPECT_EQ(common::write_json(*value), number);
        // With indent 2 the text is the same, since a lone scalar has no layout.
        EXPECT_EQ(common::write_json_pretty(*value, 2), number);
    }
    // 64-bit integers stay numbers, and the text stays in its place in the document.
    EXPECT_TRUE(common::read_json("18446744073709551615", keep_text)->is_number_unsigned());
    EXPECT_EQ(*common::read_json("-9223372036854775808", keep_text), INT64_MIN);
    const std::string document = R"({"a":[1e400,{"b":-0,"c":7}],"d":"1e2"})";
    // The quoted "1e2" is a string and stays one. Numbers at every depth keep their text in place,
    // so the compact write reproduces the document byte for byte.
    EXPECT_EQ(common::write_json(*common::read_json(document, keep_text)), document);
    // Pretty output indents the containers as usual, while the kept 1.0 is written as its text.
    EXPECT_EQ(common::write_json_pretty(*common::read_json("[1.0,[2]]", keep_text), 2),
              "[\n  1.0,\n  [\n    2\n  ]\n]");
    // The grammar still holds.
    EXPECT_EQ(outcome("1.e5", keep_text), "error: invalid number at line 1 column 3");
}

// Keeps the members named "kept" of a top-level object; "skip" is as long, so that faults in
// either stand at the same place.
common::JsonReadOptions keeping_kept() {
    common::JsonReadOptions options;
    // The predicate receives the key after its escapes are decoded, which the escaped "kept" key
    // below relies on.
    options.keep_member = [](std::string_view key) { return key == "kept"; };
    return options;
}

TEST(JsonReader, AMemberPassedOverMayHoldAnyValue) {
    const std::vector<std::string> values = {
        "1e999", "-1e400", "1e-999", "123456789012345678901234567890",
        R"("\ud800")", R"("\udc00\ud800x")", R"("\ud800\u0041")", R"("a\u00e9\"\\\/\b\f\n\r\t")",
        nested(100000), R"({"a":[1,{"b":"\ud800"}],"c":1e400,"a":2})",
        "null", "true", "false", "[]", "{}", " [ 1 , { \"x\" : [ ] } ] ",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.substr(0, 80));
        // Each value sits in a skipped member ahead of a kept one. Out-of-range numbers, lone
        // surrogates and nesting far past the 128 limit are all accepted there, though several
        // fail when read as values; only the kept member remains.
        EXPECT_EQ(outcome(R"({"skip":)" + value + R"(,"kept":false})", keeping_kept()), R"({"kept":false})");
    }
    // A key no one can keep, and one that names a kept member through escapes.
    EXPECT_EQ(outcome(R"({"\ud800":1,"\u006bept":0})", keeping_kept()), R"({"kept":0})");
    // Nested objects are held whole; a top-level value of another kind is read as usual.
    EXPECT_EQ(outcome(R"({"kept":{"skip":1}})", keeping_kept()), R"({"kept":{"skip":1}})");
    // A top-level array has no members to pass over, so the object inside it is read whole.
    EXPECT_EQ(outcome(R"([{"skip":1}])", keeping_kept()), R"([{"skip":1}])");
    // Only kept members can be repeated keys.
    common::JsonReadOptions no_repeats = keeping_kept();
    no_repeats.reject_duplicate_keys = true;
    // With reject_duplicate_keys set, a repeated skipped key is not an error.
    EXPECT_EQ(outcome(R"({"skip":1,"skip":2,"kept":3})", no_repeats), R"({"kept":3})");
    // A repeated kept key is an error, at column 25: the closing quote of the second "kept".
    EXPECT_EQ(outcome(R"({"kept":1,"skip":2,"kept":3})", no_repeats),
              "error: duplicate field `kept` at line 1 column 25");
}

TEST(JsonReader, AMemberPassedOverMustStillBeJson) {
    const std::vector<std::string> values = {
        "", "01", "-", "1.", "1e", "+1", "nul", "tRue", "x", R"("abc)", R"("\x")", R"("\u12G4")", "\"a\x01\"",
        "\"\xFF\"", "[", "[1,]", "[,1]", "[1 2]", "[1}", "{", R"({"a")", R"({"a" 1})", R"({1:2})", R"({"a":1,})",
        R"({"a":1 "b":2})", R"([{"a":[}]])",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        // Because "kept" and "skip" have the same length, a malformed value stands at the same
        // column in both documents, so both must fail with the identical message and position.
        const std::string held = outcome(R"({"kept":)" + value + "}", keeping_kept());
        // Each value must really fail when kept; otherwise equal outcomes would prove nothing.
        ASSERT_TRUE(held.starts_with("error: "));
        EXPECT_EQ(outcome(R"({"skip":)" + value + "}", keeping_kept()), held);
    }
    // Passing over members does not end the checks at the closing brace: the trailing x is still
    // reported, at column 12.
    EXPECT_EQ(outcome(R"({"skip":1} x)", keeping_kept()), "error: trailing characters at line 1 column 12");
}

TEST(JsonReader, ManyKeysStayInOrder) {
    std::string text = "{";
    // Keys k0 to k19999, each holding its own index, then k5 again holding a string.
    for (int i = 0; i < 20000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += ",\"k5\":\"last\"}";
    const auto value = common::read_json(text);
    ASSERT_TRUE(value);
    // The repeat replaces k5's value without adding a member, so the size stays 20000.
    ASSERT_EQ(value->size(), 20000U);
    EXPECT_EQ(value->begin().key(), "k0");
    EXPECT_EQ((*value)["k5"], "last");
    // The repeated k5 keeps its first position, the sixth member, instead of moving to the end.
    EXPECT_EQ(std::next(value->begin(), 5).key(), "k5");
}

}  // namespace
