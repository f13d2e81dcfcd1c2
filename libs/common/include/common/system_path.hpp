#pragma once

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "common/os_error.hpp"

namespace common {

// A path holding a NUL character is refused with "Invalid argument (os error 22)": the system
// would see only the part before it, which names another file.
inline Result<void> check_system_path(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) return Error(os_error_text(EINVAL));
    return {};
}

}  // namespace common
