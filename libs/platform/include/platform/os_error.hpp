#pragma once

#include <string>

#include "common/error.hpp"

namespace platform {

// The system's message for an errno value followed by " (os error N)".
std::string os_error_text(int error_number);
common::Error os_error(int error_number);
common::Error last_os_error();  // from errno

}  // namespace platform
