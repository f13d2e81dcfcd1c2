// MP4, M4A, MOV: the store sits in a top-level `uuid` box with the C2PA extended type and the
// purpose "manifest", after an 8-byte offset of the first Merkle box.

#include "bmff_tree.hpp"
#include "containers.hpp"

namespace c2pa {

StoreBytes read_bmff_store(const AssetFile& file) {
    auto tree = read_bmff_tree(file);
    if (!tree) return std::move(tree).error();
    std::optional<Bytes> found;
    for (const BmffBox& box : *tree) {
        if (box.path != "/uuid" || box.user_type != c2pa_box_uuid) continue;
        // Header (8, or 16 with a 64-bit size), extended type, version and flags, then the purpose.
        const std::uint64_t header = 8 + 16 + 4;
        if (box.size > max_store_size + 4096) return asset_error("manifest store too large");
        auto data = file.read(box.offset, static_cast<std::size_t>(box.size));
        if (!data) return std::move(data).error();
        ByteReader in(*data);
        if (in.u32be() == 1) in.skip(8);
        in.skip(header - 4);
        std::string_view purpose = in.c_string();
        if (!in.ok()) return asset_error("C2PA UUID box does not contain a purpose");
        if (purpose == "original" || purpose == "update")
            return common::Error("update manifests are not supported");
        if (purpose != "manifest") continue;
        in.skip(8);  // offset of the first Merkle box
        if (!in.ok()) return asset_error("C2PA UUID box too short");
        if (found) return too_many_stores();
        ByteView store = in.take(in.remaining());
        found = Bytes(store.begin(), store.end());
    }
    return found;
}

}  // namespace c2pa
