// MP3 and FLAC: the store is the object data of a GEOB frame (MIME type application/c2pa) in an
// ID3v2 tag at the start of the file. A frame that cannot be read ends the scan: what follows
// cannot be trusted to be frames.

#include <optional>

#include "containers.hpp"

namespace c2pa {
namespace {

constexpr std::uint8_t tag_unsynchronised = 0x80;
constexpr std::uint8_t tag_extended_header = 0x40;

std::uint32_t syncsafe(std::uint32_t v) {
    return ((v >> 24) & 0x7f) << 21 | ((v >> 16) & 0x7f) << 14 | ((v >> 8) & 0x7f) << 7 | (v & 0x7f);
}

Bytes remove_unsynchronisation(ByteView data) {
    Bytes out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        out.push_back(data[i]);
        if (data[i] == 0xFF && i + 1 < data.size() && data[i + 1] == 0x00) ++i;
    }
    return out;
}

// Skips one encoded text terminated by NUL (one byte, or two aligned bytes for UTF-16).
void skip_encoded_text(ByteReader& in, std::uint8_t encoding) {
    if (encoding == 1 || encoding == 2) {
        while (in.ok()) {
            if (in.u16be() == 0) return;
        }
    } else {
        (void)in.c_string();
    }
}

// The object data of a GEOB frame whose MIME type names a C2PA store, else nullopt.
std::optional<ByteView> c2pa_object(ByteView frame) {
    ByteReader in(frame);
    std::uint8_t encoding = in.u8();
    std::string_view mime = in.c_string();
    skip_encoded_text(in, encoding);  // file name
    skip_encoded_text(in, encoding);  // description
    if (!in.ok()) return std::nullopt;
    if (mime != "application/c2pa" && mime != "application/x-c2pa-manifest-store") return std::nullopt;
    return in.take(in.remaining());
}

struct FrameLayout {
    std::size_t id_size, header_size;
    bool syncsafe_size;
    std::uint16_t unusable_flags;  // compression, encryption, unsynchronisation, length indicator
};

std::optional<FrameLayout> frame_layout(std::uint8_t version) {
    switch (version) {
    case 2: return FrameLayout{3, 6, false, 0};
    case 3: return FrameLayout{4, 10, false, 0x00C0};
    case 4: return FrameLayout{4, 10, true, 0x000F};
    }
    return std::nullopt;
}

}  // namespace

StoreBytes read_id3_store(const AssetFile& file) {
    auto head = file.read_some(0, 10);
    if (!head) return std::move(head).error();
    ByteReader header(*head);
    if (head->size() < 10 || as_text(header.take(3)) != "ID3") return std::optional<Bytes>{};
    std::uint8_t version = header.u8();
    header.skip(1);  // revision
    std::uint8_t flags = header.u8();
    std::uint32_t tag_size = syncsafe(header.u32be());
    auto layout = frame_layout(version);
    if (!layout || (version == 2 && (flags & 0x40))) return std::optional<Bytes>{};  // v2.2 compression
    if (tag_size > max_store_size + (1u << 20)) return asset_error("ID3 tag too large");

    auto body_read = file.read_some(10, tag_size);
    if (!body_read) return std::move(body_read).error();
    Bytes body = std::move(*body_read);
    if ((flags & tag_unsynchronised) && version < 4) body = remove_unsynchronisation(body);

    ByteReader in(body);
    if ((flags & tag_extended_header) && version >= 3) {
        std::uint32_t size = in.u32be();
        in.skip(version == 4 ? syncsafe(size) - std::min<std::uint32_t>(syncsafe(size), 4) : size);
    }

    std::optional<Bytes> found;
    while (in.ok() && in.remaining() >= layout->header_size) {
        ByteView id = in.take(layout->id_size);
        if (id[0] == 0) break;  // padding
        std::uint32_t size = static_cast<std::uint32_t>(in.be(layout->id_size == 3 ? 3 : 4));
        if (layout->syncsafe_size) size = syncsafe(size);
        std::uint16_t frame_flags = version == 2 ? 0 : in.u16be();
        ByteView frame = in.take(size);
        if (!in.ok()) break;
        bool geob = as_text(id) == (version == 2 ? "GEO" : "GEOB");
        if (!geob || (frame_flags & layout->unusable_flags)) continue;
        if (auto object = c2pa_object(frame)) {
            if (found) return too_many_stores();
            found = Bytes(object->begin(), object->end());
        }
    }
    return found;
}

}  // namespace c2pa
