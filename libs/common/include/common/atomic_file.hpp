#pragma once
// Writes a whole file through a temporary file in the same folder and a rename over the target,
// so a failed write never leaves half a file or destroys the previous one. A symbolic link stays
// and its file gets the bytes (a dangling one gets its file created); a replaced file keeps its
// owner and mode; a file that may not be written is refused. Where no temporary file can be made
// beside a writable file, or it could not be given the file's owner, the file is written in place,
// and there too a failed write (a full disk) leaves its old bytes: room for a longer content is
// reserved first and a shorter one is cut only after it is written, so that file must be readable
// as well; its old bytes are put back on any later failure, and where even that fails the error
// says that the file was changed. Anything that is not a regular file (a device, a pipe, a socket)
// is refused.

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace common {

// An existing target (links followed) that is not a regular file: "not a regular file: {}", or
// for a folder the system's "Is a directory (os error 21)". A missing target passes.
Result<void> check_regular_target(const std::filesystem::path& target);

// The error's text is the operating system's message + " (os error N)", or check_regular_target's;
// behind "the file was changed and its old content could not be put back: " when a failed write in
// place could not be undone.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace common
