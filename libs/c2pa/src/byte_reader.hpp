#pragma once
// Bounds-checked reading of big- and little-endian fields from a byte span. A read past the end
// sets a sticky failure and yields zeros, so a parser checks ok() once after a group of reads.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace c2pa {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline std::string_view as_text(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class ByteReader {
public:
    explicit ByteReader(ByteView data) : data_(data) {}

    bool ok() const { return ok_; }
    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return ok_ ? data_.size() - offset_ : 0; }
    bool at_end() const { return remaining() == 0; }

    ByteView take(std::size_t count) {
        if (!ok_ || count > data_.size() - offset_) {
            ok_ = false;
            return {};
        }
        ByteView out = data_.subspan(offset_, count);
        offset_ += count;
        return out;
    }
    void skip(std::size_t count) { (void)take(count); }

    std::uint64_t be(std::size_t width) {
        std::uint64_t value = 0;
        for (std::uint8_t b : take(width)) value = (value << 8) | b;
        return value;
    }
    std::uint64_t le(std::size_t width) {
        std::uint64_t value = 0;
        ByteView bytes = take(width);
        for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
        return value;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(be(1)); }
    std::uint16_t u16be() { return static_cast<std::uint16_t>(be(2)); }
    std::uint32_t u32be() { return static_cast<std::uint32_t>(be(4)); }
    std::uint64_t u64be() { return be(8); }
    std::uint32_t u32le() { return static_cast<std::uint32_t>(le(4)); }

    // Bytes up to a NUL (consumed, not returned); fails when there is none.
    std::string_view c_string() {
        for (std::size_t i = offset_; ok_ && i < data_.size(); ++i) {
            if (data_[i] == 0) {
                std::string_view text = as_text(data_.subspan(offset_, i - offset_));
                offset_ = i + 1;
                return text;
            }
        }
        ok_ = false;
        return {};
    }

private:
    ByteView data_;
    std::size_t offset_ = 0;
    bool ok_ = true;
};

}  // namespace c2pa
