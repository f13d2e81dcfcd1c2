#pragma once
// The box tree of an ISO BMFF file (MP4, M4A, MOV), read from box headers only. Paths are the
// box types from the top, like "/moov/trak/mdia/minf/stbl/stco"; the hash exclusions match on them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "asset_file.hpp"

namespace c2pa {

struct BmffBox {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;  // header included
    bool top_level = false;
    std::optional<std::uint8_t> version;  // FullBoxes only
    std::optional<std::uint32_t> flags;
    std::optional<std::array<std::uint8_t, 16>> user_type;  // `uuid` boxes
};

inline constexpr std::array<std::uint8_t, 16> c2pa_box_uuid{0xd8, 0xfe, 0xc3, 0xd6, 0x1b, 0x0e, 0x48, 0x3c,
                                                           0x92, 0x97, 0x58, 0x28, 0x87, 0x7e, 0xc4, 0x81};

// Every box in file order (parents before children).
common::Result<std::vector<BmffBox>> read_bmff_tree(const AssetFile& file);

}  // namespace c2pa
