/*
 * Parses a JUMBF superbox tree out of a byte buffer without copying any payload. parse_superbox
 * checks the outer jumb header and hands it to parse_body. parse_body requires a jumd description
 * first, then recursively splits the remaining bytes into child superboxes and content boxes.
 * read_box bounds each header against the bytes left, and every view in the resulting SuperBox
 * stays valid only as long as the caller's buffer.
 */
#include "jumbf.hpp"

#include <cstring>

#include "common/utf8.hpp"

namespace c2pa::jumbf {
namespace {

constexpr std::uint32_t jumb = fourcc("jumb");
constexpr std::uint32_t jumd = fourcc("jumd");
constexpr std::uint8_t toggle_requestable = 0x01;
constexpr std::uint8_t toggle_label = 0x02;
constexpr std::uint8_t toggle_id = 0x04;
constexpr std::uint8_t toggle_signature = 0x08;
constexpr std::uint8_t toggle_private = 0x10;

struct RawBox {
    std::uint32_t type = 0;
    ByteView payload;
    std::size_t length = 0;
};

// The texts the reference reader gives for the same faults.
common::Error invalid_box() { return common::Error("invalid JUMB box"); }
common::Error truncated_description() { return common::Error("unexpected end of file"); }

// One box header at the start of `data`: LBox, TBox. LBox 0 ("to the end") and 1 (64-bit XLBox)
// are not used by C2PA writers and are refused as the reference refuses them.
common::Result<RawBox> read_box(ByteView data) {
    ByteReader in(data);
    std::uint64_t length = in.u32be();
    std::uint32_t type = in.u32be();
    if (!in.ok()) return invalid_box();
    if (length == 1) return common::Error("invalid JUMBF header");
    // A length below 8 cannot hold the header, and a length past the data would read beyond it;
    // e.g. LBox 24 gives a 16-byte payload and consumes 24 bytes.
    if (length < 8 || length > data.size()) return invalid_box();
    auto size = static_cast<std::size_t>(length);
    return RawBox{type, data.subspan(8, size - 8), size};
}

common::Result<void> read_description(ByteView payload, SuperBox& box) {
    ByteReader in(payload);
    ByteView type = in.take(16);
    std::uint8_t toggles = in.u8();
    if (!in.ok()) return truncated_description();
    std::memcpy(box.type.data(), type.data(), 16);
    // A description lacking either the requestable or the label toggle is refused with the
    // truncation error.
    if ((toggles & (toggle_requestable | toggle_label)) != (toggle_requestable | toggle_label))
        return truncated_description();
    box.label = std::string(in.c_string());
    if (!common::is_valid_utf8(box.label)) return truncated_description();  // labels are UTF-8 text
    if (toggles & toggle_id) box.id = in.u32be();
    if (toggles & toggle_signature) in.skip(32);
    if (toggles & toggle_private) {
        // The private box starts after the fields read so far; the offset is capped at the payload
        // size so the subspan cannot start past the end, and only a c2sh box is accepted.
        auto priv = read_box(payload.subspan(std::min(in.offset(), payload.size())));
        if (!priv || priv->type != fourcc("c2sh")) return truncated_description();
    }
    // This one check covers the id and signature reads, which may have run past the payload.
    if (!in.ok()) return truncated_description();
    return {};
}

common::Result<SuperBox> parse_body(const RawBox& raw, std::size_t depth) {
    // The root is parsed at depth 0, so at most max_depth + 1 nested levels are accepted.
    if (depth > max_depth) return common::Error("provenance not found");
    SuperBox box;
    box.body = raw.payload;
    ByteView rest = raw.payload;
    auto description = read_box(rest);
    if (!description) return std::move(description).error();
    if (description->type != jumd) return common::Error("expected JUMD");
    if (auto ok = read_description(description->payload, box); !ok) return std::move(ok).error();
    rest = rest.subspan(description->length);
    // Each child is at least 8 bytes long and lies within rest, so the loop always advances and
    // ends at the payload end or at an error.
    while (!rest.empty()) {
        auto child = read_box(rest);
        if (!child) return std::move(child).error();
        if (child->type == jumb) {
            auto sub = parse_body(*child, depth + 1);
            if (!sub) return sub;
            box.superboxes.push_back(std::move(*sub));
        } else {
            box.contents.push_back(Box{child->type, child->payload});
        }
        rest = rest.subspan(child->length);
    }
    return box;
}

}  // namespace

// Only the four characters are copied, not the terminating NUL, over the leading bytes of the
// fixed suffix.
Uuid c2pa_uuid(const char (&ascii)[5]) {
    Uuid id{0, 0, 0, 0, 0x00, 0x11, 0x00, 0x10, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::memcpy(id.data(), ascii, 4);
    return id;
}

// Searches child superboxes only, not content boxes, and returns the first one with that label.
const SuperBox* SuperBox::child(std::string_view child_label) const {
    for (const auto& sub : superboxes)
        if (sub.label == child_label) return &sub;
    return nullptr;
}

common::Result<SuperBox> parse_superbox(ByteView data, std::size_t& used) {
    auto raw = read_box(data);
    if (!raw) return std::move(raw).error();
    if (raw->type != jumb) return invalid_box();
    // used is set as soon as the outer header is valid, even if the body then fails to parse.
    used = raw->length;
    return parse_body(*raw, 0);
}

}  // namespace c2pa::jumbf
