#pragma once
// The worker's own file access: its files are read whole (platform::read_regular_file) and
// written in place, and every error is swallowed by the caller.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace telemetry {

// Writes all bytes, retrying after interruptions; false on a failed write. Safe in a signal handler.
bool write_all(int fd, std::string_view bytes);

// Opens the file for writing, created (mode 0600) or cut to length zero; the folder is not created.
platform::UniqueFd open_for_rewrite(const std::filesystem::path& path);

// Creates or truncates the file and writes the bytes; false on any failure.
bool write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// Deletes the file (never a folder), ignoring every error (a missing file included).
void remove_quietly(const std::filesystem::path& path);

}  // namespace telemetry
