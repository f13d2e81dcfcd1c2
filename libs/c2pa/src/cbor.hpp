#pragma once
// A small CBOR (RFC 8949) decoder into a value tree, and the few encoders that signatures need.
// Every length is checked against the bytes that remain before anything is allocated, and the
// nesting depth is bounded, so hostile input costs at most memory proportional to its size.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_reader.hpp"
#include "common/error.hpp"

namespace c2pa::cbor {

struct MapEntry;

struct Value {
    enum class Type { unsigned_int, negative_int, bytes, text, array, map, tag, boolean, null, undefined, simple, floating };

    Type type = Type::null;
    std::uint64_t number = 0;  // unsigned_int; negative_int holds -1 - value; tag number; simple value; boolean 0/1
    double floating = 0;
    Bytes bytes;               // bytes; text holds UTF-8 here too
    std::vector<Value> items;  // array items; a tag's single content item
    std::vector<MapEntry> entries;  // map entries in stored order

    bool is(Type t) const { return type == t; }
    bool is_text() const { return type == Type::text; }
    bool is_bytes() const { return type == Type::bytes; }
    bool is_map() const { return type == Type::map; }
    bool is_array() const { return type == Type::array; }
    bool is_null_like() const { return type == Type::null || type == Type::undefined; }
    std::string_view text() const { return as_text(bytes); }
    // The value with a text key, or with an integer key; nullptr when absent.
    const Value* find(std::string_view key) const;
    const Value* find_int(std::int64_t key) const;
    // The value without its tags.
    const Value& untagged() const;
    // The integer value, when it is one and fits.
    std::optional<std::int64_t> as_int() const;
};

struct MapEntry {
    Value key;
    Value value;
};

// 127 levels of arrays and maps decode, 128 do not: an assertion the reference reader accepts is
// never refused here as undecodable.
inline constexpr std::size_t max_depth = 127;
// Every decoded item costs about a hundred bytes, whatever its encoded size. Items also draw on
// the budget of the read in progress (read_budget.hpp), which bounds all decodes together.
inline constexpr std::size_t max_items = 1'000'000;

// Decodes exactly one item that must fill the whole input.
common::Result<Value> decode(ByteView input);
// Decodes one item at the start of the input; `used` receives its encoded length.
common::Result<Value> decode_prefix(ByteView input, std::size_t& used);

// Encoding: a major type header with its argument in the shortest form.
void append_header(Bytes& out, unsigned major, std::uint64_t argument);
void append_bytes(Bytes& out, ByteView bytes);
void append_text(Bytes& out, std::string_view text);

}  // namespace c2pa::cbor
