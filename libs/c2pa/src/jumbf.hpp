#pragma once
// JUMBF (ISO 19566-5) boxes as C2PA uses them: superboxes (`jumb`) that start with a description
// box (`jumd`: type UUID, toggles, label, optional id, signature and private box) and hold content
// boxes or further superboxes. Views point into the caller's buffer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "byte_reader.hpp"
#include "common/error.hpp"

namespace c2pa::jumbf {

using Uuid = std::array<std::uint8_t, 16>;

// The C2PA box types: four ASCII bytes followed by the ISO suffix 0011-0010-8000-00AA00389B71.
Uuid c2pa_uuid(const char (&ascii)[5]);

inline constexpr std::size_t max_depth = 16;

struct Box {
    std::uint32_t type = 0;  // TBox, big-endian fourcc
    ByteView payload;        // the data after the header
};

struct SuperBox {
    Uuid type{};
    std::string label;
    std::optional<std::uint32_t> id;
    ByteView body;                     // the box without its own header: description box and children
    std::vector<SuperBox> superboxes;  // child superboxes, in order
    std::vector<Box> contents;         // child content boxes, in order

    const SuperBox* child(std::string_view child_label) const;
};

constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Reads one superbox from the start of `data` (which must hold exactly the box, trailing bytes
// aside); `used` receives the box's length.
common::Result<SuperBox> parse_superbox(ByteView data, std::size_t& used);

}  // namespace c2pa::jumbf
