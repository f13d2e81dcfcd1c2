/*
 * Computes a digest over a file minus excluded byte ranges, streaming the kept bytes in 1 MiB
 * blocks. hash_file sorts and checks the exclusions, and included_ranges turns them into their
 * complement as inclusive ranges. with_markers then splits those ranges at offset-marker
 * positions. The hashing loop feeds each marker position as 8 big-endian bytes and every other
 * range as file data, in ascending order. hash_bytes digests an in-memory buffer in one call.
 */
#include "asset_hash.hpp"

#include <algorithm>

#include "openssl_types.hpp"

namespace c2pa {
namespace {

constexpr std::size_t block_size = 1u << 20;

struct Inclusive {
    std::uint64_t first, last;
};

// [0, size) less the excluded ranges, as sorted inclusive ranges.
std::vector<Inclusive> included_ranges(std::uint64_t size, const std::vector<HashRange>& sorted) {
    std::vector<Inclusive> out;
    std::uint64_t next = 0;  // first byte not yet covered
    for (const HashRange& r : sorted) {
        if (r.offset_marker || r.length == 0) continue;
        if (r.start > next) out.push_back({next, r.start - 1});
        next = std::max(next, r.start + r.length);
    }
    if (next < size) out.push_back({next, size - 1});
    return out;
}

// Splits the sorted, disjoint ranges at the sorted markers: a marker inside a range becomes its
// own one-byte range before the rest; markers between ranges are kept on their own.
std::vector<Inclusive> with_markers(const std::vector<Inclusive>& ranges, const std::vector<std::uint64_t>& markers,
                                    std::uint64_t size) {
    std::vector<Inclusive> out;
    for (Inclusive current : ranges) {
        // With ranges {0, 9} and {22, 99} and marker 30, the second range becomes {22, 29}, {30,
        // 30}, {30, 99}: the one-byte marker entry first, then the bytes from the marker on.
        for (auto m = std::lower_bound(markers.begin(), markers.end(), current.first);
             m != markers.end() && *m <= current.last; ++m) {
            if (*m != current.first) {
                out.push_back({current.first, *m - 1});
                current.first = *m;
            }
            out.push_back({*m, *m});
        }
        out.push_back(current);
    }
    // A marker outside every range is kept only when it lies strictly between the first and the
    // last kept byte.
    const std::uint64_t before_all = out.empty() ? 0 : out.front().first;
    const std::uint64_t after_all = out.empty() ? size - 1 : out.back().last;
    std::vector<Inclusive> loose;
    for (std::uint64_t m : markers) {
        auto next = std::upper_bound(ranges.begin(), ranges.end(), m, [](std::uint64_t v, const Inclusive& r) { return v < r.first; });
        const bool inside = next != ranges.begin() && std::prev(next)->last >= m;
        if (!inside && m > before_all && m < after_all) loose.push_back({m, m});
    }
    out.insert(out.end(), loose.begin(), loose.end());
    // The entries from the loop are already in order; stable_sort merges the loose markers in
    // while keeping a marker entry ahead of the range that starts at the same position.
    std::stable_sort(out.begin(), out.end(), [](const Inclusive& a, const Inclusive& b) { return a.first < b.first; });
    return out;
}

}  // namespace

const EVP_MD* hash_algorithm(std::string_view name) {
    if (name == "sha256") return EVP_sha256();
    if (name == "sha384") return EVP_sha384();
    if (name == "sha512") return EVP_sha512();
    return nullptr;
}

Bytes hash_bytes(const EVP_MD* md, ByteView data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) return {};
    out.resize(length);
    return out;
}

common::Result<Bytes> hash_file(const AssetFile& file, const EVP_MD* md, std::vector<HashRange> exclusions) {
    const std::uint64_t size = file.size();
    // An empty file is refused outright; with size 0 the whole-file range {0, size - 1} would
    // wrap.
    if (size == 0) return common::Error("no data to hash");
    std::vector<Inclusive> ranges;
    std::vector<std::uint64_t> markers;
    if (exclusions.empty()) {
        ranges.push_back({0, size - 1});
    } else {
        // After sorting by start, included_ranges can sweep once, and the bounds check below tests
        // the exclusion with the greatest start.
        std::stable_sort(exclusions.begin(), exclusions.end(),
                         [](const HashRange& a, const HashRange& b) { return a.start < b.start; });
        const HashRange& last = exclusions.back();
        // Checked before adding, so start + length cannot wrap.
        if (last.length > UINT64_MAX - last.start) return common::Error("hash range overflow");
        if (last.start + last.length > size) return common::Error("The exclusion range exceed the data length");
        for (const HashRange& r : exclusions) {
            if (r.length > UINT64_MAX - r.start) return common::Error("hash range overflow");
            if (r.offset_marker) markers.push_back(r.start);
        }
        std::sort(markers.begin(), markers.end());
        ranges = included_ranges(size, exclusions);
        if (!markers.empty()) ranges = with_markers(ranges, markers, size);
    }

    ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return common::Error("hash could not be computed");
    for (const Inclusive& r : ranges) {
        // A one-byte range at a marker position stands for the marker, not for the file byte.
        if (r.first == r.last && std::binary_search(markers.begin(), markers.end(), r.first)) {
            std::uint8_t offset[8];
            // Big-endian position: marker 30 enters the hash as seven zero bytes followed by 0x1E.
            for (int i = 0; i < 8; ++i) offset[i] = static_cast<std::uint8_t>(r.first >> (56 - 8 * i));
            EVP_DigestUpdate(ctx.get(), offset, sizeof offset);
            continue;
        }
        for (std::uint64_t at = r.first; at <= r.last;) {
            // Reads at most one block at a time: a 2.5 MiB range reads 1 MiB, 1 MiB, then 0.5 MiB.
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, r.last - at + 1));
            auto block = file.read(at, count);
            if (!block) return std::move(block).error();
            EVP_DigestUpdate(ctx.get(), block->data(), block->size());
            at += count;
        }
    }
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1) return common::Error("hash could not be computed");
    out.resize(length);
    return out;
}

}  // namespace c2pa
