// JPEG: the store is split over APP11 segments (JPEG XT boxes: "JP", box instance, sequence
// number, box data); later segments repeat the box header, which is dropped. A file without a
// store but with an XMP link to a remote manifest names that link in its error, since remote
// manifests are never fetched.

#include <map>

#include "containers.hpp"
#include "jumbf.hpp"

namespace c2pa {
namespace {

constexpr std::uint8_t app1 = 0xE1, app11 = 0xEB, start_of_scan = 0xDA, end_of_image = 0xD9;

struct Segments {
    std::map<std::uint16_t, Bytes> boxes;  // by box instance
    std::string xmp;
};

bool standalone(std::uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8); }

// Appends one APP11 segment's payload to its box instance.
void add_jumbf_segment(ByteView payload, Segments& out) {
    ByteReader in(payload);
    if (as_text(in.take(2)) != "JP") return;
    std::uint16_t instance = in.u16be();
    std::uint32_t sequence = in.u32be();
    if (!in.ok()) return;
    Bytes& box = out.boxes[instance];
    if (sequence > 1 && !box.empty()) {
        ByteReader header(in.take(in.remaining()));
        std::uint32_t lbox = header.u32be();
        header.skip(lbox == 1 ? 12 : 4);  // the repeated LBox (and XLBox) and TBox
        ByteView rest = header.take(header.remaining());
        box.insert(box.end(), rest.begin(), rest.end());
        return;
    }
    ByteView rest = in.take(in.remaining());
    box.insert(box.end(), rest.begin(), rest.end());
}

bool is_c2pa_store(const Bytes& box) {
    ByteReader in(box);
    in.skip(4);
    if (in.u32be() != jumbf::fourcc("jumb")) return false;
    in.skip(8);  // description box header
    ByteView type = in.take(16);
    auto want = jumbf::c2pa_uuid("c2pa");
    return in.ok() && std::equal(type.begin(), type.end(), want.begin());
}

// The XMP's dcterms:provenance, as an attribute or as an element.
std::optional<std::string> remote_manifest_link(std::string_view xmp) {
    for (std::string_view open : {"dcterms:provenance=\"", "dcterms:provenance='", "<dcterms:provenance>"}) {
        std::size_t start = xmp.find(open);
        if (start == std::string_view::npos) continue;
        start += open.size();
        const char close = open.back() == '>' ? '<' : open.back();
        std::size_t end = xmp.find(close, start);
        if (end != std::string_view::npos) return std::string(xmp.substr(start, end - start));
    }
    return std::nullopt;
}

}  // namespace

StoreBytes read_jpeg_store(const AssetFile& file) {
    Segments segments;
    std::uint64_t at = 2;
    std::size_t collected = 0;
    for (std::size_t segments_seen = 0; at + 4 <= file.size(); ++segments_seen) {
        if (segments_seen == max_container_items) return asset_error("too many JPEG segments");
        auto head = file.read(at, 4);
        if (!head) return std::move(head).error();
        if ((*head)[0] != 0xFF) return asset_error("invalid JPEG marker");
        std::uint8_t marker = (*head)[1];
        if (marker == 0xFF) {  // fill byte
            at += 1;
            continue;
        }
        if (marker == start_of_scan || marker == end_of_image) break;
        if (standalone(marker)) {
            at += 2;
            continue;
        }
        std::uint16_t length = static_cast<std::uint16_t>((*head)[2] << 8 | (*head)[3]);
        if (length < 2) return asset_error("invalid JPEG segment length");
        if (marker == app11 || marker == app1) {
            collected += length;
            if (collected > max_store_size) return asset_error("manifest store too large");
            auto payload = file.read(at + 4, length - 2u);
            if (!payload) return asset_error("JPEG segment extends beyond the end of the file");
            if (marker == app11) add_jumbf_segment(*payload, segments);
            else if (as_text(*payload).starts_with(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)))
                segments.xmp.assign(as_text(ByteView(*payload).subspan(29)));
        }
        at += 2 + static_cast<std::uint64_t>(length);
    }

    std::optional<Bytes> found;
    for (auto& [instance, box] : segments.boxes) {
        if (!is_c2pa_store(box)) continue;
        if (found) return too_many_stores();
        found = std::move(box);
    }
    if (!found) {
        if (auto link = remote_manifest_link(segments.xmp)) return common::Error("must fetch remote manifests from url " + *link);
    }
    return found;
}

}  // namespace c2pa
