/*
 * Table test that checks how undecodable_content_code names an assertion's bad content by its box
 * type, CBOR or JSON. It also checks that assertion_cbor gives a value only when the content
 * decodes and is not a bidb box.
 */
#include <gtest/gtest.h>

#include "assertion_data.hpp"

namespace c2pa {
namespace {

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// nested_json(2) gives [[0]]. The cases use depths 127 and 128 to sit on either side of the
// nesting limit that CBOR content also has.
std::string nested_json(std::size_t depth) { return std::string(depth, '[') + "0" + std::string(depth, ']'); }

TEST(AssertionData, ContentThatDoesNotDecodeIsNamedByItsKind) {
    struct Case {
        const char* name;
        std::uint32_t box_type;
        Bytes payload;
        std::optional<std::string_view> code;
    };
    const std::uint32_t cbor = jumbf::fourcc("cbor"), json = jumbf::fourcc("json");
    const Case cases[] = {
        {"a CBOR map", cbor, {0xa1, 0x61, 'a', 0x01}, std::nullopt},
        {"cut CBOR", cbor, {0xa1, 0x61, 'a'}, "assertion.cbor.invalid"},
        {"CBOR text that is not UTF-8", cbor, {0xa1, 0x61, 'a', 0x61, 0xff}, "assertion.cbor.invalid"},
        {"a JSON object", json, bytes(R"({"a":"\u00e9"})"), std::nullopt},
        {"JSON as deep as CBOR may be", json, bytes(nested_json(127)), std::nullopt},
        {"JSON deeper than that", json, bytes(nested_json(128)), "assertion.json.invalid"},
        {"JSON text that is not UTF-8", json, bytes("[\"\xff\"]"), "assertion.json.invalid"},
        {"not JSON", json, bytes("{\"a\""), "assertion.json.invalid"},
        {"binary content", jumbf::fourcc("bidb"), {0xff, 0x00}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jumbf::SuperBox assertion;
        assertion.contents.push_back({c.box_type, c.payload});
        EXPECT_EQ(undecodable_content_code(assertion), c.code);
        // Binary bidb content is not an error, yet it has no CBOR form, so it is left out of the
        // expected presence.
        EXPECT_EQ(assertion_cbor(assertion).has_value(), !c.code && c.box_type != jumbf::fourcc("bidb"));
    }
}

}  // namespace
}  // namespace c2pa
