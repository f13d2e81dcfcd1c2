#pragma once
// Where each supported container keeps its manifest store. The type is found from the file's
// first bytes; the extension is used only when the bytes match no known container.

#include <filesystem>
#include <optional>

#include "asset_file.hpp"
#include "common/error.hpp"

namespace c2pa {

enum class AssetType { unsupported, riff, id3, bmff, jpeg };

AssetType detect_asset_type(ByteView head, const std::filesystem::path& path);

// The raw JUMBF manifest store, or nullopt when the file carries none. The error texts are the
// reader's ("asset could not be parsed: ...", "more than one manifest store detected", ...).
using StoreBytes = common::Result<std::optional<Bytes>>;

StoreBytes read_riff_store(const AssetFile& file);
StoreBytes read_id3_store(const AssetFile& file);
StoreBytes read_bmff_store(const AssetFile& file);
StoreBytes read_jpeg_store(const AssetFile& file);

StoreBytes read_manifest_store(const AssetFile& file, AssetType type);

// Shared limits and texts.
inline constexpr std::size_t max_store_size = 64u << 20;
// Real files have tens of chunks or segments before the store; this only stops hostile ones
// from costing a read per few bytes of a large file.
inline constexpr std::size_t max_container_items = 100'000;
common::Error asset_error(std::string text);  // "asset could not be parsed: " + text
common::Error too_many_stores();

}  // namespace c2pa
