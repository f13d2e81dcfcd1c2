#pragma once
// A recording opened for reading at offsets. Nothing is read whole: containers read headers at
// known places and hashes stream the file in blocks.

#include <cstdint>
#include <filesystem>
#include <string>

#include "byte_reader.hpp"
#include "common/error.hpp"
#include "platform/unique_fd.hpp"

namespace c2pa {

class AssetFile {
public:
    static common::Result<AssetFile> open(const std::filesystem::path& path);

    std::uint64_t size() const { return size_; }
    const std::filesystem::path& path() const { return path_; }

    // Exactly `count` bytes at `offset`, or an error when the file is shorter or reading fails.
    common::Result<Bytes> read(std::uint64_t offset, std::size_t count) const;
    // Up to `count` bytes at `offset` (fewer at the end of the file).
    common::Result<Bytes> read_some(std::uint64_t offset, std::size_t count) const;

private:
    AssetFile(platform::UniqueFd fd, std::uint64_t size, std::filesystem::path path)
        : fd_(std::move(fd)), size_(size), path_(std::move(path)) {}

    platform::UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::filesystem::path path_;
};

}  // namespace c2pa
