/*
 * Decodes one CBOR item from a byte span into a Value tree, and writes definite-length CBOR
 * headers, byte strings and text. Decoder::item reads the initial byte and dispatches on the major
 * type to argument, indefinite and simple. It recurses for arrays, maps and tags. Every item is
 * counted against max_depth, max_items and ReadBudget before anything is allocated for it. One
 * ByteReader holds the read position shared by all these methods, and decode rejects input left
 * over after the item.
 */
#include "cbor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/utf8.hpp"
#include "read_budget.hpp"

namespace c2pa::cbor {
namespace {

constexpr std::uint8_t break_byte = 0xff;
// A count in the input only bounds how much is reserved ahead: a hostile count would otherwise
// reserve a hundred bytes for each byte of input before a single item is read.
constexpr std::uint64_t max_reserved_items = 1024;

class Decoder {
public:
    explicit Decoder(ByteView input) : in_(input) {}

    // The depth, the running item count across the whole decode and one ReadBudget unit are all
    // checked before the initial byte is read.
    common::Result<Value> item(std::size_t depth) {
        if (depth > max_depth) return common::Error("CBOR nesting too deep");
        if (++items_ > max_items) return common::Error("CBOR holds too many items");
        if (!ReadBudget::take()) return common::Error(read_budget_spent);
        std::uint8_t initial = in_.u8();
        if (!in_.ok()) return truncated();
        // The top 3 bits give the major type and the low 5 the additional info. For example, 0x83
        // is major 4 with info 3: an array of three items.
        unsigned major = initial >> 5;
        unsigned info = initial & 0x1f;
        // Major 7 goes to simple before the info-31 test, so a break byte where an item is
        // expected ends in simple and is rejected there.
        if (major == 7) return simple(info);
        if (info == 31) return indefinite(major, depth);
        auto arg = argument(info);
        if (!arg) return std::move(arg).error();
        std::uint64_t n = *arg;
        Value v;
        switch (major) {
        case 0: v.type = Value::Type::unsigned_int; v.number = n; return v;
        case 1: v.type = Value::Type::negative_int; v.number = n; return v;
        case 2:
        case 3: {
            v.type = major == 2 ? Value::Type::bytes : Value::Type::text;
            // The length is checked before take, so an overlong length reports truncation rather
            // than a generic failure.
            if (n > in_.remaining()) return truncated();
            ByteView data = in_.take(static_cast<std::size_t>(n));
            // Text must be UTF-8; an indefinite text checks each of its chunks here.
            if (major == 3 && !common::is_valid_utf8(as_text(data))) return common::Error("invalid UTF-8 in CBOR text");
            v.bytes.assign(data.begin(), data.end());
            return v;
        }
        case 4: {
            v.type = Value::Type::array;
            if (n > in_.remaining()) return truncated();  // every item takes at least one byte
            v.items.reserve(static_cast<std::size_t>(std::min(n, max_reserved_items)));
            for (std::uint64_t i = 0; i < n; ++i) {
                auto child = item(depth + 1);
                if (!child) return child;
                v.items.push_back(std::move(*child));
            }
            return v;
        }
        case 5: {
            v.type = Value::Type::map;
            // Each entry needs a key and a value of at least one byte each, so more entries than
            // half the remaining bytes cannot fit.
            if (n > in_.remaining() / 2) return truncated();
            v.entries.reserve(static_cast<std::size_t>(std::min(n, max_reserved_items)));
            for (std::uint64_t i = 0; i < n; ++i) {
                auto entry = map_entry(depth);
                if (!entry) return std::move(entry).error();
                v.entries.push_back(std::move(*entry));
            }
            return v;
        }
        case 6: {
            v.type = Value::Type::tag;
            // The tag number is kept in number, and the single tagged item becomes items[0].
            v.number = n;
            auto child = item(depth + 1);
            if (!child) return child;
            v.items.push_back(std::move(*child));
            return v;
        }
        }
        return common::Error("invalid CBOR");
    }

    std::size_t used() const { return in_.offset(); }

private:
    static common::Error truncated() { return common::Error("CBOR data ends early"); }

    common::Result<std::uint64_t> argument(unsigned info) {
        // Info below 24 is the argument itself. Info 24 to 27 selects 1, 2, 4 or 8 big-endian
        // bytes (1 << (info - 24)), so 0x19 0x01 0xF4 carries 500. Info 28 to 30 is rejected, and
        // 31 never reaches here.
        if (info < 24) return std::uint64_t{info};
        if (info > 27) return common::Error("invalid CBOR");
        std::uint64_t n = in_.be(std::size_t{1} << (info - 24));
        if (!in_.ok()) return truncated();
        return n;
    }

    common::Result<MapEntry> map_entry(std::size_t depth) {
        auto key = item(depth + 1);
        if (!key) return std::move(key).error();
        auto value = item(depth + 1);
        if (!value) return std::move(value).error();
        return MapEntry{std::move(*key), std::move(*value)};
    }

    // Consumes a break byte only when it is next; otherwise the position is untouched for the
    // following item.
    bool at_break() {
        if (in_.remaining() > 0 && peek() == break_byte) {
            in_.skip(1);
            return true;
        }
        return false;
    }
    std::uint8_t peek() {
        // Reads from a copy, so the shared position does not move.
        ByteReader copy = in_;
        return copy.u8();
    }

    common::Result<Value> indefinite(unsigned major, std::size_t depth) {
        Value v;
        switch (major) {
        case 2:
        case 3:
            v.type = major == 2 ? Value::Type::bytes : Value::Type::text;
            while (!at_break()) {
                // Running out of input before a break means the indefinite item was never closed.
                if (in_.at_end()) return truncated();
                auto chunk = item(depth + 1);
                if (!chunk) return chunk;
                // Each chunk must decode to the same type as the outer string, so a byte-string
                // chunk inside an indefinite text fails here.
                if (static_cast<unsigned>(chunk->type) != static_cast<unsigned>(v.type))
                    return common::Error("invalid CBOR");
                v.bytes.insert(v.bytes.end(), chunk->bytes.begin(), chunk->bytes.end());
            }
            return v;
        case 4:
            v.type = Value::Type::array;
            while (!at_break()) {
                if (in_.at_end()) return truncated();
                auto child = item(depth + 1);
                if (!child) return child;
                v.items.push_back(std::move(*child));
            }
            return v;
        case 5:
            v.type = Value::Type::map;
            while (!at_break()) {
                if (in_.at_end()) return truncated();
                auto entry = map_entry(depth);
                if (!entry) return std::move(entry).error();
                v.entries.push_back(std::move(*entry));
            }
            return v;
        }
        return common::Error("invalid CBOR");
    }

    common::Result<Value> simple(unsigned info) {
        Value v;
        switch (info) {
        case 20:
        case 21: v.type = Value::Type::boolean; v.number = info == 21; return v;
        case 22: v.type = Value::Type::null; return v;
        case 23: v.type = Value::Type::undefined; return v;
        case 24: {
            v.type = Value::Type::simple;
            v.number = in_.u8();
            if (!in_.ok()) return truncated();
            return v;
        }
        case 25: return floating(half_to_double(static_cast<std::uint16_t>(in_.be(2))));
        case 26: {
            auto bits = static_cast<std::uint32_t>(in_.be(4));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return floating(f);
        }
        case 27: {
            std::uint64_t bits = in_.be(8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return floating(d);
        }
        }
        // Info below 20 is an unassigned simple value carried in the initial byte. Info 28 to 31
        // falls to the error, including a break byte met outside an indefinite item.
        if (info < 20) {
            v.type = Value::Type::simple;
            v.number = info;
            return v;
        }
        return common::Error("invalid CBOR");
    }

    common::Result<Value> floating(double d) {
        // The float cases read their bits before calling here, and a short read yields zeros, so
        // truncation is caught only at this point.
        if (!in_.ok()) return truncated();
        Value v;
        v.type = Value::Type::floating;
        v.floating = d;
        return v;
    }

    // Expands IEEE half precision. For example, 0x3C00 has exponent 15 and mantissa 0, giving
    // ldexp(1024, -10) = 1.0. Exponent 0 gives subnormals of mantissa * 2^-24, and exponent 31
    // gives infinity or NaN.
    static double half_to_double(std::uint16_t half) {
        int exponent = (half >> 10) & 0x1f;
        int mantissa = half & 0x3ff;
        double value;
        if (exponent == 0) value = std::ldexp(mantissa, -24);
        else if (exponent != 31) value = std::ldexp(mantissa + 1024, exponent - 25);
        else value = mantissa == 0 ? INFINITY : NAN;
        return (half & 0x8000) ? -value : value;
    }

    ByteReader in_;
    std::size_t items_ = 0;
};

}  // namespace

// Linear scan in which the first text key equal to key wins; integer keys never match.
const Value* Value::find(std::string_view key) const {
    if (type != Type::map) return nullptr;
    for (const auto& [k, v] : entries)
        if (k.is_text() && k.text() == key) return &v;
    return nullptr;
}

// Keys that are not integers, or lie outside int64, give nullopt and never equal key.
const Value* Value::find_int(std::int64_t key) const {
    if (type != Type::map) return nullptr;
    for (const auto& [k, v] : entries)
        if (k.as_int() == key) return &v;
    return nullptr;
}

// Follows nested tags down to the first non-tag item; a tag with no item is returned itself.
const Value& Value::untagged() const {
    const Value* v = this;
    while (v->type == Type::tag && !v->items.empty()) v = &v->items.front();
    return *v;
}

std::optional<std::int64_t> Value::as_int() const {
    constexpr auto max = static_cast<std::uint64_t>(INT64_MAX);
    if (type == Type::unsigned_int && number <= max) return static_cast<std::int64_t>(number);
    // A negative_int holding n means -1 - n, so number 4 is -5. Numbers past INT64_MAX give
    // nullopt for either sign.
    if (type == Type::negative_int && number <= max) return -1 - static_cast<std::int64_t>(number);
    return std::nullopt;
}

common::Result<Value> decode_prefix(ByteView input, std::size_t& used) {
    Decoder decoder(input);
    auto value = decoder.item(0);
    // used is set even when decoding fails, to the reader's position at that point.
    used = decoder.used();
    return value;
}

common::Result<Value> decode(ByteView input) {
    std::size_t used = 0;
    auto value = decode_prefix(input, used);
    // The whole input must be exactly one item.
    if (value && used != input.size()) return common::Error("trailing data after CBOR item");
    return value;
}

void append_header(Bytes& out, unsigned major, std::uint64_t argument) {
    auto type = static_cast<std::uint8_t>(major << 5);
    if (argument < 24) {
        out.push_back(static_cast<std::uint8_t>(type | argument));
        return;
    }
    // Uses the shortest of 1, 2, 4 or 8 argument bytes. For example, major 3 with 500 writes 0x79,
    // then 0x01 0xF4.
    unsigned width = argument <= 0xff ? 1 : argument <= 0xffff ? 2 : argument <= 0xffffffffu ? 4 : 8;
    out.push_back(static_cast<std::uint8_t>(type | (width == 1 ? 24 : width == 2 ? 25 : width == 4 ? 26 : 27)));
    for (unsigned i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
}

// Always writes a definite-length header followed by the raw bytes.
void append_bytes(Bytes& out, ByteView bytes) {
    append_header(out, 2, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_text(Bytes& out, std::string_view text) {
    append_header(out, 3, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace c2pa::cbor
