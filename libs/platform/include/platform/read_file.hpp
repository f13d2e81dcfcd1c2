#pragma once
// Reading a small file whole, for callers that treat every failure alike.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The whole content of a regular file (links followed); nothing when it is missing, not a regular
// file (a folder, a device, a named pipe) or cannot be read. Never waits for a named pipe's writer.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace platform
