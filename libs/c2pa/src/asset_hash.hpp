#pragma once
// Hashing the file except for excluded ranges, streamed in blocks. For BMFF v2/v3 hashes some
// positions are offset markers: there the position itself, as 8 big-endian bytes, enters the
// hash before the bytes that follow it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "asset_file.hpp"
#include <openssl/evp.h>

namespace c2pa {

struct HashRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool offset_marker = false;
};

const EVP_MD* hash_algorithm(std::string_view name);  // sha256, sha384, sha512; else nullptr

common::Result<Bytes> hash_file(const AssetFile& file, const EVP_MD* md, std::vector<HashRange> exclusions);

Bytes hash_bytes(const EVP_MD* md, ByteView data);

}  // namespace c2pa
