#pragma once
// Writes a whole file through a temporary file in the same folder and a rename over the target,
// so a failed write never leaves half a file or destroys the previous one. A symbolic link stays
// and its file gets the bytes; a file that may not be written is refused; a device or a pipe is
// written directly.

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace common {

// The error's text is the operating system's message + " (os error N)".
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace common
