#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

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
    Bytes nested(127, 0x81);  // as deep as content may nest
    nested.push_back(0x00);
    EXPECT_TRUE(decode(nested));
    auto accented = decode(hex("7f6163" "62c3a9" "ff"));  // an indefinite text of two chunks
    ASSERT_TRUE(accented);
    EXPECT_EQ(accented->text(), "c\xc3\xa9");
}

TEST(Cbor, RefusesMalformedInput) {
    struct Case {
        const char* name;
        Bytes input;
    };
    Bytes deep(128, 0x81);  // 128 nested one-element arrays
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
        {"text that is not UTF-8", hex("62c328")},
        {"a text chunk that is not UTF-8 on its own", hex("7f61c361a9ff")},
        {"a map key that is not UTF-8", hex("a161ff00")},
    };
    for (const auto& c : cases) EXPECT_FALSE(decode(c.input)) << c.name;
}

#if !defined(__SANITIZE_ADDRESS__)  // the address sanitizer needs address space of its own
// Decodes with half a gigabyte of address space to spare; exits 0 when decoding fails cleanly.
[[noreturn]] void decode_in_little_address_space(const Bytes& input) {
    std::uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{512} << 20);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    std::_Exit(decode(input) ? 1 : 0);
}
#endif

// A count from the input reserves no more than decoding needs: an array that claims eight
// million items (eight megabytes of input, far past the item bound) ends in an error, not in an
// allocation failure.
TEST(Cbor, ACountInTheInputReservesLittleAhead) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs address space of its own";
#else
    Bytes input = hex("9a007a1200");
    input.resize(input.size() + 8'000'000, 0x00);
    EXPECT_EXIT(decode_in_little_address_space(input), ::testing::ExitedWithCode(0), "");
#endif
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
