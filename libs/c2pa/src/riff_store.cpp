// WAV (RIFF): the store is the data of a `C2PA` chunk that is a direct child of the first RIFF
// chunk. Only the top level is walked, so deeply nested LIST chunks cost nothing.

#include "containers.hpp"

namespace c2pa {

StoreBytes read_riff_store(const AssetFile& file) {
    auto head = file.read_some(0, 12);
    if (!head) return std::move(head).error();
    if (head->size() < 8) return asset_error("Invalid RIFF format");
    if (std::string_view(reinterpret_cast<const char*>(head->data()), 4) != "RIFF")
        return asset_error("invalid header: expected \"RIFF\", got \"" + std::string(as_text(ByteView(*head).first(4))) + "\"");
    ByteReader riff(ByteView(*head).subspan(4));
    const std::uint64_t riff_end = 8 + static_cast<std::uint64_t>(riff.u32le());

    std::uint64_t at = 12;  // after "RIFF", size and the form type
    for (std::size_t chunks = 0; at < riff_end; ++chunks) {
        if (chunks == max_container_items) return asset_error("too many RIFF chunks");
        auto header = file.read_some(at, 8);
        if (!header) return std::move(header).error();
        if (header->size() < 8) return asset_error("Invalid RIFF format");
        ByteReader in(*header);
        std::uint32_t id = in.u32be();
        std::uint64_t size = in.u32le();
        if (id == 0x43325041 /* "C2PA" */) {
            if (at + 8 + size > file.size()) return asset_error("RIFF chunk declared size exceeds file size");
            if (size > max_store_size) return asset_error("manifest store too large");
            auto data = file.read(at + 8, static_cast<std::size_t>(size));
            if (!data) return std::move(data).error();
            return std::optional<Bytes>(std::move(*data));
        }
        at += 8 + size + (size & 1);
    }
    return std::optional<Bytes>{};
}

}  // namespace c2pa
