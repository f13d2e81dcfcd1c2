/*
 * Walks an ISO BMFF file's box headers recursively and records every box in file order, with its
 * path, offset, size and, where present, version, flags and uuid type. TreeReader::read_level
 * reads at most 40 header bytes per box and checks each size against the enclosing box. It
 * descends only into the listed container types. boxes_ grows across all levels of the recursion
 * and is handed out once by take. Nesting depth and the total number of boxes are capped.
 */
#include "bmff_tree.hpp"

#include <algorithm>
#include <string_view>

#include "containers.hpp"

namespace c2pa {
namespace {

constexpr int max_box_depth = 32;
constexpr std::size_t max_boxes = 1'000'000;

constexpr std::string_view container_types[] = {"moov", "trak", "mdia", "minf", "stbl", "moof", "traf", "edts",
                                                 "udta", "dinf", "tref", "treg", "mvex", "mfra", "meta", "schi"};

// ISO/IEC 14496-12 FullBoxes: version and flags follow the header.
constexpr std::string_view full_box_types[] = {
    "pdin", "mvhd", "tkhd", "mdhd", "hdlr", "nmhd", "elng", "stsd", "stdp", "stts", "ctts", "cslg", "stss", "stsh",
    "elst", "dref", "stsz", "stz2", "stsc", "stco", "co64", "padb", "subs", "saiz", "saio", "mehd", "trex", "mfhd",
    "tfhd", "trun", "tfra", "mfro", "tfdt", "leva", "trep", "assp", "sbgp", "sgpd", "csgp", "cprt", "tsel", "kind",
    "meta", "xml ", "bxml", "iloc", "pitm", "ipro", "infe", "iinf", "iref", "ipma", "schm", "fiin", "fpar", "fecr",
    "gitn", "fire", "stri", "stsg", "stvi", "csch", "sidx", "ssix", "prft", "srpp", "vmhd", "smhd", "srat", "chnl",
    "dmix", "txtC", "mime", "uri ", "uriI", "hmhd", "sthd", "vvhd", "medc"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view type) {
    return std::find(std::begin(list), std::end(list), type) != std::end(list);
}

class TreeReader {
public:
    explicit TreeReader(const AssetFile& file) : file_(file) {}

    common::Result<void> read_level(std::uint64_t start, std::uint64_t end, const std::string& parent, int depth) {
        // The top level is depth 1, so at most 32 levels are read.
        if (depth > max_box_depth) return asset_error("Boxes are too deply nested, unsupported asset");
        std::uint64_t at = start;
        while (at < end) {
            // 40 bytes cover the longest header read here: size and type (8), a 64-bit size (8), a
            // uuid user type (16) and version and flags (4), 36 bytes in all. Near the end of the
            // file fewer bytes come back, and in.ok() catches the shortfall.
            auto head = file_.read_some(at, 40);
            if (!head) return std::move(head).error();
            ByteReader in(*head);
            std::uint64_t size = in.u32be();
            std::string type(as_text(in.take(4)));
            std::uint64_t header = 8;
            if (size == 1) {
                size = in.u64be();
                header = 16;
            } else if (size == 0) {
                // Size 0 means the box runs to the end of the file; inside a parent that ends
                // earlier, the bounds check below rejects it.
                size = file_.size() - at;
            }
            if (!in.ok()) return asset_error("Bad BMFF failed to fill whole buffer");
            // A 64-bit size of 0 would never advance at, so the level stops there.
            if (size == 0) break;
            if (size < header) return asset_error("Bad BMFF box size");
            // Every box must fit inside its parent's range, which also keeps at + size from
            // passing end.
            if (size > end - at) return asset_error("Box size extends beyond asset bounds");
            // The cap counts boxes across the whole file, not per level.
            if (boxes_.size() >= max_boxes) return asset_error("too many boxes");

            BmffBox box{parent + "/" + type, at, size, parent.empty(), {}, {}, {}};
            bool container = listed(container_types, type);
            bool full = type == "meta" ? meta_is_full_box(*head, header, size) : listed(full_box_types, type);
            std::uint64_t body = at + header;
            if (type == "uuid") {
                std::array<std::uint8_t, 16> user{};
                ByteView id = in.take(16);
                if (!in.ok()) return asset_error("Bad BMFF failed to fill whole buffer");
                std::copy(id.begin(), id.end(), user.begin());
                box.user_type = user;
                // Only a C2PA uuid box is read as a FullBox, and no uuid box is descended into.
                full = user == c2pa_box_uuid;
                container = false;
            }
            if (full) {
                std::uint32_t ext = in.u32be();
                if (!in.ok()) return asset_error("Bad BMFF failed to fill whole buffer");
                box.version = static_cast<std::uint8_t>(ext >> 24);
                box.flags = ext & 0xFFFFFF;
                // For a uuid box the version and flags are recorded but body is left alone; body
                // is used only for containers, which uuid boxes never are.
                if (type != "uuid") body += 4;
            }
            // The path is copied before box is moved into boxes_, because the recursion needs it
            // as the children's parent.
            std::string path = box.path;
            boxes_.push_back(std::move(box));
            if (container) {
                // The start is clamped to the box end. A full `meta` of size 10 has body at at +
                // 12, so the child loop starts at at + 10 and reads nothing.
                if (auto r = read_level(std::min(body, at + size), at + size, path, depth + 1); !r) return r;
            }
            at += size;
        }
        return {};
    }

    std::vector<BmffBox> take() && { return std::move(boxes_); }

private:
    // QuickTime writes `meta` as a plain box, ISO BMFF as a FullBox: a plausible child header right
    // after the box header means the plain form.
    static bool meta_is_full_box(ByteView head, std::uint64_t header, std::uint64_t box_size) {
        // When the head is too short to show a child header, the FullBox form is assumed. An ISO
        // `meta` with zero version and flags reads as child size 0 and is treated as a FullBox. A
        // QuickTime child such as `hdlr`, with a nonzero size that fits and a printable type,
        // selects the plain form.
        if (head.size() < header + 8) return true;
        ByteReader in(head.subspan(static_cast<std::size_t>(header)));
        std::uint64_t child_size = in.u32be();
        ByteView type = in.take(4);
        bool printable = std::all_of(type.begin(), type.end(), [](std::uint8_t b) { return b >= 0x20 && b <= 0x7e; });
        return !(child_size > 0 && child_size <= box_size && printable);
    }

    const AssetFile& file_;
    std::vector<BmffBox> boxes_;
};

}  // namespace

common::Result<std::vector<BmffBox>> read_bmff_tree(const AssetFile& file) {
    TreeReader reader(file);
    if (auto r = reader.read_level(0, file.size(), "", 1); !r) return std::move(r).error();
    return std::move(reader).take();
}

}  // namespace c2pa
