#include <gtest/gtest.h>

#include "cbor.hpp"

namespace c2pa::cbor {
namespace {

Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(Cbor, DecodesEachKind) {
    auto v = decode(hex("a4" "6161" "1903e8" "6162" "3863" "6163" "9f4201026164ff" "6164" "d81244c0ffee00"));
    ASSERT_TRUE(v) << v.error().joined();
    EXPECT_EQ(v->find("a")->as_int(), 1000);
    EXPECT_EQ(v->find("b")->as_int(), -100);
    const Value* c = v->find("c");
    ASSERT_TRUE(c && c->is_array());
    ASSERT_EQ(c->items.size(), 2u);
    EXPECT_EQ(c->items[0].bytes, hex("0102"));
    EXPECT_EQ(c->items[1].text(), "d");
    const Value* d = v->find("d");
    ASSERT_TRUE(d && d->is(Value::Type::tag));
    EXPECT_EQ(d->number, 18u);
    EXPECT_EQ(d->untagged().bytes, hex("c0ffee00"));
    auto half = decode(hex("f93e00"));
    ASSERT_TRUE(half);
    EXPECT_EQ(half->floating, 1.5);
}

TEST(Cbor, RefusesMalformedInput) {
    struct Case {
        const char* name;
        Bytes input;
    };
    Bytes deep(65, 0x81);  // 65 nested one-element arrays
    deep.push_back(0x00);
    const Case cases[] = {
        {"empty", {}},
        {"truncated text", hex("6461")},
        {"byte string longer than the input", hex("5bffffffffffffffff00")},
        {"array count larger than the input", hex("9bffffffffffffffff")},
        {"map count larger than the input", hex("bb00000000ffffffff")},
        {"reserved additional information", hex("1c")},
        {"unterminated indefinite array", hex("9f0102")},
        {"trailing bytes", hex("0000")},
        {"nesting too deep", deep},
    };
    for (const auto& c : cases) EXPECT_FALSE(decode(c.input)) << c.name;
}

TEST(Cbor, EncodesHeadersInShortestForm) {
    Bytes out;
    append_header(out, 2, 23);
    append_header(out, 2, 24);
    append_header(out, 4, 256);
    append_header(out, 3, 70000);
    EXPECT_EQ(out, hex("57" "5818" "990100" "7a00011170"));
}

}  // namespace
}  // namespace c2pa::cbor
