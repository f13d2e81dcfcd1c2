/*
 * Builds small WAV, MP3, M4A and other files byte by byte and writes each one to a temporary
 * directory. For each file it checks the type detected from the first 16 bytes and the path. It
 * then checks that read_manifest_store gives the expected store text, no store, or an exact error
 * string. The helpers build RIFF chunks, ID3 tags with GEOB frames, and BMFF boxes including the
 * C2PA uuid box.
 */
#include <gtest/gtest.h>

#include "bmff_tree.hpp"
#include "containers.hpp"
#include "test_support/temp_dir.hpp"
#include "c2pa_test/test_signer.hpp"

namespace c2pa {
namespace {

// Writes four bytes, lowest first. For example, 0x12345678 becomes 78 56 34 12.
void put_le(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_be(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

Bytes riff(const std::vector<std::pair<std::string, Bytes>>& chunks, std::int64_t size_adjust = 0) {
    Bytes body;
    append(body, "WAVE");
    for (const auto& [id, data] : chunks) {
        append(body, id);
        put_le(body, static_cast<std::uint32_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        // RIFF pads odd-sized chunks to an even length while the size field keeps the unpadded
        // size. For example, a 3-byte chunk takes 4 bytes of body.
        if (data.size() & 1) body.push_back(0);
    }
    Bytes out;
    append(out, "RIFF");
    // size_adjust lets a case declare a RIFF size beyond the real body. The "runs past the end"
    // case uses +100.
    put_le(out, static_cast<std::uint32_t>(static_cast<std::int64_t>(body.size()) + size_adjust));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes id3(std::uint8_t version, const std::vector<Bytes>& frames) {
    Bytes body;
    for (const Bytes& f : frames) body.insert(body.end(), f.begin(), f.end());
    Bytes out;
    append(out, "ID3");
    out.insert(out.end(), {version, 0, 0});
    const auto n = static_cast<std::uint32_t>(body.size());
    // The tag size is syncsafe, with 7 bits per byte and the high bits first. For example, 200
    // gives 00 00 01 48.
    out.insert(out.end(), {std::uint8_t(n >> 21 & 0x7f), std::uint8_t(n >> 14 & 0x7f), std::uint8_t(n >> 7 & 0x7f), std::uint8_t(n & 0x7f)});
    out.insert(out.end(), body.begin(), body.end());
    append(out, "\xff\xfb\x90\x00");  // an MPEG frame header follows the tag
    return out;
}

Bytes geob(std::uint8_t version, std::string_view mime, std::string_view object) {
    // The leading zero is the text-encoding byte. It is followed by the zero-terminated MIME type,
    // file name and description, then the object bytes.
    Bytes payload = {0};  // Latin-1 texts
    append(payload, mime);
    payload.push_back(0);
    append(payload, "c2pa");
    payload.push_back(0);
    append(payload, "c2pa manifest store");
    payload.push_back(0);
    append(payload, object);
    Bytes out;
    append(out, "GEOB");
    auto n = static_cast<std::uint32_t>(payload.size());
    // Version 4 frame sizes are syncsafe, while version 3 sizes are plain big-endian. For example,
    // 200 becomes 0x00000148 for version 4 and stays 0x000000C8 otherwise.
    if (version == 4) n = (n & 0x7f) | (n >> 7 & 0x7f) << 8 | (n >> 14 & 0x7f) << 16 | (n >> 21 & 0x7f) << 24;
    put_be(out, n);
    // Two zero flag bytes end the frame header.
    out.insert(out.end(), {0, 0});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes bmff_box(std::string_view type, const Bytes& payload) {
    Bytes out;
    // The box size counts the 8-byte header as well as the payload.
    put_be(out, static_cast<std::uint32_t>(8 + payload.size()));
    append(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes c2pa_uuid_box(std::string_view purpose, std::string_view store) {
    // The payload holds the C2PA uuid, four zero bytes, the zero-terminated purpose, eight zero
    // bytes, and then the store bytes, which the reader returns as the store.
    Bytes payload(c2pa_box_uuid.begin(), c2pa_box_uuid.end());
    payload.insert(payload.end(), {0, 0, 0, 0});
    append(payload, purpose);
    payload.push_back(0);
    payload.insert(payload.end(), 8, 0);
    append(payload, store);
    return bmff_box("uuid", payload);
}

struct Case {
    const char* name;
    Bytes file;
    const char* extension;
    AssetType type;
    std::optional<std::string> store;  // the store found, when one is expected
    std::optional<std::string> error;  // the error text, when one is expected
};

TEST(Containers, LocateTheStoreOrFailAsTheReferenceDoes) {
    const Bytes fmt(16, 1);
    Bytes ftyp = bmff_box("ftyp", Bytes{'M', '4', 'A', ' ', 0, 0, 0, 0});
    auto mp4 = [&](std::vector<Bytes> boxes) {
        Bytes out = ftyp;
        for (const auto& b : boxes) out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    Bytes rf64 = riff({{"fmt ", fmt}});
    // Overwrites the RIFF magic. The case still expects the riff type, and it expects an error
    // naming RF64.
    std::copy_n("RF64", 4, rf64.begin());
    Bytes cut_store = riff({{"fmt ", fmt}, {"C2PA", Bytes(4, 0)}});
    // Cuts the last two bytes, so the C2PA chunk declares 4 bytes but only 2 remain.
    cut_store.erase(cut_store.end() - 2, cut_store.end());
    Bytes oversized_moov = mp4({bmff_box("moov", Bytes(8, 0))});
    // Overwrites the low byte of moov's big-endian size, turning 16 into 64 when only 16 bytes
    // remain.
    oversized_moov[ftyp.size() + 3] = 0x40;

    const Case cases[] = {
        {"wav store after an odd chunk", riff({{"fmt ", fmt}, {"odd ", Bytes(3, 7)}, {"C2PA", Bytes{'s', 't'}}}), "wav", AssetType::riff, "st", {}},
        {"wav without store", riff({{"fmt ", fmt}, {"data", Bytes(10, 0)}}), "wav", AssetType::riff, {}, {}},
        {"wav whose RIFF size runs past the end", riff({{"fmt ", fmt}}, 100), "wav", AssetType::riff, {}, "asset could not be parsed: Invalid RIFF format"},
        {"wav whose store runs past the end", cut_store, "wav", AssetType::riff, {}, "asset could not be parsed: RIFF chunk declared size exceeds file size"},
        {"RF64 named .wav", rf64, "wav", AssetType::riff, {}, "asset could not be parsed: invalid header: expected \"RIFF\", got \"RF64\""},
        {"mp3 with an ID3v2.3 store", id3(3, {geob(3, "text/plain", "x"), geob(3, "application/c2pa", "store")}), "mp3", AssetType::id3, "store", {}},
        {"mp3 with an ID3v2.4 store", id3(4, {geob(4, "application/x-c2pa-manifest-store", "v4")}), "mp3", AssetType::id3, "v4", {}},
        {"mp3 with two stores", id3(3, {geob(3, "application/c2pa", "a"), geob(3, "application/c2pa", "b")}), "mp3", AssetType::id3, {}, "more than one manifest store detected"},
        {"ID3 version 5", id3(5, {geob(3, "application/c2pa", "a")}), "mp3", AssetType::id3, {}, {}},
        {"m4a with a store", mp4({c2pa_uuid_box("manifest", "jumbf"), bmff_box("mdat", Bytes(4, 0))}), "m4a", AssetType::bmff, "jumbf", {}},
        {"m4a with two stores", mp4({c2pa_uuid_box("manifest", "a"), c2pa_uuid_box("manifest", "b")}), "m4a", AssetType::bmff, {}, "more than one manifest store detected"},
        {"m4a with a box past the end", oversized_moov, "m4a", AssetType::bmff, {}, "asset could not be parsed: Box size extends beyond asset bounds"},
        {"AIFF", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}, "aiff", AssetType::unsupported, {}, {}},
        {"Ogg", Bytes{'O', 'g', 'g', 'S', 0, 2}, "ogg", AssetType::unsupported, {}, {}},
        {"plain FLAC", Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 34}, "flac", AssetType::id3, {}, {}},
    };
    test_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string("file.") + c.extension);
        c2pa_test::write_file(path.string(), c.file);
        auto file = AssetFile::open(path);
        ASSERT_TRUE(file);
        // Detection sees only these first 16 bytes and the path.
        auto head = file->read_some(0, 16);
        ASSERT_TRUE(head);
        const AssetType type = detect_asset_type(*head, path);
        EXPECT_EQ(type, c.type);
        auto store = read_manifest_store(*file, type);
        if (c.error) {
            ASSERT_FALSE(store);
            EXPECT_EQ(store.error().joined(), *c.error);
            continue;
        }
        ASSERT_TRUE(store) << store.error().joined();
        // With neither a store nor an error expected, reading must succeed with an empty optional.
        if (!c.store) {
            EXPECT_FALSE(store->has_value());
            continue;
        }
        ASSERT_TRUE(store->has_value());
        EXPECT_EQ(std::string(as_text(**store)), *c.store);
    }
}

}  // namespace
}  // namespace c2pa
