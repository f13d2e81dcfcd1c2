/*
 * Recognises an asset's container from its first bytes, falling back to the file extension only
 * when no signature matches. It then dispatches to the container reader that extracts the manifest
 * store, and builds the parse errors those readers share.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "containers.hpp"

namespace c2pa {
namespace {

// True only when head holds the whole magic at offset at.
bool starts_with(ByteView head, std::string_view magic, std::size_t at = 0) {
    return head.size() >= at + magic.size() && std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

// "clip.WAV" gives "WAV" from extension(), then "wav"; a name without an extension gives an empty
// string, which matches no type.
std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

AssetType type_from_extension(const std::filesystem::path& path) {
    const std::string ext = lower_extension(path);
    if (ext == "wav" || ext == "avi" || ext == "webp") return AssetType::riff;
    if (ext == "mp3" || ext == "flac") return AssetType::id3;
    return AssetType::unsupported;
}

}  // namespace

AssetType detect_asset_type(ByteView head, const std::filesystem::path& path) {
    if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return AssetType::jpeg;
    // Image containers the reader has no handler for.
    if (starts_with(head, "\x89PNG\r\n\x1a\n") || starts_with(head, "GIF8") || starts_with(head, "II*") ||
        starts_with(head, "MM\0*"))
        return AssetType::unsupported;
    if (starts_with(head, "RIFF")) return AssetType::riff;
    // BMFF files carry the `ftyp` type after a 4-byte size, hence offset 4.
    if (starts_with(head, "ftyp", 4)) return AssetType::bmff;
    if (starts_with(head, "ID3")) return AssetType::id3;  // MP3, or FLAC behind an ID3 tag
    if (starts_with(head, "fLaC")) return AssetType::id3;  // FLAC keeps the store only in an ID3 tag
    // MPEG audio frames begin with eleven set bits: 0xFF, then the top three bits of the next
    // byte.
    if (head.size() >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return AssetType::id3;  // MPEG sync
    // Only bytes that match no signature fall back to the name, so a .wav name on JPEG data still
    // gives jpeg.
    return type_from_extension(path);
}

common::Error asset_error(std::string text) { return common::Error("asset could not be parsed: " + std::move(text)); }

common::Error too_many_stores() { return common::Error("more than one manifest store detected"); }

StoreBytes read_manifest_store(const AssetFile& file, AssetType type) {
    switch (type) {
    case AssetType::riff: return read_riff_store(file);
    case AssetType::id3: return read_id3_store(file);
    case AssetType::bmff: return read_bmff_store(file);
    case AssetType::jpeg: return read_jpeg_store(file);
    case AssetType::unsupported: break;
    }
    // Unsupported types yield an empty optional, meaning no store, rather than an error.
    return std::optional<Bytes>{};
}

}  // namespace c2pa
